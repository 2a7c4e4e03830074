#include "device/DeviceOps.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>

#include "device/PortConnector.h"
#include "link/SystemPort.h"
#include "model/NetAddress.h"
#include "model/TextCodec.h"

using namespace std::chrono;

namespace {
// What the window may wait without anyone noticing; whatever takes longer
// waits with the window answering.
constexpr milliseconds kNoticeableWait{20};
} // namespace

// A port made ahead for one thread's next call of the port factory.
struct tagHANDOVER {
    std::mutex mutex;
    bool bSet = false;
    std::thread::id thread;
    std::string strName;
    std::unique_ptr<IPort> pPort;
    std::string strReason;
};

CDeviceOps::CDeviceOps(const tagDEVICE_UI& ui)
    : m_ui(ui), m_pHandOver(std::make_shared<tagHANDOVER>()),
      m_uiThread(std::this_thread::get_id()) {
    m_wAddress = m_line.wAddress;
    m_wAddrLen = m_line.wAddrLen;
    m_nProtocol = m_line.nProtocol;
    // A port that cannot be opened is reported by the engine inside SetupPort,
    // with its lock held; collect the text and show it once SetupPort returned.
    // Reports from a worker (the search's port set-up) are not shown: workers
    // never touch the screen, and the search reports its own outcome.
    m_proto.SetErrorReport([this](const std::string& strText) {
        if (std::this_thread::get_id() != m_uiThread)
            return;
        if (!m_strPortError.empty())
            m_strPortError += "\n";
        m_strPortError += strText;
    });
}

CDeviceOps::~CDeviceOps() {
    m_evSearchStop.Set();
    if (m_search.joinable())
        m_search.join();
    StopAll(false);
    StopLogging();
    m_proto.SetErrorReport({});
}

// ---- Interface helpers ------------------------------------------------------

EMsgAnswer CDeviceOps::Message(const std::string& strText, EMsgIcon eIcon,
                               const std::string& strCaption) {
    if (!m_ui.pMessages)
        return EMsgAnswer::Ok;
    return m_ui.pMessages->ShowMessageBox(strText, eIcon, strCaption, EMsgButtons::Ok);
}

void CDeviceOps::Post(INotifySink* pSink, ENotify eWhat, intptr_t nParam) {
    if (pSink)
        pSink->PostNotify(eWhat, nParam);
}

bool CDeviceOps::ProgressOpen() {
    // A nested operation (one already inside a progress window) goes without.
    if (!m_ui.pProgress || m_bProgressOpen)
        return false;
    m_bProgressOpen = m_ui.pProgress->Open();
    return m_bProgressOpen;
}

void CDeviceOps::ProgressClose() {
    if (m_bProgressOpen && m_ui.pProgress)
        m_ui.pProgress->Close();
    m_bProgressOpen = false;
}

std::string CDeviceOps::RowName(int nRow) const {
    if (!m_pDoc || nRow < 0 || nRow >= m_pDoc->GetRowCount())
        return {};
    const tagST_DATA_PROT& row = m_pDoc->GetRow(nRow);
    return Cp1251ToUtf8(std::string_view(row.szName, strnlen(row.szName, 8)));
}

void CDeviceOps::SetRowState(int nRow, uint8_t byState) {
    // Rows 25..36 are also written by the poll worker and the link monitor.
    CProtocol::CSession session(m_proto);
    m_pDoc->GetRow(nRow).byState = byState;
}

uint8_t CDeviceOps::Retried(const std::function<uint8_t()>& fnExchange) {
    uint8_t rc = fnExchange();
    for (unsigned i = 0; i < m_nAnswerRetries && IsNoUsableAnswer(rc); ++i)
        rc = fnExchange();
    return rc;
}

uint16_t CDeviceOps::ReadCurLocked() {
    CProtocol::CSession session(m_proto);
    return m_pDoc->v.Cur;
}

bool CDeviceOps::IsDeviceName() const {
    return m_pDoc->GetValueTextByValue(&m_pDoc->v.dev) == kDeviceName;
}

// ---- Document and initialisation ---------------------------------------------

void CDeviceOps::SetDocument(CParametersRN52& params, int& nModel) {
    m_pDoc = &params;
    m_pModel = &nModel;
    m_nModel = nModel;
    m_proto.SetParameters(&params);
}

void CDeviceOps::BeginInitialUpdate(CParametersRN52& params, int& nModel) {
    StopWorkers();
    SetDocument(params, nModel);
    m_dwPollPeriod = kPollPeriods[0].dwMs;
}

bool CDeviceOps::ConnectAtStart() {
    if (ApplyPortSettings())
        return true;
    if (!m_pDoc || m_bGaveUp)
        return false;
    // The counter may still talk with the link settings of the configuration.
    PortSettings ps = GetPortSettings();
    SetLineCodes(ps, CounterLineCodes(m_pDoc->v));
    ps.wAddress = m_pDoc->v.Addr;
    ps.wAddrLen = m_pDoc->v.ALen;
    SetPortSettings(ps);
    return ApplyPortSettings();
}

void CDeviceOps::FinishInitialUpdate() {
    if (IsConnected())
        ReadOperatingValues();
    ShowOperatingValues();
    StartLinkMonitor();
}

// ---- Port settings and connection --------------------------------------------

PortSettings CDeviceOps::GetPortSettings() const {
    PortSettings ps = m_line;
    ps.wAddress = m_wAddress;
    ps.wAddrLen = m_wAddrLen;
    ps.nProtocol = m_nProtocol;
    return ps;
}

void CDeviceOps::SetPortSettings(const PortSettings& settings) {
    // The rest of the record is read by the search worker only, which never
    // runs while this thread changes it (the search dialog is modal).
    m_line = settings;
    m_wAddress = settings.wAddress;
    m_wAddrLen = settings.wAddrLen;
    m_nProtocol = settings.nProtocol;
}

void CDeviceOps::SetPortFactory(PortFactory factory) {
    std::lock_guard lock(m_setupMutex); // the link monitor copies it
    m_factory = factory ? std::move(factory) : PortFactory(OpenSystemPort);
    m_proto.SetPortFactory([pHandOver = m_pHandOver, next = m_factory](const std::string& strName,
                                                                       std::string& strReason) {
        {
            std::lock_guard lock(pHandOver->mutex);
            if (pHandOver->bSet && pHandOver->thread == std::this_thread::get_id()) {
                pHandOver->bSet = false;
                strReason = pHandOver->strReason;
                if (pHandOver->strName == strName)
                    return std::move(pHandOver->pPort);
                return std::unique_ptr<IPort>();
            }
        }
        return next(strName, strReason);
    });
}

void CDeviceOps::HandOver(const std::string& strName, std::unique_ptr<IPort> pPort,
                          const std::string& strReason) {
    std::lock_guard lock(m_pHandOver->mutex);
    m_pHandOver->bSet = true;
    m_pHandOver->thread = std::this_thread::get_id();
    m_pHandOver->strName = strName;
    m_pHandOver->pPort = std::move(pPort);
    m_pHandOver->strReason = strReason;
}

void CDeviceOps::TakeBackHandOver() {
    std::unique_ptr<IPort> pUnused;
    std::lock_guard lock(m_pHandOver->mutex);
    m_pHandOver->bSet = false;
    pUnused = std::move(m_pHandOver->pPort);
}

tagLINE_SETTINGS CDeviceOps::LineFrom(const PortSettings& ps, int nProtocol) {
    return CProtocol::GetLineSettings(nProtocol, GetLine(ps));
}

uint8_t CDeviceOps::SetupPortFrom(const PortSettings& ps, int nProtocol) {
    m_proto.SetNetWait(ps.wNetWait);
    return m_proto.SetupPort(ps.strPort, nProtocol, GetLine(ps));
}

namespace {
bool SameCounter(const PortSettings& a, const PortSettings& b) {
    return a.strPort == b.strPort && a.nProtocol == b.nProtocol && a.wAddress == b.wAddress &&
           a.wAddrLen == b.wAddrLen && GetLineCodes(a) == GetLineCodes(b);
}
} // namespace

bool CDeviceOps::ApplyPortSettings() {
    const PortSettings ps = GetPortSettings();
    const int nProtocol = m_nProtocol;
    // Another counter: what the panel shows was read from the one before.
    // Nor is the rate between its last poll and the next one's.
    if (m_appliedCounter && !SameCounter(*m_appliedCounter, ps)) {
        ++m_nCounterGen;
        m_history.BeginRun();
        ShowOperatingValues();
    }
    m_appliedCounter = ps;
    {
        std::lock_guard lock(m_setupMutex);
        ++m_nSetupGen;
        m_strTarget = ps.strPort;
        m_lineTarget = LineFrom(ps, nProtocol);
        m_bSettingUp = true;
    }
    struct tagSETTING_UP {
        CDeviceOps& ops;
        ~tagSETTING_UP() {
            std::lock_guard lock(ops.m_setupMutex);
            ops.m_bSettingUp = false;
        }
    } settingUp{*this};
    m_bGaveUp = false;
    m_bConnecting = true;
    // A network server may take seconds to answer a connect, and its name as
    // long as the resolver likes: the port is made ahead, off this thread.
    const bool bAhead = m_ui.pWait && m_factory && IsNetPortName(ps.strPort);
    std::unique_ptr<IPort> pAhead;
    std::string strReason;
    if (bAhead) {
        CPortConnector connector(m_factory, ps.strPort, LineFrom(ps, nProtocol));
        if (connector.WaitFor(kNoticeableWait) ||
            m_ui.pWait->WaitUntil("Подключение к " + ps.strPort + "...",
                                  [&connector] { return connector.IsDone(); }))
            pAhead = connector.TakePort(strReason);
        else
            m_bGaveUp = true;
    }
    m_strPortError.clear();
    uint8_t rc;
    {
        // Given up, the engine still aims at the choice (the link monitor tries
        // it again), without a box for what the user called off.
        std::lock_guard lock(m_setupMutex);
        if (bAhead)
            HandOver(ps.strPort, std::move(pAhead), m_bGaveUp ? "given up" : strReason);
        rc = SetupPortFrom(ps, nProtocol);
        if (bAhead)
            TakeBackHandOver();
    }
    m_proto.SetAddressLength(m_wAddrLen != 0);
    if (m_bGaveUp)
        m_strPortError.clear();
    if (!m_strPortError.empty()) {
        const std::string strText = std::move(m_strPortError);
        m_strPortError.clear();
        Message(strText, EMsgIcon::Error);
    }
    if (rc != RC_OK || m_bGaveUp) {
        m_bConnecting = false;
        m_bConnected = false;
        UpdateConnectionControls();
        return false;
    }
    bool bFound = false;
    if (m_ui.pWait) {
        // A silent network server keeps the first request for its whole reply window.
        std::future<bool> probe = std::async(std::launch::async, [this] { return ReadIdentity(); });
        if (probe.wait_for(kNoticeableWait) != std::future_status::ready &&
            !m_ui.pWait->WaitUntil("Подключение к " + ps.strPort + "...", [&probe] {
                return probe.wait_for(seconds(0)) == std::future_status::ready;
            }))
            m_bGaveUp = true;
        bFound = probe.get(); // one exchange or two, each within its deadline
    } else {
        bFound = ReadIdentity();
    }
    m_bConnecting = false;
    return FinishProbe(bFound);
}

void CDeviceOps::OnLinkChanged(bool bPresent) {
    // No exchange here: the window never waits on the line. A port set up since
    // the monitor looked, or being set up now, has an answer of its own.
    uint64_t nGen;
    {
        std::lock_guard lock(m_setupMutex);
        nGen = m_nSetupGen;
    }
    if (!m_bConnecting && m_nLinkGen == nGen)
        FinishProbe(bPresent);
}

bool CDeviceOps::ReadIdentity() {
    if (!m_pDoc)
        return false;
    const uint16_t wAddr = m_wAddress;
    CProtocol::CSession session(m_proto);
    const uint8_t rc = Retried([&] { return m_proto.ReadByValue(&m_pDoc->v.dev, wAddr); });
    if (rc == RC_PORT)
        m_bPortLost = true;
    if (rc != RC_OK || !IsDeviceName())
        return false;
    // Only shown: a version that did not come stays empty, never the one of
    // the counter before or of the file opened.
    std::fill(std::begin(m_pDoc->v.ver), std::end(m_pDoc->v.ver), '\0');
    (void)Retried([&] { return m_proto.ReadByValue(&m_pDoc->v.ver, wAddr); });
    return true;
}

bool CDeviceOps::ProbeDevice() {
    return FinishProbe(ReadIdentity());
}

bool CDeviceOps::FinishProbe(bool bFound) {
    m_bConnected = bFound;
    if (bFound) {
        *m_pModel = 0;
        m_nModel = 0;
    }
    UpdateConnectionControls();
    return bFound;
}

void CDeviceOps::GetIdentityTexts(std::string& strDevice, std::string& strVersion) {
    strDevice.clear();
    strVersion.clear();
    if (!m_pDoc)
        return;
    CProtocol::CSession session(m_proto);
    strDevice = m_pDoc->GetValueText(ROW_DEV);
    strVersion = m_pDoc->GetValueText(ROW_VER);
}

void CDeviceOps::UpdateConnectionControls() {
    const bool bConnected = m_bConnected;
    std::string strDevice, strVersion;
    // Polling stopped here, before its worker ran into the lost device itself,
    // is reported as if it had: whichever thread notices first, one warning.
    bool bTellPollStopped = false;
    bool bResume = false;
    if (bConnected) {
        GetIdentityTexts(strDevice, strVersion);
        bResume = m_bResumePolling && !m_bPolling;
        ClearPortLost(); // the port is back and the device answers
    } else {
        const bool bWasPolling = m_bPolling;
        StopPolling();
        bTellPollStopped = bWasPolling && !m_bPollFailPosted;
        StopLogging();
        if (m_pDoc)
            for (int i = ROW_LEN; i <= ROW_PASS; ++i) // bPS keeps its state
                m_pDoc->GetRow(i).byState = kStateNone;
    }
    if (m_ui.pControls) {
        if (!bConnected) {
            m_ui.pControls->SetPollingCheck(false);
            m_ui.pControls->SetLoggingCheck(false);
        }
        m_ui.pControls->UpdateConnectionControls(bConnected, strDevice, strVersion);
    }
    if (bTellPollStopped && m_bPortLost)
        TellPortLost();
    else if (bTellPollStopped)
        ShowPollStopped();
    if (bResume) {
        SetPolling(true);
        if (m_ui.pControls)
            m_ui.pControls->SetPollingCheck(true);
    }
}

// ---- Workers ------------------------------------------------------------------

void CDeviceOps::StartLinkMonitor() {
    StopLinkMonitor();
    m_evMonitorStop.Reset();
    m_monitor = std::thread(&CDeviceOps::LinkMonitor, this);
}

void CDeviceOps::StopLinkMonitor() {
    m_evMonitorStop.Set();
    if (m_monitor.joinable())
        m_monitor.join();
}

void CDeviceOps::StopPolling() {
    m_evPollStop.Set();
    if (m_poll.joinable())
        m_poll.join();
    m_bPolling = false;
}

void CDeviceOps::StopAll(bool bDisplay) {
    // Both told at once: neither then starts another transaction while the
    // other is being joined.
    m_evPollStop.Set();
    m_evMonitorStop.Set();
    StopPolling();
    if (bDisplay && m_ui.pControls)
        m_ui.pControls->SetPollingCheck(false);
    StopLinkMonitor();
    if (m_fnStopPrint && bDisplay)
        m_fnStopPrint();
}

void CDeviceOps::StopWorkers() {
    StopAll(true);
}

void CDeviceOps::LinkMonitor() {
    if (m_evMonitorStop.Wait(milliseconds(0)))
        return;
    for (;;) {
        const auto t0 = steady_clock::now();
        if (m_nModel == 0 && m_pDoc) {
            uint8_t rc;
            bool bPresent;
            uint64_t nGen;
            {
                std::lock_guard lock(m_setupMutex);
                nGen = m_nSetupGen;
            }
            {
                CProtocol::CSession session(m_proto);
                // Stopped while waiting for the line: no transaction of ours to wait for.
                if (m_evMonitorStop.Wait(milliseconds(0)))
                    return;
                rc = m_proto.ReadByValue(&m_pDoc->v.dev, m_wAddress);
                bPresent = rc == RC_OK && IsDeviceName();
            }
            // The window takes what is posted as it stands, so the monitor does
            // the looking: a second one before a device counts as gone (one lost
            // answer is no lost device), the version before it counts as back.
            if (!bPresent) {
                if (m_bConnected && !ReadIdentity()) {
                    m_nLinkGen = nGen;
                    Post(m_ui.pNotify, ENotify::LinkChanged, 0);
                }
                // A failed reopen is tried again on the next round.
                if (rc == RC_PORT &&
                    ReopenLostPort([this] { return m_evMonitorStop.Wait(milliseconds(0)); }))
                    return;
            } else if (!m_bConnected && ReadIdentity()) {
                m_nLinkGen = nGen;
                Post(m_ui.pNotify, ENotify::LinkChanged, 1);
            }
        }
        const double dElapsed = duration<double, std::milli>(steady_clock::now() - t0).count();
        if (dElapsed < 1000.0 &&
            m_evMonitorStop.Wait(milliseconds(1002 - static_cast<long>(dElapsed))))
            return;
        if (m_evMonitorStop.Wait(milliseconds(0)))
            return;
    }
}

bool CDeviceOps::ReopenLostPort(const std::function<bool()>& fnStop) {
    PortFactory factory;
    std::string strName;
    tagLINE_SETTINGS line;
    uint64_t nGen = 0;
    {
        std::lock_guard lock(m_setupMutex);
        if (m_bSettingUp)
            return false; // tried again on the next round if still needed
        factory = m_factory;
        strName = m_strTarget;
        line = m_lineTarget;
        nGen = m_nSetupGen;
    }
    // A serial line opens at once, or fails at once.
    if (!factory || !IsNetPortName(strName)) {
        (void)m_proto.Reopen();
        return false;
    }
    CPortConnector connector(factory, strName, line);
    while (!connector.WaitFor(milliseconds(20)))
        if (fnStop())
            return true;
    std::string strReason;
    std::unique_ptr<IPort> pPort = connector.TakePort(strReason);
    std::lock_guard lock(m_setupMutex);
    // The port was set up again while this one connected: that choice stands.
    if (nGen != m_nSetupGen || !pPort)
        return false;
    HandOver(strName, std::move(pPort), strReason);
    (void)m_proto.Reopen();
    TakeBackHandOver();
    return false;
}

bool CDeviceOps::OnNotify(ENotify eWhat, intptr_t nParam) {
    switch (eWhat) {
    case ENotify::PollValues:
        OnPollValues();
        return true;
    case ENotify::PollFailed:
        OnPollFailed();
        return true;
    case ENotify::LinkChanged:
        OnLinkChanged(nParam != 0);
        return true;
    case ENotify::TakePageValues:
        if (m_ui.pPages)
            m_ui.pPages->TakeAll();
        return true;
    default:
        return false;
    }
}
