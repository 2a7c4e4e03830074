#include "device/DeviceOps.h"

#include <chrono>
#include <cstring>
#include <mutex>

#include "model/TextCodec.h"

using namespace std::chrono;

CDeviceOps::CDeviceOps(const tagDEVICE_UI& ui) : m_ui(ui), m_uiThread(std::this_thread::get_id()) {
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

void CDeviceOps::Post(INotifySink* pSink, unsigned nMessage, intptr_t nParam) {
    if (pSink)
        pSink->PostNotify(nMessage, nParam);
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
    std::lock_guard lock(m_proto.Mutex());
    m_pDoc->GetRow(nRow).byState = byState;
}

uint16_t CDeviceOps::ReadCurLocked() {
    std::lock_guard lock(m_proto.Mutex());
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
    if (!m_pDoc)
        return false;
    // The counter may still talk with the link settings of the configuration.
    PortSettings ps = GetPortSettings();
    ps.wBaudIndex = m_pDoc->v.bPS;
    ps.wDataBits = m_pDoc->v.Len;
    ps.wStopBits = m_pDoc->v.Sbit;
    ps.wParity = m_pDoc->v.PrtY;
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

uint8_t CDeviceOps::SetupPortFrom(const PortSettings& ps, int nProtocol) {
    const uint8_t byParity = ps.wParity == 1 ? 2 : ps.wParity == 2 ? 1 : 0; // engine: 1 odd, 2 even
    const uint8_t byStopBits = ps.wStopBits == 1 ? 2 : 0;
    const uint8_t byDataBits = ps.wDataBits == 0 ? 7 : 8;
    m_proto.SetNetWait(ps.wNetWait);
    return m_proto.SetupPort(ps.strPort, nProtocol, BaudFromIndex(ps.wBaudIndex), byDataBits,
                             byParity, byStopBits);
}

bool CDeviceOps::ApplyPortSettings() {
    m_strPortError.clear();
    const uint8_t rc = SetupPortFrom(GetPortSettings(), m_nProtocol);
    m_proto.SetAddressLength(m_wAddrLen != 0);
    if (!m_strPortError.empty()) {
        const std::string strText = std::move(m_strPortError);
        m_strPortError.clear();
        Message(strText, EMsgIcon::Error);
    }
    if (rc != RC_OK) {
        m_bConnected = false;
        UpdateConnectionControls();
        return false;
    }
    return ProbeDevice();
}

bool CDeviceOps::ProbeDevice() {
    bool bFound = false;
    if (m_pDoc) {
        const uint16_t wAddr = m_wAddress;
        std::lock_guard lock(m_proto.Mutex());
        const uint8_t rc = m_proto.ReadByValue(&m_pDoc->v.dev, wAddr);
        if (rc == RC_PORT)
            m_bPortLost = true;
        if (rc == RC_OK && IsDeviceName()) {
            // Only shown: a version that did not come stays empty on the screen.
            (void)m_proto.ReadByValue(&m_pDoc->v.ver, wAddr);
            bFound = true;
        }
    }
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
    std::lock_guard lock(m_proto.Mutex());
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
            {
                std::lock_guard lock(m_proto.Mutex());
                // Stopped while waiting for the line: no transaction of ours to wait for.
                if (m_evMonitorStop.Wait(milliseconds(0)))
                    return;
                rc = m_proto.ReadByValue(&m_pDoc->v.dev, m_wAddress);
                bPresent = rc == RC_OK && IsDeviceName();
            }
            if (!bPresent) {
                if (m_bConnected)
                    Post(m_ui.pNotify, WM_LINK_CHANGED, 0);
                // A failed reopen is tried again on the next round.
                if (rc == RC_PORT)
                    (void)m_proto.Reopen();
            } else if (!m_bConnected) {
                Post(m_ui.pNotify, WM_LINK_CHANGED, 1);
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

bool CDeviceOps::OnNotify(unsigned nMessage, intptr_t /*nParam*/) {
    switch (nMessage) {
    case WM_POLL_VALUES:
        OnPollValues();
        return true;
    case WM_POLL_FAILED:
        OnPollFailed();
        return true;
    case WM_LINK_CHANGED:
        OnLinkChanged();
        return true; // the parameter only says why
    case WM_TAKE_PAGE_VALUES:
        if (m_ui.pPages)
            m_ui.pPages->TakeAll();
        return true;
    default:
        return false;
    }
}
