/*
 * Scans device addresses to find a counter. BeginSearch stops the workers, saves the current
 * address and address length, and starts again at 8-bit address 1. StartSearch runs SearchWorker
 * on its own thread. The worker posts ScanProgress for each address and ends with a single
 * ScanDone carrying the result. OnScanDone joins the worker and passes the result to FinishSearch,
 * which restores the saved address unless a device was found. m_wAddress and m_wAddrLen are
 * written by the worker and read by the progress getters.
 */
#include <mutex>

#include "device/DeviceOps.h"

std::string CDeviceOps::GetSearchTitle(int nModel) {
    switch (nModel) {
    case 0:
        return "Поиск устройства РН52...";
    case 1:
        return "Поиск устройства РН62...";
    default:
        return "Поиск устройства...";
    }
}

void CDeviceOps::BeginSearch() {
    StopWorkers();
    // The result starts as cancelled, so a search that ends before any ScanDone reports a
    // cancellation.
    m_nSearchResult = kScanCancelled;
    m_wSavedAddrLen = m_wAddrLen;
    m_wSavedAddress = m_wAddress;
    m_wAddrLen = 0;
    m_proto.SetAddressLength(false);
    m_wAddress = 1;
}

void CDeviceOps::StartSearch(INotifySink& dialogSink) {
    if (m_search.joinable())
        return; // "Начать поиск" is pressed once
    m_nSearchResult = kScanCancelled;
    m_evSearchStop.Reset();
    m_search = std::thread(&CDeviceOps::SearchWorker, this, &dialogSink);
}

void CDeviceOps::JoinSearch() {
    if (m_search.joinable())
        m_search.join();
}

void CDeviceOps::CancelSearch() {
    // Setting the event ends the worker's pause between probes at once; the join then waits for at
    // most the probe in progress.
    m_evSearchStop.Set();
    JoinSearch();
}

void CDeviceOps::RestoreSearchAddress() {
    m_wAddrLen = m_wSavedAddrLen;
    m_proto.SetAddressLength(m_wSavedAddrLen != 0);
    m_wAddress = m_wSavedAddress;
}

void CDeviceOps::FinishSearch(int nResult) {
    // A found device keeps the scanned address and length; every other outcome restores the saved
    // ones.
    if (nResult == kScanFound) {
        Message(GetSearchFoundText(), EMsgIcon::Information);
        return;
    }
    if (nResult == kScanCancelled)
        Message("Поиск устройства отменен.", EMsgIcon::Information);
    else if (nResult == kScanPortError)
        Message("Ошибка порта! Сканирование прервано.\nВыполните настроку сети.",
                EMsgIcon::Warning);
    else
        Message(
            "Устройство не обнаружено.\nУстройство не подключено или не совпадают настройки сети.",
            EMsgIcon::Warning);
    RestoreSearchAddress();
}

void CDeviceOps::OnScanDone(int nResult) {
    m_nSearchResult = nResult;
    JoinSearch(); // it posted this as its last act
    FinishSearch(nResult);
}

std::string CDeviceOps::GetSearchFoundText() const {
    static const char* const kProtocols[] = {"ModBus RTU", "ModBus ASCII", "Вирс"};
    const int nProtocol = m_nProtocol;
    // A protocol index outside 0..2 shows "?" instead of reading past the three names.
    const char* szProtocol = nProtocol >= 0 && nProtocol < 3 ? kProtocols[nProtocol] : "?";
    return "Устройство обнаружено.\nАдрес: " + std::to_string(m_wAddress) + ", длина адреса " +
           std::to_string(m_wAddrLen != 0 ? 11 : 8) + " бит, протокол " + szProtocol + ".";
}

std::string CDeviceOps::GetScanProgressText() const {
    return "Длина адреса: " + std::to_string(m_wAddrLen != 0 ? 11 : 8) +
           " бит   Aдрес: " + std::to_string(m_wAddress);
}

int CDeviceOps::GetScanProgressPos() const {
    const int nAddress = m_wAddress;
    // The position runs 1..254 in the 8-bit phase and continues from 256 in the 11-bit phase; for
    // example, 11-bit address 10 gives 265.
    return m_wAddrLen != 0 ? 255 + nAddress : nAddress;
}

void CDeviceOps::SearchWorker(INotifySink* pSink) {
    // One probe: kScanFound, kScanPortError, or -1 to go on.
    auto probe = [this](uint16_t wAddr) {
        if (!m_pDoc)
            return -1;
        CProtocol::CSession session(m_proto);
        // The read goes into the document's dev field inside the session, and IsDeviceName then
        // judges what was read.
        const uint8_t rc = m_proto.ReadByValue(&m_pDoc->v.dev, wAddr);
        if (rc == RC_OK && IsDeviceName())
            return kScanFound;
        return rc == RC_PORT ? kScanPortError : -1;
    };

    // The 8-bit addresses in the protocol chosen, then the 11-bit ones, which
    // only Вирс has; those are probed only while the document is a РН52's.
    // No counter takes 255 (Вирс's group address) in either.
    struct tagPHASE {
        bool b11Bit;
        uint16_t wLast;
        bool bOnlyRn52;
    };
    // The 8-bit phase stops at 254 and the 11-bit phase at 2046.
    static constexpr tagPHASE kPhases[] = {{false, 254, false}, {true, 2046, true}};
    m_wAddress = 1;
    for (const tagPHASE& phase : kPhases) {
        m_wAddrLen = phase.b11Bit ? 1 : 0;
        m_proto.SetAddressLength(phase.b11Bit);
        // m_nProtocol is switched to Вирс before the port is set up; if the setup fails, the scan
        // ends as not found, not as a port error.
        if (phase.b11Bit && m_nProtocol != kProtocolVirs) {
            m_nProtocol = kProtocolVirs;
            if (SetupPortFrom(GetPortSettings(), kProtocolVirs) != RC_OK) {
                Post(pSink, ENotify::ScanDone, kScanNotFound);
                return;
            }
            // The 11-bit address length is set again after the port setup, so the probes that
            // follow use it.
            m_proto.SetAddressLength(true);
        }
        for (uint16_t wAddr = 1; wAddr <= phase.wLast; ++wAddr) {
            m_wAddress = wAddr;
            Post(pSink, ENotify::ScanProgress, 0);
            // Address 255 still posts progress and waits out the pause, but it is never probed.
            if (wAddr != 255 && (!phase.bOnlyRn52 || m_nModel == 0)) {
                const int nResult = probe(wAddr);
                if (nResult >= 0) {
                    Post(pSink, ENotify::ScanDone, nResult);
                    return;
                }
            }
            // The pause between probes ends at once when the search is stopped.
            if (m_evSearchStop.Wait(std::chrono::milliseconds(m_nProbeGapMs.load())))
                return;
        }
    }
    // Reached only after every address in both phases was passed without a result.
    Post(pSink, ENotify::ScanDone, kScanNotFound);
}
