// Saves the main window with each settings page selected, connected to the
// simulated counter: page-modes.png, page-common.png, page-net.png in the
// folder given, and page-modes-states.png with the three row-state colours
// (everything read, t1 changed on the page, U2 written). Run under Xvfb for the real look, e.g.
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/tests/ui_pages/rn52_page_shots docs/screenshots
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <clocale>
#include <cstdio>

#include "UiTestKit.h"
#include "res/DialogBuilder.h"
#include "res/ids.h"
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
    if (!QTest::qWaitForWindowExposed(&rig.Frame())) {
        std::fprintf(stderr, "rn52_page_shots: the window was not shown\n");
        return 1;
    }
    auto save = [&](const char* szName) {
        QCoreApplication::processEvents(); // the grab renders the widgets themselves
        const QString strPath = QDir(strFolder).filePath(QString::fromLatin1(szName));
        if (!rig.Frame().grab().save(strPath)) {
            std::fprintf(stderr, "rn52_page_shots: cannot write %s\n", qPrintable(strPath));
            return false;
        }
        std::printf("%s\n", qPrintable(strPath));
        return true;
    };
    const char* const kNames[3] = {"page-modes.png", "page-common.png", "page-net.png"};
    for (int nTab = 0; nTab < 3; ++nTab) {
        rig.View().GetTabControl()->setCurrentIndex(nTab);
        if (!save(kNames[nTab]))
            return 1;
    }

    rig.View().GetTabControl()->setCurrentIndex(kTabModes);
    rig.View().OnCommand(ID_READ_ALL);
    CSettingsPage* pPage = rig.View().GetPage(kTabModes);
    res::ItemAs<QLineEdit>(pPage, IDC_T1)->setText(QStringLiteral("1500"));
    pPage->ExchangeAll(true);
    res::ItemAs<QPushButton>(pPage, 1097)->click(); // "Записать" U2
    return save("page-modes-states.png") ? 0 : 1;
}
