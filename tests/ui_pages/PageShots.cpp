// Saves the main window with each settings page selected, connected to the
// simulated counter: page-modes.png, page-common.png, page-net.png in the
// folder given. Run under Xvfb for the real look, e.g.
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/tests/ui_pages/rn52_page_shots docs/screenshots
#include <QApplication>
#include <QDir>
#include <QTabWidget>
#include <QTest>
#include <clocale>
#include <cstdio>

#include "UiTestKit.h"
#include "ui/view/CfgView.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    const QString strFolder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(strFolder);
    CViewRig rig;
    if (!rig.Start()) {
        std::fprintf(stderr, "rn52_page_shots: the window did not start\n");
        return 1;
    }
    rig.Frame().activateWindow();
    QTest::qWaitForWindowExposed(&rig.Frame());
    const char* const kNames[3] = {"page-modes.png", "page-common.png", "page-net.png"};
    for (int nTab = 0; nTab < 3; ++nTab) {
        rig.View().GetTabControl()->setCurrentIndex(nTab);
        QTest::qWait(200);  // let the window system paint before the grab
        const QString strPath = QDir(strFolder).filePath(QString::fromLatin1(kNames[nTab]));
        if (!rig.Frame().grab().save(strPath)) {
            std::fprintf(stderr, "rn52_page_shots: cannot write %s\n", qPrintable(strPath));
            return 1;
        }
        std::printf("%s\n", qPrintable(strPath));
    }
    return 0;
}
