#include <QApplication>
#include <cstdio>

#include "ui/app/CfgApp.h"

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
    QApplication qapp(argc, argv);
    CCfgApp app;
    if (!app.InitInstance(QCoreApplication::arguments()))
        return app.IsInfoPrinted() ? 0 : 1;
    return QApplication::exec();
}
