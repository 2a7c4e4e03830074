/*
 * Implements the counter's configuration view: a scroll area over a form built from dialog
 * resources, with three settings tabs, the operating-value labels and the poll, log and reset
 * controls. Device work goes to m_ops, which is given the view itself as its pages, controls,
 * busy-wait and notice interfaces. Menu and toolbar commands arrive through OnCommand, which finds
 * them in FindCommand's table and runs them only when IsCommandEnabled allows. Results from the
 * workers come back as CNotifyEvent events handled in event(). OnInitialUpdate rebuilds the tabs
 * and pages for each document before any connect. Once m_bShutDown is set, further notifications
 * and waits are ignored.
 */
#include "ui/view/CfgView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <ctime>

#include "document/CfgDoc.h"
#include "document/LastSettings.h"
#include "link/SystemPort.h"
#include "model/NetAddress.h"
#include "res/DialogBuilder.h"
#include "res/ids.h"
#include "ui/dialogs/DlgCommission.h"
#include "ui/dialogs/DlgCustPort.h"
#include "ui/dialogs/DlgDetect.h"
#include "ui/dialogs/DlgLineScan.h"
#include "ui/dialogs/DlgScanNet.h"
#include "ui/monitor/TrafficWindow.h"

namespace {

// One tab's title, its icon id, and the error shown when the page factory returns no page for it.
// Indexed by tab number.
struct tagTAB {
    const char* szTitle;
    int nIcon;
    const char* szCreateError;
};
// The tab loops and GetPage use the literal 3, so they must change together with this table.
constexpr tagTAB kTabs[3] = {
    {"Режимы и уставки", IDI_TAB_MODE, "Ошибка создания окна первой вкладки!"},
    {"Тип сигнала, фильтры, индикация и защиты", IDI_TAB_COMMON,
     "Ошибка создания окна второй вкладки!"},
    {"Сетевые настройки", IDI_TAB_NET, "Ошибка создания окна третьей вкладки!"},
};

struct tagTOOLTIP {
    int nId;
    const char* szText;
};
// Pairs control ids with tooltip texts; an id that is missing from the form is skipped.
constexpr tagTOOLTIP kTooltips[] = {
    {IDC_CTR, "Значение счетчика импульсов без учета умножителя (Ctr)"},
    {IDC_CEU, "Значение счетчика с учетом умножителя (CEU)"},
    {IDC_STST, "Режим счетчика: старт/стоп (StSt)"},
    {IDC_RSTI, "Состояние входа <Сброс> (rSti)"},
    {IDC_LOCI, "Состояние входа <Блокировка> (Loci)"},
    {IDC_CUR, "Режим счетчика: счет/настройка (Cur)"},
    {IDC_OST1, "Состояние выхода 1 (OSt1)"},
    {IDC_OST2, "Состояние выхода 2 (OSt2)"},
    {IDC_POLL_PERIOD, "Период опроса оперативных параметров"},
    {IDC_RESET, "Выдать сигнал <Сброс>"},
    {IDC_POLL, "Включение/выключение периодического опроса"},
    {IDC_LOG, "Регистрация оперативных параметров"},
};

QColor ToColor(const tagRGB& rgb) {
    return QColor(rgb.byRed, rgb.byGreen, rgb.byBlue);
}

// Without setAutoFillBackground a label does not paint its Window colour, and the state colour
// would not show.
void SetBackground(QWidget* pWidget, const tagRGB& rgb) {
    QPalette pal = pWidget->palette();
    pal.setColor(QPalette::Window, ToColor(rgb));
    pWidget->setPalette(pal);
    pWidget->setAutoFillBackground(true);
    pWidget->update();
}

// Gathers the interfaces that the device operations call back through. services serves both the
// message boxes and the password prompts.
tagDEVICE_UI MakeDeviceUi(CUiServices& services, CProgressDlg& progress, IPages& pages,
                          IViewControls& controls, INotifySink& sink, IBusyWait& wait,
                          IStatusNotice& notice) {
    tagDEVICE_UI ui;
    ui.pMessages = &services;
    ui.pPassword = &services;
    ui.pProgress = &progress;
    ui.pPages = &pages;
    ui.pControls = &controls;
    ui.pNotify = &sink;
    ui.pWait = &wait;
    ui.pNotice = &notice;
    return ui;
}

} // namespace

CCfgView::CCfgView(CCfgDoc& doc, CUiServices& services, const tagVIEW_OPTIONS& options,
                   QWidget* pParent)
    : QScrollArea(pParent), m_doc(doc), m_services(services), m_options(options), m_sink(this),
      m_ops(MakeDeviceUi(services, m_progress, *this, *this, m_sink, *this, *this)),
      m_pPrint(options.printFactory ? options.printFactory(&services) : nullptr) {
    setObjectName(QString::number(IDD_CFGRN52_FORM));
    setFrameShape(QFrame::NoFrame);
    BuildForm();

    m_ops.SetPortFactory(m_options.portFactory);
    // Given to m_ops as the way to stop the print worker; it also clears m_bPrinting so that the
    // Print command is enabled again.
    m_ops.SetPrintWorkerStop([this] {
        if (m_pPrint)
            m_pPrint->StopPrint();
        m_bPrinting = false;
    });

    // The port settings of the last run; the demo replaces them for this run only.
    m_ops.SetPortSettings(
        LoadUserLastSettings(m_options.strSettingsFolder, m_options.strOldSettingsFolder));
    if (m_options.portOverride)
        m_ops.SetPortSettings(*m_options.portOverride);

    // Ticks once a second; the timer is started only at the end of a successful OnInitialUpdate.
    m_clock.setInterval(1000);
    connect(&m_clock, &QTimer::timeout, this, &CCfgView::OnClock);
}

// Shutdown stops the workers while the pages still exist. The tab widget is cleared before the
// unique_ptrs delete the pages, because QTabWidget::clear removes pages without deleting them.
CCfgView::~CCfgView() {
    Shutdown();
    if (m_pTab)
        m_pTab->clear();
    for (auto& pPage : m_pages)
        pPage.reset();
}

void CCfgView::BuildForm() {
    m_pForm = new QWidget;
    m_pForm->setObjectName(QStringLiteral("form"));
    res::BuildDialog(IDD_CFGRN52_FORM, m_pForm);
    setWidget(m_pForm);
    // Keeps the form at its built size: the scroll area scrolls instead of stretching it.
    setWidgetResizable(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_pTab = res::ItemAs<QTabWidget>(m_pForm, IDC_TAB);
    m_pTab->setIconSize(QSize(32, 32));
    m_pTab->setFont(QApplication::font());
    m_pPoll = res::ItemAs<QCheckBox>(m_pForm, IDC_POLL);
    m_pLog = res::ItemAs<QCheckBox>(m_pForm, IDC_LOG);
    m_pPeriod = res::ItemAs<QComboBox>(m_pForm, IDC_POLL_PERIOD);
    m_pReset = res::ItemAs<QPushButton>(m_pForm, IDC_RESET);

    for (const auto& tip : kTooltips)
        if (QWidget* p = Control(tip.nId))
            p->setToolTip(QString::fromUtf8(tip.szText));

    connect(m_pTab, &QTabWidget::currentChanged, this, &CCfgView::OnTabChanged);
    connect(m_pPoll, &QCheckBox::clicked, this, &CCfgView::OnPollClicked);
    connect(m_pLog, &QCheckBox::clicked, this, &CCfgView::OnLogClicked);
    connect(m_pPeriod, &QComboBox::activated, this, &CCfgView::OnPeriodChanged);
    connect(m_pReset, &QPushButton::clicked, this, [this] { m_ops.IssueReset(); });

    // Not connected until the first probe.
    for (QWidget* p : {static_cast<QWidget*>(m_pPoll), static_cast<QWidget*>(m_pLog),
                       static_cast<QWidget*>(m_pReset)})
        p->setEnabled(false);
    // Until a device is read, the labels show what the document's current values give.
    ShowOperatingValues(CDeviceOps::ComputeOperatingTexts(m_doc.paramsRN52.v));
}

QWidget* CCfgView::Control(int nId) const {
    return res::Item(m_pForm, nId);
}

CSettingsPage* CCfgView::GetPage(int nTab) const {
    // Returns null for any index outside 0..2, including the -1 that QTabWidget reports when it
    // has no tabs.
    return nTab >= 0 && nTab < 3 ? m_pages[static_cast<size_t>(nTab)].get() : nullptr;
}

QSize CCfgView::FormSize() const {
    return m_pForm->size();
}

std::vector<std::string> CCfgView::GetPortNames() const {
    // Extra ports come first and the system's ports follow; duplicates are not removed.
    std::vector<std::string> names = m_options.extraPorts;
    std::vector<std::string> system;
    CProtocol::GetPortList(system);
    names.insert(names.end(), system.begin(), system.end());
    return names;
}

bool CCfgView::OnInitialUpdate() {
    m_ops.BeginInitialUpdate(m_doc.paramsRN52, m_doc.nModel);

    // Tabs and pages are rebuilt for every document.
    {
        // Blocked so that removing the tabs does not call OnTabChanged on pages that are about to
        // be reset.
        const QSignalBlocker block(m_pTab);
        m_pTab->clear();
    }
    for (auto& pPage : m_pages)
        pPage.reset();

    {
        // Blocked while filling; OnPeriodChanged(0) is then called once, directly, so the first
        // period is applied.
        const QSignalBlocker block(m_pPeriod);
        m_pPeriod->clear();
        for (const auto& period : kPollPeriods)
            m_pPeriod->addItem(QString::fromUtf8(period.szText), QVariant::fromValue(period.dwMs));
        m_pPeriod->setCurrentIndex(0);
    }
    OnPeriodChanged(0);

    for (int nTab = 0; nTab < 3; ++nTab) {
        if (m_options.pageFactory)
            m_pages[static_cast<size_t>(nTab)] = m_options.pageFactory(nTab, *this, m_pTab);
        // When no pageFactory is set, every page stays null, so the first tab's error is shown and
        // the update fails.
        if (!m_pages[static_cast<size_t>(nTab)]) {
            m_services.Error(kTabs[nTab].szCreateError);
            // Closes the enclosing window through a queued call, so it closes only after this
            // update has returned; nothing is closed when the view is its own window.
            if (QWidget* pWindow = window(); pWindow && pWindow != this)
                QMetaObject::invokeMethod(pWindow, "close", Qt::QueuedConnection);
            return false;
        }
    }
    {
        // Pages are added with signals blocked, and OnTabChanged(0) is called once below, so the
        // first tab's first field gets the focus.
        const QSignalBlocker block(m_pTab);
        for (int nTab = 0; nTab < 3; ++nTab)
            m_pTab->addTab(m_pages[static_cast<size_t>(nTab)].get(),
                           res::TabIcon(kTabs[nTab].nIcon), QString::fromUtf8(kTabs[nTab].szTitle));
        m_pTab->setCurrentIndex(0);
    }
    OnTabChanged(0);
    for (auto& pPage : m_pages)
        pPage->EnableDeviceButtons(m_ops.IsConnected());

    // Given up, or the window closed meanwhile: no port dialog on top.
    if (!m_ops.ConnectAtStart() && !m_ops.WasConnectGivenUp() && !m_bShutDown)
        OnNetSettings();
    // A shutdown may have come in during the connect's nested event loop in WaitUntil; in that
    // case nothing more is started, not even the clock.
    if (m_bShutDown)
        return true;
    m_ops.FinishInitialUpdate();

    OnClock();
    m_clock.start();
    emit CommandStateChanged();
    return true;
}

void CCfgView::OnTabChanged(int nIndex) {
    m_nCurrentTab = nIndex;
    if (CSettingsPage* pPage = GetPage(nIndex))
        pPage->FocusFirstField();
}

void CCfgView::OnPollClicked(bool bChecked) {
    m_ops.SetPolling(bChecked);
}

void CCfgView::OnLogClicked(bool bChecked) {
    if (!bChecked) {
        m_ops.StopLogging();
        return;
    }
    const std::optional<std::string> path = m_services.ChooseLogFile(m_ops.GetLogFileName());
    if (!path) {
        // Cancelling the file dialog unticks the box with its signals blocked, so this handler is
        // not entered again.
        SetLoggingCheck(false);
        m_ops.StopLogging();
        return;
    }
    if (!m_ops.StartLogging(*path))
        m_ops.ReportLogFailure();
}

void CCfgView::OnPeriodChanged(int nIndex) {
    // Ignores an index outside the list.
    if (nIndex < 0 || nIndex >= m_pPeriod->count())
        return;
    // The item data holds the period in milliseconds, stored there by OnInitialUpdate.
    m_ops.SetPollPeriod(m_pPeriod->itemData(nIndex).toUInt());
}

void CCfgView::OnClock() {
    const std::time_t now = std::time(nullptr);
    std::tm tmNow{};
    localtime_r(&now, &tmNow);
    char sz[64];
    // The format gives two-digit day, month and year, then the time: 17 characters, well inside
    // the 64. When strftime returns 0, this tick is skipped.
    if (std::strftime(sz, sizeof sz, "%d/%m/%y %H:%M:%S", &tmNow) == 0)
        return;
    emit ClockTick(QString::fromLatin1(sz));
}

// Every command the view handles: its enabling rule (none: always enabled)
// and what it does. A command reached through an accelerator or a stale
// toolbar state still obeys its rule.
const CCfgView::tagCOMMAND* CCfgView::FindCommand(int nCmd) {
    using Rule = bool (*)(const CCfgView&);
    // Rule for the commands that need a connected counter.
    static constexpr Rule connected = [](const CCfgView& v) { return v.m_ops.IsConnected(); };
    // Built once, on the first call. ID_SCAN_NET and ID_DETECT_LINK need the opposite rule,
    // because both of them take over the line.
    static const tagCOMMAND kCommands[] = {
        {ID_READ_ALL, connected, [](CCfgView& v) { v.m_ops.ReadAll(); }},
        {ID_READ_GROUP, connected, [](CCfgView& v) { v.m_ops.ReadGroup(v.m_nCurrentTab); }},
        {ID_READ_OPERATING, connected, [](CCfgView& v) { v.m_ops.ReadOperatingValues(); }},
        {ID_WRITE_ALL, connected, [](CCfgView& v) { v.m_ops.WriteAll(); }},
        {ID_WRITE_GROUP, connected, [](CCfgView& v) { v.m_ops.WriteGroup(v.m_nCurrentTab); }},
        {ID_FACTORY_SETTINGS, connected,
         [](CCfgView& v) {
             // The counter's address, baud rate and password change too: only on a "Да".
             if (v.m_services.ShowMessageBox(CDeviceOps::GetFactorySettingsQuestion(),
                                             EMsgIcon::Warning, {},
                                             EMsgButtons::YesNo) == EMsgAnswer::Yes)
                 v.m_ops.RestoreFactorySettings();
         }},
        {ID_SCAN_NET, [](const CCfgView& v) { return !v.m_ops.IsConnected(); },
         [](CCfgView& v) { v.OnScanNet(); }},
        {ID_DETECT_LINK, [](const CCfgView& v) { return !v.m_ops.IsConnected(); },
         [](CCfgView& v) { v.OnDetectLink(); }},
        {ID_LINE_SCAN, nullptr, [](CCfgView& v) { v.OnLineScan(); }},
        {ID_COMMISSION, nullptr, [](CCfgView& v) { v.OnCommission(); }},
        {ID_NET_SETTINGS, nullptr, [](CCfgView& v) { v.OnNetSettings(); }},
        {ID_TRAFFIC_MONITOR, nullptr,
         [](CCfgView& v) {
             // A window of its own, parented to the frame so that it closes with it.
             if (!v.m_pTraffic) {
                 // The monitor's settings live in monitor.ini inside the settings folder; an empty
                 // folder gives an empty path.
                 const std::string& strFolder = v.m_options.strSettingsFolder;
                 // Created on the first use and kept; later uses only show it and bring it to the
                 // front.
                 v.m_pTraffic = std::make_unique<CTrafficWindow>(
                     v.m_ops.GetProtocol(),
                     strFolder.empty() ? QString()
                                       : QString::fromStdString(strFolder + "/monitor.ini"),
                     v.window());
             }
             v.m_pTraffic->show();
             v.m_pTraffic->raise();
             v.m_pTraffic->activateWindow();
         }},
        {ID_PRINT, [](const CCfgView& v) { return !v.m_bPrinting; },
         [](CCfgView& v) { v.OnPrint(); }},
        {ID_SAVE_REPORT_PDF, [](const CCfgView& v) { return v.m_pPrint != nullptr; },
         [](CCfgView& v) {
             // Runs on the user interface thread, so the view waits until the PDF is written or
             // has failed.
             v.m_pPrint->SaveReportPdf(v.window(), v.m_doc, v.m_ops.IsConnected());
         }},
        {ID_POLL_CHART, [](const CCfgView& v) { return bool(v.m_options.chartFactory); },
         [](CCfgView& v) {
             // One window, kept while the view lives: closing it only hides it.
             if (!v.m_pChart)
                 v.m_pChart = v.m_options.chartFactory(v.m_ops.GetPollHistory(), &v);
             v.m_pChart->show();
             v.m_pChart->raise();
             v.m_pChart->activateWindow();
         }},
    };
    for (const tagCOMMAND& command : kCommands)
        if (command.nId == nCmd)
            return &command;
    return nullptr;
}

bool CCfgView::IsCommandEnabled(int nCmd) const {
    // While a connect is under way only what leaves the device and the
    // document alone: the others wait for it to end or be given up.
    if (m_ops.IsConnecting() || m_pWaitLoop)
        switch (nCmd) {
        case ID_APP_EXIT:
        case ID_APP_ABOUT:
        case ID_HELP_FINDER:
        case ID_TRAFFIC_MONITOR:
        case ID_POLL_CHART:
            break;
        default:
            return false;
        }
    // Commands without a table entry, such as the exit, about and help commands, are enabled
    // unless blocked above.
    const tagCOMMAND* pCommand = FindCommand(nCmd);
    return !pCommand || !pCommand->pfnEnabled || pCommand->pfnEnabled(*this);
}

bool CCfgView::OnCommand(int nCmd) {
    const tagCOMMAND* pCommand = FindCommand(nCmd);
    if (!pCommand)
        return false;
    // Returns true for every command in the table, even a disabled one, so that the command counts
    // as handled and is not passed on.
    if (IsCommandEnabled(nCmd))
        pCommand->pfnRun(*this);
    return true;
}

void CCfgView::OnNetSettings() {
    CDlgCustPort dlg(m_services, m_services.ModalParent());
    dlg.SetSettings(m_ops.GetPortSettings());
    // Network addresses used before follow the system's ports, the current one first.
    std::vector<std::string> used = m_netPortsUsed;
    // Taken before the dialog, so that a change of port can be detected afterwards.
    const std::string strCurrent = m_ops.GetPortSettings().strPort;
    // Example: used network ports [A, B] with current port C give [C, A, B] after the system's
    // ports; a name already in the list is not added twice.
    if (IsNetPortName(strCurrent))
        used.insert(used.begin(), strCurrent);
    QStringList ports;
    for (const std::string& name : GetPortNames())
        ports << QString::fromStdString(name);
    for (const std::string& name : used)
        if (!ports.contains(QString::fromStdString(name)))
            ports << QString::fromStdString(name);
    dlg.SetPortList(ports);
    if (m_services.ExecDialog(dlg) != QDialog::Accepted)
        return;
    PortSettings settings = m_ops.GetPortSettings();
    dlg.GetSettings(settings);
    if (IsNetPortName(settings.strPort)) {
        // Erase, then insert at the front: the chosen network address appears once, as the most
        // recent.
        std::erase(m_netPortsUsed, settings.strPort);
        m_netPortsUsed.insert(m_netPortsUsed.begin(), settings.strPort);
    }
    // A lost port's notice names that port: another one chosen, it no longer holds.
    if (settings.strPort != strCurrent)
        ClearNotice();
    m_ops.SetPortSettings(settings);
    // The workers keep running: the engine's lock keeps the set-up apart from their exchanges.
    m_ops.ApplyPortSettings();
}

void CCfgView::ShowNotice(const std::string& strText) {
    emit Notice(QString::fromStdString(strText));
}

void CCfgView::ClearNotice() {
    emit Notice(QString());
}

// Returns at once when fnDone already holds. A wait that is already running is never nested: it
// returns false, as it does after a shutdown. Otherwise the form is disabled and fnDone is checked
// every 10 ms inside a nested event loop.
bool CCfgView::WaitUntil(const std::string& strText, const std::function<bool()>& fnDone) {
    if (fnDone())
        return true;
    if (m_bShutDown || m_pWaitLoop)
        return false;
    m_bGiveUp = false;
    QEventLoop loop;
    m_pWaitLoop = &loop;
    m_pForm->setEnabled(false);
    emit ConnectProgress(QString::fromStdString(strText));
    emit CommandStateChanged();
    // The work never reaches into this loop: a connect given up may end long
    // after the loop is gone.
    QTimer poll;
    poll.setInterval(10);
    // The lambda reads loop by reference; the connection uses &loop as its context, so the timer
    // can call it only while the loop exists.
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (fnDone())
            loop.quit();
    });
    poll.start();
    loop.exec();
    m_pWaitLoop = nullptr;
    // After a shutdown during the wait, the form and the status signals are left alone.
    if (!m_bShutDown) {
        m_pForm->setEnabled(true);
        emit ConnectProgress(QString());
        emit CommandStateChanged();
    }
    // The loop also ends when the application quits: that gives up too.
    return !m_bGiveUp && fnDone();
}

// Acts only while a wait loop runs. m_bGiveUp makes WaitUntil return false, even when fnDone holds
// by then.
void CCfgView::GiveUpConnect() {
    if (!m_pWaitLoop)
        return;
    m_bGiveUp = true;
    m_pWaitLoop->quit();
}

void CCfgView::OnScanNet() {
    if (m_ops.IsConnected())
        return;
    // The workers are stopped so that the scan has the line to itself; the link monitor is started
    // again after the dialog.
    m_ops.StopWorkers();
    {
        CDlgScanNet dlg(m_ops, m_doc.nModel, m_services.ModalParent());
        m_services.ExecDialog(dlg);
        // Called while the dialog still exists, so that its scan has ended before the dialog is
        // destroyed.
        dlg.EnsureStopped();
    }
    m_ops.StartLinkMonitor();
}

void CCfgView::OnDetectLink() {
    if (m_ops.IsConnected())
        return;
    m_ops.StopWorkers();
    {
        CDlgDetect dlg(m_ops, m_services.ModalParent());
        m_services.ExecDialog(dlg);
    }
    m_ops.StartLinkMonitor();
}

void CCfgView::OnLineScan() {
    // Read before StopWorkers, which may end the polling.
    const bool bWasPolling = m_ops.IsPolling();
    m_ops.StopWorkers();
    bool bConnected = false;
    {
        CDlgLineScan dlg(m_ops, m_services.ModalParent());
        m_services.ExecDialog(dlg);
        bConnected = dlg.IsConnected();
    }
    // The scan set the port up afresh: the counter of the port settings is
    // looked for again, unless "Подключиться" just connected to one.
    if (!bConnected)
        m_ops.ProbeDevice();
    ResumeAfterLineDialog(bWasPolling, bConnected);
    m_ops.StartLinkMonitor();
}

void CCfgView::OnCommission() {
    const bool bWasPolling = m_ops.IsPolling();
    m_ops.StopWorkers();
    // The form is kept across calls, so the dialog opens again with the last entries.
    if (!m_pCommission)
        m_pCommission = std::make_shared<tagCOMMISSION_FORM>();
    bool bRan = false;
    {
        CDlgCommission dlg(m_ops, m_options.portFactory, *m_pCommission, m_services.ModalParent());
        m_services.ExecDialog(dlg);
        // Any record means at least one run used the line.
        bRan = !dlg.GetRecords().empty();
    }
    // The runs had the line to themselves: the port is set up again as it was.
    if (bRan)
        m_ops.ApplyPortSettings();
    ResumeAfterLineDialog(bWasPolling, false);
    m_ops.StartLinkMonitor();
}

void CCfgView::ResumeAfterLineDialog(bool bWasPolling, bool bOtherCounter) {
    // The check boxes are left as they are when nothing was being polled or the counter is gone.
    if (!bWasPolling || !m_ops.IsConnected())
        return; // a lost counter unticks both as always
    if (bOtherCounter) {
        // The log and the chart are of one counter: another one starts neither.
        const bool bWasLogging = m_ops.IsLogging();
        m_ops.StopLogging();
        SetLoggingCheck(false);
        // One text for polling alone, another when logging was stopped as well.
        m_services.ShowMessageBox(bWasLogging ? "Подключен другой счетчик: опрос и регистрация "
                                                "остановлены.\nВключите их снова для этого "
                                                "счетчика."
                                              : "Подключен другой счетчик: опрос остановлен.\n"
                                                "Включите его снова для этого счетчика.",
                                  EMsgIcon::Information, {}, EMsgButtons::Ok);
        return;
    }
    // What ran before the dialog runs after it: polling, and the log it feeds.
    SetPollingCheck(true);
    m_ops.SetPolling(true);
}

void CCfgView::OnPrint() {
    if (m_bPrinting || !m_pPrint)
        return;
    if (m_pPrint->StartPrint(window(), m_doc, m_ops.IsConnected(), m_sink)) {
        // Set only when the worker started; OnPrintDone clears it when the PrintDone notification
        // arrives.
        m_bPrinting = true;
        emit CommandStateChanged();
    }
}

void CCfgView::OnPrintDone() {
    if (m_pPrint)
        m_pPrint->OnPrintDone();
    m_bPrinting = false;
    emit CommandStateChanged();
}

bool CCfgView::event(QEvent* pEvent) {
    if (pEvent->type() == CNotifyEvent::EventType()) {
        const auto* pNotify = static_cast<CNotifyEvent*>(pEvent);
        // After a shutdown, notifications are swallowed, so no worker result reaches a view that
        // is closing.
        if (m_bShutDown)
            return true;
        switch (pNotify->What()) {
        case ENotify::PrintDone:
            OnPrintDone();
            break;
        case ENotify::TakePageValues:
            TakeAll();
            break;
        default:
            // Every other notification is handed to m_ops with its parameter.
            m_ops.OnNotify(pNotify->What(), pNotify->Param());
            break;
        }
        return true;
    }
    return QScrollArea::event(pEvent);
}

void CCfgView::UpdateConnectionControls(bool bConnected, const std::string& strDevice,
                                        const std::string& strVersion) {
    for (QWidget* p : {static_cast<QWidget*>(m_pPoll), static_cast<QWidget*>(m_pLog),
                       static_cast<QWidget*>(m_pReset)})
        p->setEnabled(bConnected);
    if (!bConnected) {
        // A lost connection unticks both boxes without calling their handlers.
        SetPollingCheck(false);
        SetLoggingCheck(false);
    }
    for (auto& pPage : m_pages) {
        if (!pPage)
            continue;
        pPage->EnableDeviceButtons(bConnected);
        if (!bConnected)
            pPage->RefreshColours();
    }
    // repaint() paints the tabs at once, rather than waiting for the event loop.
    if (!bConnected)
        m_pTab->repaint();
    emit ConnectionChanged(bConnected, QString::fromStdString(strDevice),
                           QString::fromStdString(strVersion));
    emit CommandStateChanged();
}

void CCfgView::SetPollingCheck(bool bTicked) {
    const QSignalBlocker block(m_pPoll);
    m_pPoll->setChecked(bTicked);
}

void CCfgView::SetLoggingCheck(bool bTicked) {
    const QSignalBlocker block(m_pLog);
    m_pLog->setChecked(bTicked);
}

void CCfgView::ShowOperatingValues(const tagOPERATING_TEXTS& texts) {
    // An id whose control is not a QLabel is skipped.
    auto set = [this](int nId, const std::string& strText) {
        if (auto* p = qobject_cast<QLabel*>(Control(nId)))
            p->setText(QString::fromStdString(strText));
    };
    set(IDC_CTR, texts.strPulses);
    set(IDC_CEU, texts.strCounter);
    set(IDC_RSTI, texts.strResetIn);
    set(IDC_LOCI, texts.strLockIn);
    SetBackground(Control(IDC_RSTI), texts.crResetIn);
    SetBackground(Control(IDC_LOCI), texts.crLockIn);
    set(IDC_OST1, texts.strOut1);
    set(IDC_OST2, texts.strOut2);
    SetBackground(Control(IDC_OST1), texts.crOut1);
    SetBackground(Control(IDC_OST2), texts.crOut2);
    set(IDC_CUR, texts.strMode);
    set(IDC_STST, texts.strStartStop);
}

// ExchangeAll(false) fills each page's fields from the document; TakeAll passes true to read the
// fields into the document.
void CCfgView::ShowAll() {
    for (auto& pPage : m_pages)
        if (pPage)
            pPage->ExchangeAll(false);
}

void CCfgView::ShowPage(int nTab) {
    if (CSettingsPage* pPage = GetPage(nTab))
        pPage->ExchangeAll(false);
}

void CCfgView::TakeAll() {
    for (auto& pPage : m_pages)
        if (pPage)
            pPage->ExchangeAll(true);
}

// Stops at the first page that refuses its edited field; later pages are not asked.
bool CCfgView::TakeEditedField() {
    for (auto& pPage : m_pages)
        if (pPage && !pPage->TakeEditedField())
            return false;
    return true;
}

// Runs once; later calls return at once. Giving up the connect first ends a nested wait loop. The
// clock and the workers stop before logging ends, and the port settings are saved last.
void CCfgView::Shutdown() {
    if (m_bShutDown)
        return;
    m_bShutDown = true;
    GiveUpConnect();
    m_clock.stop();
    m_ops.StopWorkers();
    m_ops.StopLogging();
    SaveLastSettings(m_options.strSettingsFolder, m_ops.GetPortSettings());
}
