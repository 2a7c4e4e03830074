// The real main window against the simulated counter on its virtual line:
// start-up, command enabling, status panes, read/write, polling, logging,
// reset, the device search, the link monitor, Ctrl+N, help, close.
#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTreeWidget>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>
#include <QtTest>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "UiTestKit.h"
#include "document/LastSettings.h"
#include "model/ErrnoText.h"
#include "model/TextCodec.h"
#include "res/DialogBuilder.h"
#include "res/ids.h"
#include "sim/SimTcpServer.h"
#include "ui/app/AboutDlg.h"
#include "ui/app/CfgApp.h"
#include "ui/app/HelpWnd.h"
#include "ui/dialogs/DlgCustPort.h"
#include "ui/dialogs/DlgScanNet.h"

namespace {

// These commands need a connected counter. VerifyConnectedState expects each of them to be enabled
// exactly when connected.
constexpr int kDeviceCommands[] = {ID_READ_ALL,  ID_READ_GROUP,  ID_READ_OPERATING,
                                   ID_WRITE_ALL, ID_WRITE_GROUP, ID_FACTORY_SETTINGS};

// The status bar's window colour. VerifyConnectedState compares it with the connected and
// disconnected colours.
QColor BarColour(CMainFrame& frame) {
    return frame.statusBar()->palette().color(QPalette::Window);
}
QColor Background(QWidget* p) {
    return p->palette().color(QPalette::Window);
}
// The caller must pass a QLabel.
QString Text(QWidget* p) {
    return qobject_cast<QLabel*>(p)->text();
}

// The command id becomes the failure message, so a missing action is reported by its id.
void Trigger(CMainFrame& frame, int nCmd) {
    QAction* pAction = frame.GetAction(nCmd);
    QVERIFY2(pAction, qPrintable(QString::number(nCmd)));
    pAction->trigger();
}

// Checks the enabling of every command and control that follows the connected flag.
void VerifyConnectedState(CViewRig& rig, bool bConnected) {
    for (int nCmd : kDeviceCommands)
        QCOMPARE(rig.Frame().GetAction(nCmd)->isEnabled(), bConnected);
    // Search works the other way round: it is offered only while disconnected. Network settings
    // stay enabled in both states.
    QCOMPARE(rig.Frame().GetAction(ID_SCAN_NET)->isEnabled(), !bConnected);
    QVERIFY(rig.Frame().GetAction(ID_NET_SETTINGS)->isEnabled());
    for (int nId : {IDC_POLL, IDC_LOG, IDC_RESET})
        QCOMPARE(rig.Control(nId)->isEnabled(), bConnected);
    QCOMPARE(BarColour(rig.Frame()), bConnected ? QColor(204, 255, 204) : QColor(255, 176, 176));
}

} // namespace

// Each slot except the demo one builds its own CViewRig, with its own counter, frame and temporary
// settings folder.
class CWindowTest : public QObject {
    Q_OBJECT
private slots:
    void startUpConnectsAndShowsTheDevice();
    void demoModeConnectsWithoutTouchingTheUserSettings();
    void startUpWithoutAnswerFallsBackThenAsksForThePort();
    void startUpTakesTheDocumentsLinkValues();
    void menuToolbarAndPrompts();
    void readAllAndWriteAll();
    void readGroupFollowsTheCurrentTab();
    void pollingShowsLiveValuesAndStopsOnSilence();
    void loggingWritesOneLinePerPoll();
    void loggingCancelledStaysOff();
    void loggingFailuresAreSaidAndEndLogging();
    void factorySettingsAskFirstAndKeepTheDocumentWhenRefused();
    void wheelOverAClosedListScrollsTheForm();
    void resetButton();
    void linkMonitorFollowsThePlug();
    void networkPortReadsLosesAndReconnects();
    void connectingToASilentServerKeepsTheWindowAlive();
    void searchFindsTheCounter();
    void portDialogCancelChangesNothingAndOkApplies();
    void failedPortSetUpKeepsTryingTheChosenPort();
    void ctrlNResetsWithoutAsking();
    void helpAndAbout();
    void closeSavesLastSettings();
    void closeTakesUnconfirmedFields();
};

void CWindowTest::startUpConnectsAndShowsTheDevice() {
    // The version is set on the counter before start, so the version pane must show the value read
    // from the device.
    CViewRig rig([](CSimCounter& c) { c.SetVersionText("2.07"); });
    QVERIFY(rig.Start());
    QVERIFY(rig.Ops().IsConnected());
    QCOMPARE(rig.Frame().GetPane(ID_INDICATOR_DEVICE)->text(), QStringLiteral("Устройство: RN52"));
    QCOMPARE(rig.Frame().GetPane(ID_INDICATOR_VERSION)->text(), QStringLiteral("Версия ПО: 2.07"));
    VerifyConnectedState(rig, true);
    QCOMPARE(rig.Frame().windowTitle(),
             QStringLiteral("Конфигуратор счетчика импульсов РН52 - NewConfig"));
    // Only the shape of the clock text is checked (two-digit fields), since the time itself moves
    // on.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                .match(rig.Frame().GetPane(ID_INDICATOR_TIME)->text())
                .hasMatch());
    QCOMPARE(rig.Frame().GetIdlePane()->text(), QStringLiteral("Готов"));
    QVERIFY(!(rig.Frame().windowFlags() & Qt::WindowMaximizeButtonHint));
    // The tabs, their order and icons; the period selector's entries.
    auto* pTab = rig.View().GetTabControl();
    QCOMPARE(pTab->count(), 3);
    QCOMPARE(pTab->tabText(1), QStringLiteral("Тип сигнала, фильтры, индикация и защиты"));
    for (int i = 0; i < 3; ++i)
        QVERIFY(!pTab->tabIcon(i).isNull());
    // At start the period combo's entry and the ops' poll period must agree.
    auto* pPeriod = qobject_cast<QComboBox*>(rig.Control(IDC_POLL_PERIOD));
    QCOMPARE(pPeriod->count(), 4);
    QCOMPARE(pPeriod->currentText(), QStringLiteral("500 мс"));
    QCOMPARE(rig.Ops().GetPollPeriod(), 500u);
    // From start-up on, the link monitor runs. A clean start shows no box at all.
    QVERIFY(rig.Ops().IsLinkMonitorRunning());
    QVERIFY(rig.Services().boxes.empty());
    QCOMPARE(rig.Control(IDC_CUR)->toolTip(),
             QStringLiteral("Режим счетчика: счет/настройка (Cur)"));
}

void CWindowTest::demoModeConnectsWithoutTouchingTheUserSettings() {
    CFakeServices services;
    // The whole application object runs here, with only the screen services faked.
    CCfgApp app(&services);
    QVERIFY(app.InitInstance({QStringLiteral("cfgrn52"), QStringLiteral("--demo")}));
    QVERIFY(app.IsDemo());
    CMainFrame* pFrame = app.GetMainFrame();
    QVERIFY(pFrame->GetView()->GetDeviceOps().IsConnected());
    QCOMPARE(pFrame->GetPane(ID_INDICATOR_DEVICE)->text(), QStringLiteral("Устройство: RN52"));
    QCOMPARE(pFrame->GetView()->GetDeviceOps().GetPortSettings().strPort,
             std::string(kSimVirtualPortName));
    // The demo's last settings live in a folder of its own, never the user's.
    const std::string strFolder = app.GetSettingsFolder();
    // Only inequality with the user's folder is checked here. The file check after close shows
    // that the demo folder is the one written.
    QVERIFY(strFolder != GetLastSettingsFolder());
    // The virtual line is offered in the port dialog.
    const auto names = pFrame->GetView()->GetPortNames();
    QVERIFY(!names.empty() && names.front() == kSimVirtualPortName);
    // Closing the frame writes LastCfg.dat, so the existence check must come after close().
    pFrame->close();
    QVERIFY(QFile::exists(QString::fromStdString(strFolder) + QStringLiteral("/LastCfg.dat")));
}

void CWindowTest::startUpWithoutAnswerFallsBackThenAsksForThePort() {
    // With the counter moved to address 5, start-up finds no answer and ends in the port dialog.
    CViewRig rig([](CSimCounter& c) { c.SetParameter("Addr", 5); });
    // What the user sees behind the port dialog at the first start: the whole
    // form without scroll bars (or the whole screen where the form is larger),
    // and the time in the clock pane.
    bool bWholeForm = false;
    QString strClock;
    // The hook runs where the modal dialog would be open, so it captures what stands behind it at
    // that moment. Rejecting leaves the view disconnected, as the checks below expect.
    rig.Services().onDialog = [&](QDialog&) {
        QScrollArea& view = rig.View();
        const QRect screen = rig.Frame().screen()->availableGeometry();
        const QRect frame = rig.Frame().frameGeometry();
        // A visible scroll bar is accepted only where the frame already spans the whole available
        // screen in that direction.
        bWholeForm =
            (!view.horizontalScrollBar()->isVisible() || frame.width() >= screen.width()) &&
            (!view.verticalScrollBar()->isVisible() || frame.height() >= screen.height());
        strClock = rig.Frame().GetPane(ID_INDICATOR_TIME)->text();
        return int(QDialog::Rejected);
    };
    QVERIFY(rig.Start());
    QVERIFY(!rig.Ops().IsConnected());
    // Exactly one dialog runs, the port dialog; no second attempt follows its rejection.
    QCOMPARE(rig.Services().dialogsRun, std::vector<std::string>{"CDlgCustPort"});
    QVERIFY(bWholeForm);
    // That one value is refused even though it fits the pattern, so the pane must hold a real time
    // before the dialog opens.
    QVERIFY2(strClock != QStringLiteral("08/08/08 00:00:00") &&
                 QRegularExpression(QStringLiteral("^\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                     .match(strClock)
                     .hasMatch(),
             qPrintable(strClock));
    QCOMPARE(rig.Frame().GetPane(ID_INDICATOR_DEVICE)->text(), QStringLiteral("Устройство: нет"));
    QCOMPARE(rig.Frame().GetPane(ID_INDICATOR_VERSION)->text(), QStringLiteral("Версия ПО: нет"));
    VerifyConnectedState(rig, false);
    // The link monitor keeps watching the configured address.
    QVERIFY(rig.Ops().IsLinkMonitorRunning());
}

void CWindowTest::startUpTakesTheDocumentsLinkValues() {
    PortSettings settings = CViewRig::VirtualPortSettings();
    // The PC side asks for address 20, where nothing answers.
    settings.wAddress = 20;
    CViewRig rig({}, settings);
    QVERIFY(rig.Start());
    // Address 20 does not answer; the new document's Addr 16 does.
    QVERIFY(rig.Ops().IsConnected());
    // The ops end on address 16, taken from the document's link values, without any port dialog.
    QCOMPARE(rig.Ops().GetDeviceAddress(), uint16_t(16));
    QVERIFY(rig.Services().dialogsRun.empty());
}

void CWindowTest::menuToolbarAndPrompts() {
    CViewRig rig;
    QVERIFY(rig.Start());
    struct tagCASE {
        int nCmd;
        const char* szStatus;
        const char* szTip;
    };
    // Each case gives an action's status-bar prompt and its tooltip. The object name must be the
    // command id as decimal text.
    const tagCASE cases[] = {
        {ID_SCAN_NET, "Поиск устройства в сети", "Поиск устройства"},
        {ID_READ_GROUP, "Считать группу настроек текущей вкладки", "Считать группу"},
        {ID_FACTORY_SETTINGS, "Установить заводские настройки", "Установить заводские настройки"},
        {ID_PRINT, "Печать текущей конфигурации", "Печать конфигурации"},
        {ID_SAVE_REPORT_PDF, "Сохранение отчета о текущей конфигурации в файл PDF",
         "Сохранить отчет в PDF"},
        {ID_FILE_SAVE_AS, "Сохранить файл конфигурации с новым именем", "Сохранить как..."},
        {ID_HELP_FINDER, "Вызов справки", "Справка"},
        {ID_POLL_CHART, "График значений периодического опроса", "График опроса"},
    };
    for (const auto& c : cases) {
        QAction* pAction = rig.Frame().GetAction(c.nCmd);
        QVERIFY(pAction);
        QCOMPARE(pAction->objectName(), QString::number(c.nCmd));
        QCOMPARE(pAction->statusTip(), QString::fromUtf8(c.szStatus));
        QCOMPARE(pAction->toolTip(), QString::fromUtf8(c.szTip));
    }
    // The file commands carry their standard shortcuts.
    QCOMPARE(rig.Frame().GetAction(ID_FILE_NEW)->shortcut(),
             QKeySequence(QStringLiteral("Ctrl+N")));
    QCOMPARE(rig.Frame().GetAction(ID_FILE_OPEN)->shortcut(),
             QKeySequence(QStringLiteral("Ctrl+O")));
    QCOMPARE(rig.Frame().GetAction(ID_FILE_SAVE)->shortcut(),
             QKeySequence(QStringLiteral("Ctrl+S")));
    // Every toolbar button has its picture.
    for (const tagTOOLBAR_BUTTON& button : GetMainToolbar())
        if (button.nCmd)
            QVERIFY2(!rig.Frame().GetAction(button.nCmd)->icon().isNull(), button.szIcon);
}

void CWindowTest::readAllAndWriteAll() {
    CViewRig rig([](CSimCounter& c) {
        c.SetParameter("U1", 1234);
        c.SetParameter("FrEq", 777);
        c.SetParameter("rS.dL", 7);
    });
    QVERIFY(rig.Start());
    // params refers into the document itself, so the command's results show here directly.
    CParametersRN52& params = rig.Doc().paramsRN52;
    Trigger(rig.Frame(), ID_READ_ALL);
    QCOMPARE(params.v.U1, 1234);
    QCOMPARE(params.v.FrEq, uint16_t(777));
    QCOMPARE(params.v.rSdL, uint16_t(7));
    // Each of the first 24 rows ends marked read. ROW_PASS must stay kStateNone, so a full read
    // never touches it.
    for (int nRow = 0; nRow < 24; ++nRow)
        QCOMPARE(params.GetState(nRow), uint8_t(kStateRead));
    QCOMPARE(params.GetState(ROW_PASS), uint8_t(kStateNone));
    // After the read the progress dialog is closed and the frame enabled again: the command leaves
    // no blocking state behind.
    QVERIFY(!rig.View().GetProgressDlg().IsOpen());
    QVERIFY(rig.Frame().isEnabled());

    params.v.t1 = 555;
    params.v.U2 = -40;
    params.v.inP = 2; // two-directional, so that a negative setpoint is allowed
    // Write all sends the document's values. t1 and U2 are then checked on the counter itself, and
    // row t1 is marked written.
    Trigger(rig.Frame(), ID_WRITE_ALL);
    int64_t n = 0;
    QVERIFY(rig.Counter().GetParameter("t1", n));
    QCOMPARE(n, int64_t(555));
    QVERIFY(rig.Counter().GetParameter("U2", n));
    QCOMPARE(n, int64_t(-40));
    QCOMPARE(params.GetState(ROW_T1), uint8_t(kStateWritten));
    // LastBoxText is the failure message, so an unexpected error box is quoted in the test log.
    QVERIFY2(rig.Services().boxes.empty(), rig.Services().LastBoxText().c_str());
    QVERIFY(rig.Frame().isEnabled());
}

void CWindowTest::readGroupFollowsTheCurrentTab() {
    CViewRig rig;
    QVERIFY(rig.Start());
    // Setting the tab widget's index alone must change the view's current tab. The group read then
    // covers only that tab's rows.
    rig.View().GetTabControl()->setCurrentIndex(kTabNet);
    QCOMPARE(rig.View().GetCurrentTab(), kTabNet);
    Trigger(rig.Frame(), ID_READ_GROUP);
    CParametersRN52& params = rig.Doc().paramsRN52;
    // The network tab's rows run from ROW_BPS to ROW_RSDL. ROW_DP belongs to another tab and must
    // stay unread.
    for (int nRow = ROW_BPS; nRow <= ROW_RSDL; ++nRow)
        QCOMPARE(params.GetState(nRow), uint8_t(kStateRead));
    QCOMPARE(params.GetState(ROW_DP), uint8_t(kStateNone));
}

void CWindowTest::pollingShowsLiveValuesAndStopsOnSilence() {
    CViewRig rig([](CSimCounter& c) {
        // A nonzero pulse rate keeps the count moving between polls. The inputs give the on/off
        // states checked below.
        c.SetPulseRate(2000);
        c.SetInputs(true, false);
    });
    QVERIFY(rig.Start());
    auto* pPoll = qobject_cast<QCheckBox*>(rig.Control(IDC_POLL));
    // The click goes near the left edge at half height, on the box itself.
    QTest::mouseClick(pPoll, Qt::LeftButton, {}, QPoint(6, pPoll->height() / 2));
    QVERIFY(pPoll->isChecked());
    QVERIFY(rig.Ops().IsPolling());
    // Live values arrive: the pulse count moves on between two refreshes.
    const QString first = Text(rig.Control(IDC_CTR));
    // Two changes in a row are awaited, so one stale refresh cannot pass the check.
    QTRY_VERIFY_WITH_TIMEOUT(Text(rig.Control(IDC_CTR)) != first, 5000);
    const QString second = Text(rig.Control(IDC_CTR));
    QTRY_VERIFY_WITH_TIMEOUT(Text(rig.Control(IDC_CTR)) != second, 5000);
    QCOMPARE(Text(rig.Control(IDC_RSTI)), QStringLiteral("Вкл"));
    QCOMPARE(Background(rig.Control(IDC_RSTI)), QColor(204, 255, 204));
    QCOMPARE(Text(rig.Control(IDC_LOCI)), QStringLiteral("Выкл"));
    QCOMPARE(Background(rig.Control(IDC_LOCI)), QColor(128, 128, 128));
    QCOMPARE(Text(rig.Control(IDC_STST)), QStringLiteral("Старт"));

    // The counter goes silent: polling ends with one warning, the box unticked.
    rig.Counter().AddFault({ESimFault::Silence, 1, 0});
    const std::string kStopped =
        "Периодический опрос остановлен\nиз-за ошибки при обмене данными с устройством!";
    // Up to 10 s is allowed, because polling must first notice the silence through failed
    // exchanges.
    QTRY_COMPARE_WITH_TIMEOUT(rig.Services().CountBoxes(kStopped), 1, 10000);
    QVERIFY(!pPoll->isChecked());
    QVERIFY(!rig.Ops().IsPolling());
    // The link monitor sees the silence too and disconnects the panel; no
    // worker is left then that could post a second notice.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.Ops().IsConnected(), 10000);
    QVERIFY(!pPoll->isEnabled());
    // Pending events are processed once more, so a late second notice would be posted before the
    // count is checked again.
    QCoreApplication::processEvents();
    QCOMPARE(rig.Services().CountBoxes(kStopped), 1);
    for (const auto& box : rig.Services().boxes)
        if (box.strText == kStopped) {
            // Caption and icon are checked on every box with this text.
            QCOMPARE(box.strCaption, std::string("CfgRN52"));
            QVERIFY(box.eIcon == EMsgIcon::Warning);
        }
}

void CWindowTest::loggingWritesOneLinePerPoll() {
    CViewRig rig([](CSimCounter& c) { c.SetPulseRate(100); });
    QVERIFY(rig.Start());
    const QString path = rig.Folder() + QStringLiteral("/poll.log");
    // The queued path answers the file dialog that ticking the log box opens.
    rig.Services().logFiles.push_back(path.toStdString());
    auto* pLog = qobject_cast<QCheckBox*>(rig.Control(IDC_LOG));
    auto* pPoll = qobject_cast<QCheckBox*>(rig.Control(IDC_POLL));
    pLog->click();
    QVERIFY(pLog->isChecked());
    QVERIFY(rig.Ops().IsLogOpen());
    QCOMPARE(QFile(path).size(), qint64(0)); // logging without polling writes nothing
    pPoll->click();
    // Reads the file afresh on each call. A missing file gives no lines, and the empty piece after
    // the last newline is dropped.
    auto lines = [&] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QList<QByteArray>();
        QList<QByteArray> all = file.readAll().split('\n');
        if (!all.isEmpty() && all.back().isEmpty())
            all.pop_back();
        return all;
    };
    // At least three lines show that writing goes on from poll to poll.
    QTRY_VERIFY_WITH_TIMEOUT(lines().size() >= 3, 10000);
    // Polling stops first, then logging is turned off; the log must be closed afterwards.
    pPoll->click();
    pLog->click();
    QVERIFY(!rig.Ops().IsLogOpen());
    const QList<QByteArray> all = lines();
    // Fields are separated by semicolons. Each line ends in a space and a carriage return before
    // the newline, and the start/stop field must read start.
    const QRegularExpression re(QStringLiteral(
        "^\\d\\d\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d; Счетчик = -?\\d+; Импульсы = -?\\d+; "
        "<Сброс> = Выкл; <Блокировка> = Выкл; ВУ1 = (Вкл|Выкл); ВУ2 = (Вкл|Выкл); Режим = .+; "
        "Старт/стоп = Старт \\r$"));
    for (const QByteArray& line : all) {
        // The file is in CP1251, so each line is converted before matching.
        const QString text = QString::fromStdString(Cp1251ToUtf8(line.toStdString()));
        QVERIFY2(re.match(text).hasMatch(), qPrintable(text));
    }
}

void CWindowTest::loggingCancelledStaysOff() {
    CViewRig rig;
    QVERIFY(rig.Start());
    auto* pLog = qobject_cast<QCheckBox*>(rig.Control(IDC_LOG));
    pLog->click(); // the file dialog is cancelled
    // The cancelled choice unticks the box again, and logging stays off.
    QVERIFY(!pLog->isChecked());
    QVERIFY(!rig.Ops().IsLogging());
}

// A log file that cannot be opened, or a line that cannot be written (a full
// disk), is said with the file's name and the reason; "Регистрация" goes off.
void CWindowTest::loggingFailuresAreSaidAndEndLogging() {
    CViewRig rig([](CSimCounter& c) { c.SetPulseRate(100); });
    QVERIFY(rig.Start());
    struct tagCASE {
        QString path;
        const char* szReason;
        bool bPoll; // the failure comes with the first line
    };
    // The first path fails when the log opens. /dev/full opens, but every write to it fails, so
    // that case only fails with the first polled line.
    const tagCASE cases[] = {
        {rig.Folder() + QStringLiteral("/no/such/folder.log"), "Файл или папка не найдены.", false},
        {QStringLiteral("/dev/full"), "Недостаточно места на диске.", true},
    };
    auto* pLog = qobject_cast<QCheckBox*>(rig.Control(IDC_LOG));
    auto* pPoll = qobject_cast<QCheckBox*>(rig.Control(IDC_POLL));
    for (const auto& c : cases) {
        // The box names the file in guillemets, so counting by this fragment ties each box to its
        // own case.
        const std::string strName = "«" + c.path.toStdString() + "»";
        rig.Services().logFiles.push_back(c.path.toStdString());
        pLog->click();
        if (c.bPoll) {
            QVERIFY(rig.Ops().IsLogOpen());
            pPoll->click();
            // The write failure appears only after a poll has produced a line, hence the wait.
            QTRY_COMPARE_WITH_TIMEOUT(rig.Services().CountBoxes(strName), 1, 10000);
            QVERIFY2(rig.Ops().IsPolling(), "polling goes on without the log");
            pPoll->click();
        }
        QCOMPARE(rig.Services().CountBoxes(strName), 1);
        // boxes.back() is this case's box, because each case adds exactly one.
        const tagSHOWN_BOX& box = rig.Services().boxes.back();
        QVERIFY2(box.strText.find(c.szReason) != std::string::npos, box.strText.c_str());
        QVERIFY(box.eIcon == EMsgIcon::Warning);
        QVERIFY(!pLog->isChecked());
        QVERIFY(!rig.Ops().IsLogging());
        QVERIFY(!rig.Ops().IsLogOpen());
    }
    // Two cases give two boxes: neither failure shows a second notice.
    QCOMPARE(rig.Services().boxes.size(), size_t(2));
}

// The command asks first; the defaults reach the document only when the counter
// lets the write start.
void CWindowTest::factorySettingsAskFirstAndKeepTheDocumentWhenRefused() {
    CViewRig rig([](CSimCounter& c) { c.SetParameter("t1", 2222); });
    QVERIFY(rig.Start());
    CParametersRN52& params = rig.Doc().paramsRN52;
    auto counterT1 = [&] {
        int64_t n = -1;
        rig.Counter().GetParameter("t1", n);
        return n;
    };
    // The question must name the factory address, speed and password that the reset brings back.
    const std::string strQuestion = CDeviceOps::GetFactorySettingsQuestion();
    QVERIFY(strQuestion.find("адрес (16)") != std::string::npos);
    QVERIFY(strQuestion.find("9600 бит/с") != std::string::npos);
    QVERIFY(strQuestion.find("пароль (0)") != std::string::npos);
    struct tagCASE {
        const char* szWhat;
        EMsgAnswer eAnswer;
        int nCur; // the counter's mode
        int32_t nDocT1, nCounterT1;
        const char* szWarning; // shown after the question, or null
    };
    // No leaves both sides alone. Yes with the counter in setup mode (Cur 1) is refused, with a
    // second box. Only Yes in counting mode writes the defaults, and t1 becomes 1000 in both
    // places.
    const tagCASE cases[] = {
        {"answered No", EMsgAnswer::No, 0, 555, 2222, nullptr},
        {"set up from its panel", EMsgAnswer::Yes, 1, 555, 2222,
         "Устройство находится в режиме настройки!"},
        {"answered Yes", EMsgAnswer::Yes, 0, 1000, 1000, nullptr},
    };
    for (const auto& c : cases) {
        rig.Counter().SetParameter("Cur", c.nCur);
        // Each case starts from a document t1 of 555 shown on the form, so any change can only
        // come from the command.
        params.v.t1 = 555;
        rig.View().ShowAll();
        // Boxes are cleared and one answer is queued per case, so boxes[0] is always the question.
        rig.Services().boxes.clear();
        rig.Services().answers.push_back(c.eAnswer);
        Trigger(rig.Frame(), ID_FACTORY_SETTINGS);
        QVERIFY2(!rig.Services().boxes.empty(), c.szWhat);
        QCOMPARE(rig.Services().boxes[0].strText, strQuestion);
        QVERIFY(rig.Services().boxes[0].eIcon == EMsgIcon::Warning);
        QCOMPARE(rig.Services().boxes.size(), size_t(c.szWarning ? 2 : 1));
        if (c.szWarning)
            QVERIFY(rig.Services().boxes[1].strText.find(c.szWarning) != std::string::npos);
        QVERIFY2(params.v.t1 == c.nDocT1, c.szWhat);
        QVERIFY2(counterT1() == c.nCounterT1, c.szWhat);
        // The form's field must match the document, so the defaults are shown as well as stored.
        auto* pT1 = qobject_cast<QLineEdit*>(res::Item(rig.View().GetPage(kTabModes), IDC_T1));
        QCOMPARE(pT1->text(), QString::number(c.nDocT1));
    }
    QVERIFY2(rig.Ops().IsConnected(), "the factory link settings are the rig's");
}

// The wheel over a closed list scrolls the form and leaves the value alone.
void CWindowTest::wheelOverAClosedListScrollsTheForm() {
    CViewRig rig;
    QVERIFY(rig.Start());
    // The minimum size is cleared, so the frame can shrink below the form and the view gets a
    // vertical scroll range.
    rig.Frame().setMinimumSize(0, 0);
    rig.Frame().resize(500, 320);
    QScrollBar* pBar = rig.View().verticalScrollBar();
    // The range appears only after layout, hence the wait.
    QTRY_VERIFY(pBar->maximum() > 0);
    pBar->setValue(0);
    auto* pDp = qobject_cast<QComboBox*>(res::Item(rig.View().GetPage(kTabModes), IDC_DP));
    QVERIFY(pDp);
    const int nIndex = pDp->currentIndex();
    QVERIFY(nIndex >= 0);
    QVERIFY(!rig.Doc().IsModified());
    // As the window system delivers it: spontaneous, so that the toolkit may pass it on.
    const QPoint pos = pDp->rect().center();
    // An angle delta of -120 is one wheel notch downward.
    QWheelEvent wheel(pos, pDp->mapToGlobal(pos), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    qApp->notify(pDp, &wheel); // sendEvent would make it synthetic again
    // The combo keeps its index, and the document's row stays untouched and unmodified. The wheel
    // went to the form, whose scroll bar has moved down.
    QCOMPARE(pDp->currentIndex(), nIndex);
    QCOMPARE(rig.Doc().paramsRN52.v.dP, uint16_t(nIndex));
    QCOMPARE(rig.Doc().paramsRN52.GetState(ROW_DP), uint8_t(kStateNone));
    QVERIFY(!rig.Doc().IsModified());
    QVERIFY(pBar->value() > 0);
    // The combo does not take focus from the wheel either.
    QVERIFY(!pDp->hasFocus());
}

void CWindowTest::resetButton() {
    CViewRig rig([](CSimCounter& c) {
        // No new pulses arrive, so the zero read back afterwards comes from the reset alone.
        c.SetPulseRate(0);
        c.SetCounts(500, 500);
    });
    QVERIFY(rig.Start());
    qobject_cast<QPushButton*>(rig.Control(IDC_RESET))->click();
    // The command's confirmation box appears exactly once.
    QCOMPARE(rig.Services().CountBoxes("Выдана команда СБРОС"), 1);
    int64_t nCtr = -1;
    QVERIFY(rig.Counter().GetParameter("Ctr", nCtr));
    QCOMPARE(nCtr, int64_t(0));
}

void CWindowTest::linkMonitorFollowsThePlug() {
    CViewRig rig;
    QVERIFY(rig.Start());
    // Only the link monitor can notice the unplugged line; no command is issued here.
    rig.Line().SetPlugged(false);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.Ops().IsConnected(), 5000);
    VerifyConnectedState(rig, false);
    QCOMPARE(rig.Frame().GetPane(ID_INDICATOR_DEVICE)->text(), QStringLiteral("Устройство: нет"));
    rig.Line().SetPlugged(true);
    // Plugging back in reconnects without any user action, and the enabling follows.
    QTRY_VERIFY_WITH_TIMEOUT(rig.Ops().IsConnected(), 5000);
    VerifyConnectedState(rig, true);
}

void CWindowTest::networkPortReadsLosesAndReconnects() {
    // A counter behind a transparent device server on 127.0.0.1.
    auto pCounter = std::make_shared<CSimCounter>();
    QVERIFY(pCounter->SetParameter("U1", 255)); // 0xFF in the data
    QVERIFY(pCounter->SetParameter("FrEq", 777));
    pCounter->SetPulseRate(500);
    CSimTcpServer server(pCounter, ESimNetMode::Stream);
    std::string strError;
    // Port 0 lets the system pick a free port. GetPortName then gives the name to type into the
    // dialog.
    QVERIFY2(server.Open("127.0.0.1", 0, strError), strError.c_str());
    const std::string strName = server.GetPortName();

    CViewRig rig;
    QVERIFY(rig.Start());
    // The hook fills in the dialog as a user would: it types the port name, sets a network wait of
    // 150, presses OK, and returns the dialog's own result.
    rig.Services().onDialog = [&](QDialog& dlg) {
        dlg.show();
        auto* pPort = qobject_cast<QComboBox*>(res::Item(&dlg, IDC_PORT));
        pPort->lineEdit()->clear();
        QTest::keyClicks(pPort->lineEdit(), QString::fromStdString(strName));
        auto* pWait = qobject_cast<QLineEdit*>(res::Item(&dlg, IDC_NET_WAIT));
        pWait->setText(QStringLiteral("150"));
        qobject_cast<QPushButton*>(res::Item(&dlg, IDOK))->click();
        return dlg.result();
    };
    Trigger(rig.Frame(), ID_NET_SETTINGS);
    QVERIFY2(rig.Services().boxes.empty(), rig.Services().LastBoxText().c_str());
    QVERIFY(rig.Ops().IsConnected());
    QCOMPARE(rig.Ops().GetProtocol().GetPortName(), strName);
    QCOMPARE(rig.Ops().GetProtocol().GetNetWait(), 150u);
    VerifyConnectedState(rig, true);

    CParametersRN52& params = rig.Doc().paramsRN52;
    Trigger(rig.Frame(), ID_READ_ALL);
    QCOMPARE(params.v.U1, 255);
    QCOMPARE(params.v.FrEq, uint16_t(777));
    for (int nRow = 0; nRow < 24; ++nRow)
        QCOMPARE(params.GetState(nRow), uint8_t(kStateRead));

    // Polling, then the server goes away: a lost port, said in the status bar
    // with the port and the cause (no box to close), the panel disconnected.
    auto* pPoll = qobject_cast<QCheckBox*>(rig.Control(IDC_POLL));
    QTest::mouseClick(pPoll, Qt::LeftButton, {}, QPoint(6, pPoll->height() / 2));
    QVERIFY(rig.Ops().IsPolling());
    // The port number is kept, so the server can reopen at the same address later.
    const uint16_t wPort = server.GetPort();
    server.Close();
    const QString strLost = QStringLiteral("Потеряна связь с портом <%1>: ").arg(strName.c_str());
    QLabel* pMessage = rig.Frame().GetIdlePane();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.Ops().IsConnected(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(pMessage->text().startsWith(strLost), 5000);
    // Either system text is accepted as the cause of the loss.
    QVERIFY2(pMessage->text().contains(QString::fromStdString(GetSystemErrorText(ECONNRESET))) ||
                 pMessage->text().contains(QString::fromStdString(GetSystemErrorText(EPIPE))),
             qPrintable(pMessage->text()));
    QVERIFY(pMessage->text().contains(QStringLiteral("Опрос возобновится")));
    // The tooltip holds exactly two lines.
    QCOMPARE(pMessage->toolTip().count(QLatin1Char('\n')), 1);
    QVERIFY2(rig.Services().boxes.empty(), rig.Services().LastBoxText().c_str());
    VerifyConnectedState(rig, false);

    // Back on the same port: connected again and polling by itself, the notice
    // gone, and reading works.
    QVERIFY2(server.Open("127.0.0.1", wPort, strError), strError.c_str());
    // The monitor reconnects, and polling resumes by itself with the box still ticked.
    QTRY_VERIFY_WITH_TIMEOUT(rig.Ops().IsConnected(), 5000);
    VerifyConnectedState(rig, true);
    QTRY_VERIFY_WITH_TIMEOUT(rig.Ops().IsPolling(), 5000);
    QVERIFY(pPoll->isChecked());
    QCOMPARE(pMessage->text(), QStringLiteral("Готов"));
    QCOMPARE(pMessage->toolTip(), QString());
    const size_t nPoints = rig.Ops().GetPollHistory().GetPointCount();
    // Two new history points show that polling is really running again.
    QTRY_VERIFY_WITH_TIMEOUT(rig.Ops().GetPollHistory().GetPointCount() > nPoints + 1, 5000);
    // 65535 checks a full 16-bit value over the network, after 255 above.
    QVERIFY(pCounter->SetParameter("U1", 65535));
    Trigger(rig.Frame(), ID_READ_ALL);
    QCOMPARE(params.v.U1, 65535);
    QVERIFY2(rig.Services().boxes.empty(), rig.Services().LastBoxText().c_str());

    // Lost again, then polling is given up: the notice's promise goes with it.
    server.Close();
    QTRY_VERIFY_WITH_TIMEOUT(pMessage->text().startsWith(strLost), 5000);
    // Giving up polling while the link is lost clears the notice at once, because it promised a
    // resumption.
    rig.Ops().SetPolling(false);
    QCOMPARE(pMessage->text(), QStringLiteral("Готов"));
    QVERIFY2(server.Open("127.0.0.1", wPort, strError), strError.c_str());
    QTRY_VERIFY_WITH_TIMEOUT(rig.Ops().IsConnected(), 5000);
    // After the reconnect polling stays off, because it was given up.
    QVERIFY(!rig.Ops().IsPolling());

    // The address is offered in the port list the next time.
    bool bOffered = false, bSelected = false, bWaitShown = false;
    rig.Services().onDialog = [&](QDialog& dlg) {
        dlg.show();
        auto* pPort = qobject_cast<QComboBox*>(res::Item(&dlg, IDC_PORT));
        // This hook only inspects the dialog and rejects it, so the port settings stay as they
        // are.
        bOffered = pPort->findText(QString::fromStdString(strName)) >= 0;
        bSelected = pPort->currentText() == QString::fromStdString(strName);
        bWaitShown = qobject_cast<QLineEdit*>(res::Item(&dlg, IDC_NET_WAIT))->text() ==
                     QStringLiteral("150");
        dlg.reject();
        return dlg.result();
    };
    Trigger(rig.Frame(), ID_NET_SETTINGS);
    QVERIFY(bOffered);
    QVERIFY(bSelected);
    QVERIFY(bWaitShown);

    // Lost while polling, then another port chosen: the notice was about the
    // lost one and goes.
    rig.Ops().SetPolling(true);
    QVERIFY(rig.Ops().IsPolling());
    server.Close();
    QTRY_VERIFY_WITH_TIMEOUT(pMessage->text().startsWith(strLost), 5000);
    rig.Services().onDialog = [&](QDialog& dlg) {
        dlg.show();
        auto* pPort = qobject_cast<QComboBox*>(res::Item(&dlg, IDC_PORT));
        pPort->lineEdit()->clear();
        // A path that does not exist is chosen. The notice about the lost network port must clear
        // even though this port fails too.
        QTest::keyClicks(pPort->lineEdit(), QStringLiteral("/dev/rn52-no-such-port"));
        qobject_cast<QPushButton*>(res::Item(&dlg, IDOK))->click();
        return dlg.result();
    };
    Trigger(rig.Frame(), ID_NET_SETTINGS);
    QCOMPARE(rig.Ops().GetPortSettings().strPort, std::string("/dev/rn52-no-such-port"));
    QCOMPARE(pMessage->text(), QStringLiteral("Готов"));
    QCOMPARE(pMessage->toolTip(), QString());
}

void CWindowTest::connectingToASilentServerKeepsTheWindowAlive() {
    // A server whose accept queue is full: the next connect hears nothing.
    const int fdListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof a;
    // sin_port is zero from a{}, so bind takes a free port and getsockname reads it back.
    QVERIFY(::bind(fdListen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
    QVERIFY(::listen(fdListen, 0) == 0);
    QVERIFY(::getsockname(fdListen, reinterpret_cast<sockaddr*>(&a), &nLen) == 0);
    const int fdFiller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(::connect(fdFiller, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
    const std::string strName = "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));

    CViewRig rig;
    QVERIFY(rig.Start());
    rig.Services().onDialog = [&](QDialog& dlg) {
        dlg.show();
        auto* pPort = qobject_cast<QComboBox*>(res::Item(&dlg, IDC_PORT));
        pPort->lineEdit()->clear();
        QTest::keyClicks(pPort->lineEdit(), QString::fromStdString(strName));
        qobject_cast<QPushButton*>(res::Item(&dlg, IDOK))->click();
        return dlg.result();
    };
    // The window's own events go on while it connects.
    int nTicks = 0;
    QTimer tick;
    tick.setInterval(100);
    // The timer counts event-loop turns while the command connects. At 100 ms each, 15 ticks mean
    // the loop ran for at least 1.5 s.
    QObject::connect(&tick, &QTimer::timeout, [&] { ++nTicks; });
    tick.start();
    const auto t0 = std::chrono::steady_clock::now();
    Trigger(rig.Frame(), ID_NET_SETTINGS);
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    tick.stop();
    // The connect gives up after about three seconds: the elapsed time must lie between 2.9 s and
    // 6 s.
    QVERIFY(elapsed >= std::chrono::milliseconds(2900));
    QVERIFY(elapsed < std::chrono::milliseconds(6000));
    QVERIFY2(nTicks >= 15, qPrintable(QString::number(nTicks)));
    QCOMPARE(rig.Services().CountBoxes("<" + strName + ">"), 1);
    // The box names the port in angle brackets and gives the timeout's system text.
    QVERIFY(rig.Services().LastBoxText().find(GetSystemErrorText(ETIMEDOUT)) != std::string::npos);
    QVERIFY(!rig.Ops().IsConnected());
    // The frame is closed while both sockets still exist.
    rig.CloseFrame();
    ::close(fdFiller);
    ::close(fdListen);
}

void CWindowTest::searchFindsTheCounter() {
    // The counter at address 3 makes the start-up fail, so the search command is enabled.
    CViewRig rig([](CSimCounter& c) { c.SetParameter("Addr", 3); });
    QVERIFY(rig.Start());
    QVERIFY(!rig.Ops().IsConnected());
    QString title;
    rig.Services().onDialog = [&](QDialog& dlg) {
        // Any dialog other than the search is rejected.
        auto* pScan = qobject_cast<CDlgScanNet*>(&dlg);
        if (!pScan)
            return int(QDialog::Rejected);
        title = dlg.windowTitle();
        dlg.show();
        // The search is started directly and waited on for up to 30 s; a timeout rejects the
        // dialog.
        pScan->OnStart();
        if (!QTest::qWaitFor([&] { return pScan->IsFinished(); }, 30000))
            return int(QDialog::Rejected);
        return dlg.result();
    };
    Trigger(rig.Frame(), ID_SCAN_NET);
    QCOMPARE(title, QStringLiteral("Сканирование сети"));
    // Where it was found, on the box's second line.
    QCOMPARE(rig.Services().CountBoxes("Устройство обнаружено.\nАдрес: 3, длина адреса 8 бит, "
                                       "протокол Вирс."),
             1);
    // The found address is taken over by the ops.
    QCOMPARE(rig.Ops().GetDeviceAddress(), uint16_t(3));
    // The link monitor, started again after the dialog, connects the view.
    QTRY_VERIFY_WITH_TIMEOUT(rig.Ops().IsConnected(), 5000);
    VerifyConnectedState(rig, true);
}

void CWindowTest::portDialogCancelChangesNothingAndOkApplies() {
    CViewRig rig;
    QVERIFY(rig.Start());
    const PortSettings before = rig.Ops().GetPortSettings();
    // edit changes protocol, address, baud, parity, stop bits and address length. The indices are
    // positions in each combo.
    auto edit = [](QDialog& dlg) {
        qobject_cast<QRadioButton*>(res::Item(&dlg, IDC_PROT_ASCII))->setChecked(true);
        qobject_cast<QLineEdit*>(res::Item(&dlg, IDC_ADDRESS))->setText(QStringLiteral("17"));
        qobject_cast<QComboBox*>(res::Item(&dlg, IDC_BAUD))->setCurrentIndex(5);
        qobject_cast<QComboBox*>(res::Item(&dlg, IDC_PARITY))->setCurrentIndex(2);
        qobject_cast<QComboBox*>(res::Item(&dlg, IDC_STOP_BITS))->setCurrentIndex(1);
        qobject_cast<QComboBox*>(res::Item(&dlg, IDC_ADDR_LEN))->setCurrentIndex(1);
    };
    rig.Services().onDialog = [&](QDialog& dlg) {
        dlg.show();
        edit(dlg);
        qobject_cast<QPushButton*>(res::Item(&dlg, IDCANCEL))->click();
        return dlg.result();
    };
    Trigger(rig.Frame(), ID_NET_SETTINGS);
    const PortSettings after = rig.Ops().GetPortSettings();
    // Cancel must leave these fields as they were, and the link stays up.
    QCOMPARE(after.nProtocol, before.nProtocol);
    QCOMPARE(after.wAddress, before.wAddress);
    QCOMPARE(after.wBaudIndex, before.wBaudIndex);
    QCOMPARE(after.wParity, before.wParity);
    QCOMPARE(after.wAddrLen, before.wAddrLen);
    QVERIFY(rig.Ops().IsConnected());

    // OK with another address: applied at once; nobody answers there.
    rig.Services().onDialog = [&](QDialog& dlg) {
        dlg.show();
        qobject_cast<QLineEdit*>(res::Item(&dlg, IDC_ADDRESS))->setText(QStringLiteral("17"));
        qobject_cast<QPushButton*>(res::Item(&dlg, IDOK))->click();
        return dlg.result();
    };
    Trigger(rig.Frame(), ID_NET_SETTINGS);
    // OK applies at once: the address becomes 17, and with no counter there the link drops.
    QCOMPARE(rig.Ops().GetDeviceAddress(), uint16_t(17));
    QVERIFY(!rig.Ops().IsConnected());
}

// A port chosen in "Настройка сети" that cannot be opened is reported; the
// link monitor then keeps trying that port with the chosen line settings and
// never goes back to the old ones, and connects once the port is there.
void CWindowTest::failedPortSetUpKeepsTryingTheChosenPort() {
    const std::string strOther = "sim:other";
    // A second counter at 19200 bit/s behind a port that is not plugged in yet.
    auto pOther = std::make_shared<CSimCounter>();
    // The second counter is set to baud index 4, the same index the dialog picks below through
    // IDC_BAUD.
    QVERIFY(pOther->SetParameter("bPS", 4));
    auto pOtherLine = CSimVirtualLine::Create(pOther);
    pOtherLine->SetPlugged(false);
    std::mutex mutex;
    std::vector<std::string> opened; // every port name the engine asked for
    // Counts under the mutex, which the factory also takes when it records a name.
    auto openedOnly = [&](const std::string& strName) {
        std::lock_guard lock(mutex);
        return int(std::count(opened.begin(), opened.end(), strName));
    };
    CViewRig rig({}, {}, [&](tagVIEW_OPTIONS& options) {
        options.extraPorts.push_back(strOther);
        // The outer factory records each requested name before handing it on.
        options.portFactory =
            [&, both = MakeVirtualPortFactory(pOtherLine, options.portFactory, strOther)](
                const std::string& strName, std::string& strReason) {
                {
                    std::lock_guard lock(mutex);
                    opened.push_back(strName);
                }
                return both(strName, strReason);
            };
    });
    QVERIFY(rig.Start());
    QVERIFY(rig.Ops().IsConnected());

    rig.Services().onDialog = [&](QDialog& dlg) {
        dlg.show();
        auto* pPort = qobject_cast<QComboBox*>(res::Item(&dlg, IDC_PORT));
        pPort->setCurrentIndex(pPort->findText(QString::fromStdString(strOther)));
        qobject_cast<QComboBox*>(res::Item(&dlg, IDC_BAUD))->setCurrentIndex(4);
        qobject_cast<QPushButton*>(res::Item(&dlg, IDOK))->click();
        return dlg.result();
    };
    {
        std::lock_guard lock(mutex);
        // The record is cleared just before the command, so only opens that follow count.
        opened.clear();
    }
    Trigger(rig.Frame(), ID_NET_SETTINGS);
    // The failed open gives one box naming the chosen port.
    QCOMPARE(rig.Services().CountBoxes("<" + strOther + ">"), 1);
    QVERIFY(!rig.Ops().IsConnected());
    // The monitor's retries go to the chosen port, never to the old one.
    QTRY_VERIFY_WITH_TIMEOUT(openedOnly(strOther) >= 3, 5000);
    QCOMPARE(openedOnly(kSimVirtualPortName), 0);
    QVERIFY(!rig.Ops().IsConnected());
    // The stored settings keep the chosen port and baud index even though the open failed.
    QCOMPARE(rig.Ops().GetPortSettings().strPort, strOther);
    QCOMPARE(rig.Ops().GetPortSettings().wBaudIndex, uint16_t(4));

    // The converter is plugged in: connected there, at the chosen baud rate.
    pOtherLine->SetPlugged(true);
    QTRY_VERIFY_WITH_TIMEOUT(rig.Ops().IsConnected(), 5000);
    QCOMPARE(rig.Ops().GetProtocol().GetPortName(), strOther);
    QCOMPARE(openedOnly(kSimVirtualPortName), 0);
    QCOMPARE(rig.Services().CountBoxes("<" + strOther + ">"), 1);
    // The last-settings file keeps the choice too.
    const std::vector<uint8_t> expected = StoreLastSettings(rig.Ops().GetPortSettings());
    // Closing the frame is what writes the file.
    rig.CloseFrame();
    QFile file(rig.Folder() + QStringLiteral("/LastCfg.dat"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(),
             QByteArray(reinterpret_cast<const char*>(expected.data()), int(expected.size())));
}

void CWindowTest::ctrlNResetsWithoutAsking() {
    CViewRig rig;
    QVERIFY(rig.Start());
    // The document is changed and marked modified, so a save question would be due if Ctrl+N asked
    // one.
    rig.Doc().paramsRN52.v.U1 = 5;
    rig.Doc().SetModifiedFlag(true);
    rig.Frame().activateWindow();
    // The key reaches the shortcut only once the window is active.
    QVERIFY(QTest::qWaitForWindowActive(&rig.Frame()));
    QTest::keyClick(&rig.Frame(), Qt::Key_N, Qt::ControlModifier);
    // The new document's value is back, with no box shown and the link kept.
    QCOMPARE(rig.Doc().paramsRN52.v.U1, 999999);
    QVERIFY(!rig.Doc().IsModified());
    QVERIFY(rig.Services().boxes.empty());
    QCOMPARE(rig.Frame().windowTitle(),
             QStringLiteral("Конфигуратор счетчика импульсов РН52 - NewConfig"));
    QVERIFY(rig.Ops().IsConnected());
}

void CWindowTest::helpAndAbout() {
    CViewRig rig;
    QVERIFY(rig.Start());
    // No manual beside the program: a clear error naming both places it may
    // be in (installed, it is under share/), no window.
    Trigger(rig.Frame(), ID_HELP_FINDER);
    // With no manual beside the program, one box appears and no help window is created.
    QCOMPARE(rig.Services().CountBoxes("Не найден файл справки"), 1);
    // The second expected place lies relative to the rig's folder, under share/cfgrn52/help.
    const QString strShare =
        QDir::cleanPath(rig.Folder() + QStringLiteral("/../share/cfgrn52/help"));
    QVERIFY2(QString::fromStdString(rig.Services().LastBoxText()).contains(strShare),
             rig.Services().LastBoxText().c_str());
    QVERIFY(!rig.Frame().GetHelpWindow());

    // A manual with nothing in it: said so, no empty window.
    {
        // Opening for writing creates an empty file, which is closed when the block ends.
        QFile empty(rig.Folder() + QStringLiteral("/cfgrn52.html"));
        QVERIFY(empty.open(QIODevice::WriteOnly));
    }
    Trigger(rig.Frame(), ID_HELP_FINDER);
    QCOMPARE(rig.Services().CountBoxes("Не удалось прочитать файл справки"), 1);
    QVERIFY(!rig.Frame().GetHelpWindow());
    QVERIFY(QFile::remove(rig.Folder() + QStringLiteral("/cfgrn52.html")));
    // Boxes are cleared, so the checks that follow expect none.
    rig.Services().boxes.clear();

    // The manual with its pictures beside the program, as the build and the package have it.
    const QDir source(QStringLiteral(RN52_HELP_DIR));
    QVERIFY(QDir(rig.Folder()).mkpath(QStringLiteral("img")));
    QVERIFY(QFile::copy(source.filePath(QStringLiteral("cfgrn52.html")),
                        rig.Folder() + QStringLiteral("/cfgrn52.html")));
    const QStringList pictures =
        QDir(source.filePath(QStringLiteral("img"))).entryList(QDir::Files);
    for (const QString& name : pictures)
        QVERIFY(QFile::copy(source.filePath(QStringLiteral("img/") + name),
                            rig.Folder() + QStringLiteral("/img/") + name));
    Trigger(rig.Frame(), ID_HELP_FINDER);
    CHelpWnd* pHelp = rig.Frame().GetHelpWindow();
    QVERIFY(pHelp);
    QVERIFY(QTest::qWaitForWindowExposed(pHelp));
    QVERIFY2(rig.Services().boxes.empty(), rig.Services().LastBoxText().c_str());
    QVERIFY2(pHelp->windowTitle().contains(QStringLiteral("справка")),
             qPrintable(pHelp->windowTitle()));
    CHelpBrowser* pText = pHelp->GetBrowser();
    // Gives the title of the section at the text's top-left corner, or an empty string where no
    // section is found.
    const auto topSection = [&] {
        const int n = pHelp->SectionAt(pText->cursorForPosition(QPoint(4, 4)).position());
        return n < 0 ? QString() : pHelp->GetSections()[static_cast<size_t>(n)].strTitle;
    };

    // The contents: every numbered section of the manual, the third level under its own.
    QFile html(rig.Folder() + QStringLiteral("/cfgrn52.html"));
    QVERIFY(html.open(QIODevice::ReadOnly));
    // The number of h2 ids in the file is the number of top-level entries expected in the
    // contents.
    const int nSections = int(QString::fromUtf8(html.readAll()).count(QStringLiteral("<h2 id=")));
    QVERIFY(nSections >= 20);
    QTreeWidget* pContents = pHelp->GetContents();
    QCOMPARE(pContents->topLevelItemCount(), nSections);
    QCOMPARE(pContents->topLevelItem(0)->text(0), QStringLiteral("1. Подключение счетчика"));
    // The sixth entry holds the three pages, with the network page third.
    QTreeWidgetItem* pPages = pContents->topLevelItem(5);
    QCOMPARE(pPages->text(0), QStringLiteral("6. Страницы настроек"));
    QCOMPARE(pPages->childCount(), 3);
    QCOMPARE(pPages->child(2)->text(0), QStringLiteral("«Сетевые настройки»"));

    // A click on a section brings its heading to the top; "Назад" goes back.
    QCOMPARE(pText->verticalScrollBar()->value(), 0);
    QTreeWidgetItem* pPort = pContents->topLevelItem(2);
    pContents->scrollToItem(pPort);
    // A real mouse click on the item's row, after scrolling it into view.
    QTest::mouseClick(pContents->viewport(), Qt::LeftButton, {},
                      pContents->visualItemRect(pPort).center());
    QCOMPARE(topSection(), QStringLiteral("3. Настройка сети: порт и протокол"));
    QCOMPARE(pContents->currentItem(), pPort);
    auto* pBack = pHelp->findChild<QAction*>(QStringLiteral("back"));
    QVERIFY(pBack && pBack->isEnabled());
    // Back returns the text to the top, where it was before the click.
    pBack->trigger();
    QCOMPARE(pText->verticalScrollBar()->value(), 0);
    // The manual's own links are followed in it; nothing goes out to the network.
    emit pText->anchorClicked(QUrl(QStringLiteral("#lastcfg")));
    QCOMPARE(topSection(), QStringLiteral("16. Где хранятся последние настройки"));
    const QUrl shown = pText->source();
    // An external link leaves the shown source unchanged.
    emit pText->anchorClicked(QUrl(QStringLiteral("https://example.org/")));
    QCOMPARE(pText->source(), shown);

    // Every picture is there for Qt to draw; the wide ones narrowed to the text.
    int nImages = 0;
    // Walks every fragment of every block. Each image fragment must load and be no wider than
    // nMaxImageWidth.
    for (QTextBlock block = pText->document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!format.isImageFormat())
                continue;
            ++nImages;
            const QString name = format.toImageFormat().name();
            QImage image;
            // The resource may come as an image or as raw bytes, so both are tried.
            const QVariant resource = pText->loadResource(QTextDocument::ImageResource, QUrl(name));
            if (resource.canConvert<QImage>())
                image = resource.value<QImage>();
            if (image.isNull())
                image.loadFromData(resource.toByteArray());
            QVERIFY2(!image.isNull(), qPrintable(name));
            QVERIFY2(image.width() <= pText->nMaxImageWidth, qPrintable(name));
        }
    // There must be at least one image fragment per copied picture.
    QVERIFY(nImages >= pictures.size());
    // As it opens, the window shows the manual's whole width: nothing to scroll sideways.
    (void)pText->document()->documentLayout()->documentSize(); // laid out to the end
    // With the layout complete, a zero maximum means no sideways scrolling.
    QCOMPARE(pText->horizontalScrollBar()->maximum(), 0);

    // The search: every section with the word listed, with how many; F3 goes on.
    QLineEdit* pFind = pHelp->GetSearchField();
    pFind->setText(QStringLiteral("RFC 2217"));
    QTest::keyClick(pFind, Qt::Key_Return);
    // Each match is one extra selection in the text.
    const int nFound = int(pText->extraSelections().size());
    QVERIFY(nFound >= 2);
    QListWidget* pResults = pHelp->GetResults();
    QVERIFY(pResults->count() >= 1);
    int nListed = 0;
    for (int i = 0; i < pResults->count(); ++i) {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("\\((\\d+)\\)$")).match(pResults->item(i)->text());
        QVERIFY2(m.hasMatch(), qPrintable(pResults->item(i)->text()));
        nListed += m.captured(1).toInt();
    }
    QCOMPARE(nListed, nFound);
    QCOMPARE(
        pHelp->GetSearchState()->text(),
        QStringLiteral("Найдено: %1, разделов: %2. Далее: F3.").arg(nFound).arg(pResults->count()));
    const int nFirst = pText->textCursor().position();
    QTest::keyClick(pFind, Qt::Key_Return); // the same text again: the next match
    QVERIFY(pText->textCursor().position() > nFirst);
    // nFound-1 further FindNext calls step past the last match and wrap round to the first.
    for (int i = 1; i < nFound; ++i)
        QVERIFY(pHelp->FindNext());
    QCOMPARE(pText->textCursor().position(), nFirst); // round the end
    // FindNext(true) goes backwards, from the first match round to the last.
    QVERIFY(pHelp->FindNext(true));
    QVERIFY(pText->textCursor().position() > nFirst); // and back to the last
    // A word not in the manual clears the results and highlights, and FindNext then fails.
    QCOMPARE(pHelp->Search(QStringLiteral("абракадабра")), 0);
    QCOMPARE(pHelp->GetSearchState()->text(), QStringLiteral("Не найдено."));
    QCOMPARE(pResults->count(), 0);
    QVERIFY(pText->extraSelections().isEmpty());
    QVERIFY(!pHelp->FindNext());

    // Asked again: the same window.
    pHelp->close();
    Trigger(rig.Frame(), ID_HELP_FINDER);
    // The same window is shown again, not recreated.
    QCOMPARE(rig.Frame().GetHelpWindow(), pHelp);
    QVERIFY(pHelp->isVisible());
    QVERIFY(rig.Services().boxes.empty());

    QString version, caption;
    bool bTitleFits = false;
    rig.Services().onDialog = [&](QDialog& dlg) {
        caption = dlg.windowTitle();
        // The about dialog runs through the hook, so its labels are read here without a modal
        // loop.
        if (auto* p = qobject_cast<QLabel*>(res::Item(&dlg, IDC_ABOUT_VERSION)))
            version = p->text();
        // The title line shows whole in its place.
        if (auto* p = qobject_cast<QLabel*>(res::Item(&dlg, IDC_ABOUT_TITLE)))
            bTitleFits = p->fontMetrics().horizontalAdvance(p->text()) <= p->width();
        return int(QDialog::Accepted);
    };
    Trigger(rig.Frame(), ID_APP_ABOUT);
    QCOMPARE(caption, QStringLiteral("О программе Конфигуратор счетчика импульсов РН52"));
    QCOMPARE(version, QStringLiteral("Версия 1.0.0.6"));
    QVERIFY(bTitleFits);
}

void CWindowTest::closeSavesLastSettings() {
    CViewRig rig;
    QVERIFY(rig.Start());
    PortSettings settings = rig.Ops().GetPortSettings();
    // The address and parity are changed through the ops, not through the dialog.
    settings.wAddress = 33;
    settings.wParity = 2;
    rig.Ops().SetPortSettings(settings);
    // Closing writes LastCfg.dat, whose bytes must equal StoreLastSettings of the changed
    // settings.
    rig.CloseFrame();
    QFile file(rig.Folder() + QStringLiteral("/LastCfg.dat"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const std::vector<uint8_t> expected = StoreLastSettings(settings);
    QCOMPARE(bytes,
             QByteArray(reinterpret_cast<const char*>(expected.data()), int(expected.size())));
}

void CWindowTest::closeTakesUnconfirmedFields() {
    CViewRig rig;
    QVERIFY(rig.Start());
    // t1 of the modes page, typed but not confirmed by leaving the field.
    auto* pField = qobject_cast<QLineEdit*>(res::Item(rig.View().GetPage(kTabModes), IDC_T1));
    QVERIFY(pField);
    // setText does not emit editingFinished, so the value stays unconfirmed.
    pField->setText(QStringLiteral("777"));
    // Closing must first take the field's text into the document and mark row t1 changed.
    rig.Frame().close();
    QCOMPARE(rig.Doc().paramsRN52.v.t1, 777);
    QCOMPARE(rig.Doc().paramsRN52.GetState(ROW_T1), uint8_t(kStateChanged));
}

QTEST_MAIN(CWindowTest)
#include "WindowTest.moc"
