#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "ui/app/CfgApp.h"

namespace {
#ifndef _WIN32
// Without a display Qt aborts in QApplication with a core dump; over SSH the
// window has nowhere to go, which is said plainly instead. A platform or a
// display chosen for Qt (QT_QPA_PLATFORM, -platform, -display) is left to Qt,
// which takes its own options out of the command line before InitInstance.
bool HasDisplay(const QStringList& args) {
    for (const char* szName : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* szValue = std::getenv(szName);
        if (szValue && *szValue)
            return true;
    }
    for (const char* szOption : {"-platform", "--platform", "-display", "--display"})
        if (args.contains(QLatin1String(szOption)))
            return true;
    return false;
}
#endif
} // namespace

int main(int argc, char** argv) {
    // The help and the version answer before QApplication, which needs a
    // display: over SSH or in a script there may be none.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (const QString strInfo = CCfgApp::InfoText(args); !strInfo.isEmpty()) {
        std::printf("%s\n", strInfo.toLocal8Bit().constData());
        return 0;
    }
#ifndef _WIN32
    if (!HasDisplay(args)) {
        if (const QString strError = CCfgApp::ArgumentsError(args); !strError.isEmpty())
            std::fprintf(stderr, "cfgrn52: %s\n%s\n", strError.toLocal8Bit().constData(),
                         CCfgApp::UsageText().toLocal8Bit().constData());
        else
            std::fprintf(stderr, "cfgrn52: окно открыть негде: не задан дисплей (переменные "
                                 "DISPLAY и WAYLAND_DISPLAY пусты).\nБез окна работает rn52ctl.\n");
        return 1;
    }
#endif
    QApplication qapp(argc, argv);
    CCfgApp app;
    if (!app.InitInstance(QCoreApplication::arguments()))
        return app.IsInfoPrinted() ? 0 : 1;
    return QApplication::exec();
}
