// Writes pictures of the main window and of every dialog into a folder, for
// the README and the manual; some are taken from the screen with ImageMagick's
// import. Run under a real X server (xvfb-run), not offscreen:
//   xvfb-run -a -s "-screen 0 1280x1024x24" rn52_ui_screenshots docs/screenshots
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTranslator>
#include <QTreeView>
#include <cstdio>

#include "UiTestKit.h"
#include "document/LastSettings.h"
#include "link/PosixSerialPort.h"
#include "res/DialogBuilder.h"
#include "res/ids.h"
#include "ui/app/AboutDlg.h"
#include "ui/app/CfgApp.h"
#include "ui/app/HelpWnd.h"
#include "ui/chart/PollChartWnd.h"
#include "ui/dialogs/DlgCommission.h"
#include "ui/dialogs/DlgCustPort.h"
#include "ui/dialogs/DlgDetect.h"
#include "ui/dialogs/DlgLineScan.h"
#include "ui/dialogs/DlgPassword.h"
#include "ui/dialogs/DlgScanNet.h"

namespace {

QString g_dir;

bool Save(QWidget& w, const char* szName) {
    QApplication::processEvents();
    const QString path = g_dir + QLatin1Char('/') + QString::fromLatin1(szName);
    if (!w.grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// What the X server shows in the widget's place (and in rcMore, a list
// dropped down from it, say), taken with ImageMagick's import from the root
// window as a user's screenshot would be.
bool SaveScreen(QWidget& w, const char* szName, const QRect& rcMore = QRect()) {
    if (rcMore.isNull())
        w.raise();     // a list dropped down from it would close
    QTest::qWait(400); // the X server has drawn it
    const QRect rc = w.frameGeometry().united(rcMore);
    const QString path = g_dir + QLatin1Char('/') + QString::fromLatin1(szName);
    const int nExit = QProcess::execute(
        QStringLiteral("import"),
        {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
         QStringLiteral("%1x%2+%3+%4").arg(rc.width()).arg(rc.height()).arg(rc.x()).arg(rc.y()),
         QStringLiteral("+repage"), path});
    if (nExit != 0) {
        std::fprintf(stderr, "import could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: rn52_ui_screenshots <folder>\n");
        return 2;
    }
    g_dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_dir);
    bool bOk = true;
    // Qt's own dialogs and buttons as the program shows them.
    const auto pTranslator = CCfgApp::InstallQtTranslation();

    {
        // Connected, polling: live values in the panel.
        CViewRig rig([](CSimCounter& c) {
            c.SetVersionText("1.00");
            c.SetParameter("dP", 2);
            c.SetPulseRate(37);
            c.SetCounts(12345, 12345);
            c.SetInputs(false, true);
        });
        rig.Start();
        rig.Frame().OnCommand(ID_READ_ALL);
        qobject_cast<QCheckBox*>(rig.Control(IDC_POLL))->click();
        (void)QTest::qWaitFor(
            [&] { return rig.Doc().paramsRN52.v.OSt1 || rig.Doc().paramsRN52.v.OSt2; }, 3000);
        QTest::qWait(1200);
        bOk &= Save(rig.Frame(), "main-connected.png");
        qobject_cast<QCheckBox*>(rig.Control(IDC_POLL))->click();

        // The progress window over the window.
        rig.View().GetProgressDlg().Open();
        rig.View().GetProgressDlg().SetMessage("Чтение параметра: U1\n");
        rig.View().GetProgressDlg().SetRange(24);
        rig.View().GetProgressDlg().SetPos(13);
        bOk &= Save(rig.View().GetProgressDlg(), "progress.png");
        rig.View().GetProgressDlg().Close();

        // The About box and the port dialog.
        CAboutDlg about(&rig.Frame());
        about.show();
        bOk &= Save(about, "about.png");
        about.close();
        CDlgCustPort port(rig.Services(), &rig.Frame());
        port.SetSettings(rig.Ops().GetPortSettings());
        QStringList ports;
        for (const auto& name : rig.View().GetPortNames())
            ports << QString::fromStdString(name);
        ports << QStringLiteral("/dev/ttyUSB0");
        port.SetPortList(ports);
        port.show();
        bOk &= Save(port, "port-dialog.png");
        port.close();
        // The same dialog for a counter behind a transparent device server.
        CDlgCustPort netPort(rig.Services(), &rig.Frame());
        PortSettings net = rig.Ops().GetPortSettings();
        net.strPort = "tcp://192.168.1.20:4001";
        net.nProtocol = kProtocolRtu;
        netPort.SetSettings(net);
        netPort.SetPortList(ports << QString::fromStdString(net.strPort));
        netPort.show();
        bOk &= Save(netPort, "port-dialog-network.png");
        netPort.close();
        // A USB converter by its stable name: the field shows it whole.
        CDlgCustPort byId(rig.Services(), &rig.Frame());
        PortSettings usb = rig.Ops().GetPortSettings();
        usb.strPort = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
        usb.nProtocol = kProtocolRtu;
        byId.SetSettings(usb);
        byId.SetPortList(ports);
        byId.move(40, 40);
        byId.show();
        bOk &= SaveScreen(byId, "port-dialog-by-id.png");
        auto* pPortList = byId.findChild<QComboBox*>(QString::number(IDC_PORT));
        if (pPortList) {
            pPortList->showPopup();
            QWidget* pPopup = pPortList->view()->window();
            bOk &= SaveScreen(byId, "port-dialog-by-id-list.png", pPopup->frameGeometry());
            pPortList->hidePopup();
        }
        byId.close();
        CDlgPassword password(rig.Services(), &rig.Frame());
        password.m_dwPassword = 1234;
        password.show();
        bOk &= Save(password, "password.png");
        password.close();

        // The factory-settings question and the save dialog, as CUiServices runs them.
        const auto pQuestion = rig.Services().MakeMessageBox(
            CDeviceOps::GetFactorySettingsQuestion(), EMsgIcon::Warning, {}, EMsgButtons::YesNo);
        pQuestion->show();
        bOk &= Save(*pQuestion, "factory-question.png");
        pQuestion->close();
        for (const char* szName : {"/Линия 1.rnf", "/Линия 2.rnf", "/Насосная.rnf"}) {
            CCfgDoc sample;
            sample.DoSave(rig.Folder().toStdString() + szName);
        }
        const auto pSave = rig.Services().MakeSaveDialog(rig.Folder().toStdString() + "/NewConfig");
        pSave->resize(760, 440);
        pSave->show();
        auto* pList = pSave->findChild<QTreeView*>();
        // The folder is listed in the background.
        (void)QTest::qWaitFor(
            [&] { return pList && pList->model()->rowCount(pList->rootIndex()) >= 3; }, 3000);
        if (pList) {
            pList->setColumnWidth(0, 220);
            for (int nColumn = 1; nColumn < 4; ++nColumn)
                pList->resizeColumnToContents(nColumn);
        }
        bOk &= Save(*pSave, "file-dialog.png");
        pSave->close();
    }
    {
        // The first start with no last settings: nothing answers on the default
        // port, and the port dialog opens over the window at its full size.
        CViewRig rig({}, GetDefaultPortSettings(),
                     [](tagVIEW_OPTIONS& options) { options.extraPorts.clear(); });
        rig.Services().onDialog = [&](QDialog& dlg) {
            dlg.show();
            QTest::qWait(500);
            const QRect area = rig.Frame().frameGeometry().united(dlg.frameGeometry());
            const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(
                0, area.x(), area.y(), area.width(), area.height());
            const QString path = g_dir + QStringLiteral("/first-start.png");
            if (shot.save(path)) {
                std::printf("%s\n", qPrintable(path));
            } else {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                bOk = false;
            }
            dlg.hide();
            return int(QDialog::Rejected);
        };
        rig.Start();
    }
    {
        // Not connected: the counter answers at another address; then the search.
        CViewRig rig([](CSimCounter& c) { c.SetParameter("Addr", 40); });
        rig.Start();
        bOk &= Save(rig.Frame(), "main-not-connected.png");
        rig.Ops().StopWorkers();
        CDlgScanNet scan(rig.Ops(), 0, &rig.Frame());
        scan.show();
        scan.OnStart();
        (void)QTest::qWaitFor(
            [&] { return rig.Ops().GetDeviceAddress() >= 12 || scan.IsFinished(); }, 30000);
        bOk &= Save(scan, "search.png");
        scan.reject();
    }
    {
        // The line settings search: under way over everything, then found.
        CViewRig rig([](CSimCounter& c) {
            c.SetParameter("bPS", 4);
            c.SetParameter("PrtY", 1);
            c.SetParameter("Addr", 33);
            c.SetText("ver", "2.07");
        });
        rig.Start();
        rig.Ops().StopWorkers();
        {
            CDlgDetect detect(rig.Ops(), &rig.Frame());
            detect.show();
            detect.OnStart();
            auto* pBar = detect.findChild<QProgressBar*>(QString::number(IDC_DETECT_PROGRESS));
            (void)QTest::qWaitFor([&] { return pBar && pBar->value() >= 40; }, 30000);
            bOk &= Save(detect, "detect-running.png");
            detect.OnCancel();
            for (int i = 0; i < 9; ++i)
                if (auto* p =
                        detect.findChild<QCheckBox*>(QString::number(IDC_DETECT_BAUD_FIRST + i)))
                    p->setChecked(i == 2 || i == 4);
            if (auto* p = detect.findChild<QSpinBox*>(QString::number(IDC_DETECT_FROM)))
                p->setValue(30);
            if (auto* p = detect.findChild<QSpinBox*>(QString::number(IDC_DETECT_TO)))
                p->setValue(40);
            detect.OnStart();
            (void)QTest::qWaitFor([&] { return !detect.IsRunning(); }, 60000);
            bOk &= Save(detect, "detect-found.png");
            detect.reject();
        }
    }
    {
        // "Счетчики на линии" half way through a line of several counters,
        // two of them at one address.
        SimCounterList counters;
        for (uint16_t a : {3, 16, 17, 40, 40, 100, 200}) {
            auto p = std::make_shared<CSimCounter>();
            p->SetPulseRate(0);
            p->SetParameter("rS.dL", 0);
            p->SetParameter("Addr", a);
            p->SetCounts(a * 100, a * 1000);
            counters.push_back(p);
        }
        counters[2]->SetText("ver", "2.07");
        counters[2]->SetParameter("Cur", 2);
        counters[5]->SetParameter("Cur", 3);
        auto pLine = CSimVirtualLine::Create(counters);
        CViewRig rig({}, std::nullopt, [&pLine](tagVIEW_OPTIONS& o) {
            o.portFactory = MakeVirtualPortFactory(pLine, OpenSystemPort);
        });
        rig.Start();
        rig.Ops().StopWorkers();
        {
            CDlgLineScan scan(rig.Ops(), &rig.Frame());
            scan.show();
            scan.OnStart();
            auto* pBar = scan.findChild<QProgressBar*>(QString::number(IDC_LINESCAN_PROGRESS));
            (void)QTest::qWaitFor([&] { return pBar && pBar->value() >= 120; }, 60000);
            bOk &= Save(scan, "line-scan.png");
            scan.reject();
        }
    }
    {
        // "Ввод в эксплуатацию" after three counters, put on the line one
        // after the other at their factory settings.
        auto pLine = std::make_shared<std::shared_ptr<CSimVirtualLine>>(
            CSimVirtualLine::Create(SimCounterList{}));
        SimCounterList counters;
        auto putOn = [&] {
            auto p = std::make_shared<CSimCounter>();
            p->SetPulseRate(0);
            p->SetParameter("rS.dL", 0);
            counters.push_back(p);
            *pLine = CSimVirtualLine::Create(counters);
        };
        CViewRig rig({}, std::nullopt, [pLine](tagVIEW_OPTIONS& o) {
            o.portFactory = [pLine](const std::string& strName, std::string& strReason) {
                return MakeVirtualPortFactory(*pLine, OpenSystemPort)(strName, strReason);
            };
        });
        rig.Start();
        const QString strFile = rig.Folder() + QStringLiteral("/цех-2.rnf");
        CCfgDoc doc;
        doc.paramsRN52.SetDefaults();
        doc.paramsRN52.v.bPS = 4;
        doc.paramsRN52.v.PrtY = 1;
        doc.paramsRN52.v.U1 = 1500;
        (void)doc.DoSave(QFile::encodeName(strFile).toStdString());
        tagCOMMISSION_FORM form;
        form.strFile = strFile;
        form.nNextAddress = 21;
        form.strRecord = rig.Folder() + QStringLiteral("/ввод-цех-2.csv");
        rig.Ops().StopWorkers();
        CDlgCommission dlg(
            rig.Ops(),
            [pLine](const std::string& strName, std::string& strReason) {
                return MakeVirtualPortFactory(*pLine, OpenSystemPort)(strName, strReason);
            },
            form, &rig.Frame());
        dlg.show();
        for (int i = 0; i < 3; ++i) {
            putOn();
            dlg.OnStart();
            (void)QTest::qWaitFor([&] { return !dlg.IsRunning(); }, 60000);
        }
        bOk &= Save(dlg, "commission.png");
        dlg.reject();
    }
    {
        // The poll chart as it first looks after 20 s of polling: the span is
        // the data's; with F = 1 the counter and the pulses are one line (the
        // pulses dashed over it); the rate changes, the counter stops for a
        // while, a reset.
        CViewRig rig([](CSimCounter& c) {
            c.SetPulseRate(20);
            c.SetCounts(800, 800);
        });
        rig.Start();
        rig.Ops().SetPollPeriod(200);
        qobject_cast<QCheckBox*>(rig.Control(IDC_POLL))->click();
        rig.Frame().OnCommand(ID_POLL_CHART);
        auto* pChart = rig.View().findChild<CPollChartWnd*>();
        QTest::qWait(6000);
        rig.Counter().SetPulseRate(45);
        QTest::qWait(5000);
        rig.Counter().SetStarted(false);
        QTest::qWait(3000);
        rig.Counter().SetStarted(true);
        QTest::qWait(2000);
        qobject_cast<QPushButton*>(rig.Control(IDC_RESET))->click();
        rig.Counter().SetPulseRate(30);
        QTest::qWait(4000);
        qobject_cast<QCheckBox*>(rig.Control(IDC_POLL))->click();
        if (pChart) {
            pChart->resize(980, 560);
            QTest::qWait(600);
            bOk &= Save(*pChart, "poll-chart.png");
            // What "Сохранить PNG..." writes of the same span.
            const QString path = g_dir + QStringLiteral("/poll-chart-saved.png");
            QString strError;
            if (pChart->SavePng(path, strError)) {
                std::printf("%s\n", qPrintable(path));
            } else {
                std::fprintf(stderr, "%s\n", qPrintable(strError));
                bOk = false;
            }
        } else {
            bOk = false;
        }
    }
    {
        // The help window: a section from the contents, then a search.
        CHelpWnd help;
        QString strError;
        if (help.Load(QStringLiteral(RN52_HELP_DIR "/cfgrn52.html"), strError)) {
            help.setGeometry(0, 0, 1180, 760);
            help.show();
            help.ShowSection(QStringLiteral("port"));
            bOk &= SaveScreen(help, "help.png");
            help.GetTabs()->setCurrentIndex(1);
            help.GetSearchField()->setText(QStringLiteral("by-id"));
            help.Search(help.GetSearchField()->text());
            bOk &= SaveScreen(help, "help-search.png");
        } else {
            std::fprintf(stderr, "%s\n", qPrintable(strError));
            bOk = false;
        }
    }
    return bOk ? 0 : 1;
}
