/*
 * Runs a CLineScan on its own thread and shares its progress and found list with the caller's
 * thread. Start resets the shared state and spawns Worker, whose callbacks copy each step and
 * counter under m_mutex and post notifications to the sink. Cancel raises m_bStop and joins;
 * OnDone joins after LineScanDone. m_eWorkerResult passes the worker's outcome across threads,
 * while m_eResult is read and written only by the caller's thread.
 */
#include "device/LineScanWorker.h"

CLineScanWorker::~CLineScanWorker() {
    Cancel();
}

tagLINE_SCAN_OPTIONS CLineScanWorker::MakeOptions(uint16_t wFrom, uint16_t wTo) const {
    tagLINE_SCAN_OPTIONS o;
    o.wFrom = wFrom;
    o.wTo = wTo;
    o.port = m_ops.GetPortSettings();
    return o;
}

bool CLineScanWorker::Start(const tagLINE_SCAN_OPTIONS& options, INotifySink& sink) {
    // A thread that has finished but is not yet joined still counts, so Start refuses until OnDone
    // or Cancel has joined it.
    if (m_thread.joinable())
        return false;
    m_ops.StopWorkers(); // the line is ours until the worker ends
    m_nAddresses = CLineScan::Addresses(options).size();
    {
        std::lock_guard lock(m_mutex);
        m_step = tagSEARCH_STEP{};
        m_step.nTotal = m_nAddresses;
        // A first estimate, without the probe gap that Run's own estimates add.
        m_step.left = CLineScan::AddressLimit(options) * static_cast<int64_t>(m_nAddresses);
        m_counters.clear();
    }
    // Both are reset to Stopped, so a cancel before the worker reports reads as Stopped.
    m_eResult = ELineScanResult::Stopped;
    m_eWorkerResult = ELineScanResult::Stopped;
    m_bStop = false;
    // The options are copied into the thread; the sink must outlive the worker.
    m_thread = std::thread(&CLineScanWorker::Worker, this, options, &sink);
    return true;
}

void CLineScanWorker::Worker(tagLINE_SCAN_OPTIONS options, INotifySink* pSink) {
    CLineScan scan(m_ops.GetProtocol());
    scan.SetProbeGap(m_ops.GetProbeGap());
    const ELineScanResult eResult = scan.Run(
        options,
        [this, pSink](const tagSEARCH_STEP& step) {
            // Checked before each address, so Cancel takes effect at the next one and Run returns
            // Stopped.
            if (m_bStop)
                return false;
            {
                std::lock_guard lock(m_mutex);
                m_step = step;
            }
            pSink->PostNotify(ENotify::LineScanProgress, 0);
            return true;
        },
        [this, pSink](const tagLINE_COUNTER& c) {
            size_t n;
            {
                std::lock_guard lock(m_mutex);
                m_counters.push_back(c);
                n = m_counters.size();
            }
            pSink->PostNotify(ENotify::LineScanFound, static_cast<intptr_t>(n));
        });
    // Only a finished scan marks progress complete; after a port error the step stays where it
    // stopped.
    if (eResult == ELineScanResult::Done) {
        std::lock_guard lock(m_mutex);
        m_step.nDone = m_step.nTotal;
        m_step.left = {};
    }
    // Stored before the notification, so whoever joins after it sees the outcome.
    m_eWorkerResult = eResult;
    if (eResult != ELineScanResult::Stopped)
        pSink->PostNotify(ENotify::LineScanDone, static_cast<intptr_t>(eResult));
}

void CLineScanWorker::Cancel() {
    m_bStop = true;
    if (m_thread.joinable()) {
        m_thread.join();
        m_eResult = m_eWorkerResult; // it may have ended on its own just before
    }
}

// If Cancel already joined and recorded Stopped, a LineScanDone still queued is ignored rather
// than overwriting the result with nParam.
ELineScanResult CLineScanWorker::OnDone(intptr_t nParam) {
    if (m_thread.joinable())
        m_thread.join();
    else if (m_eResult == ELineScanResult::Stopped)
        return m_eResult; // a late notification of a scan already cancelled
    m_eResult = static_cast<ELineScanResult>(nParam);
    return m_eResult;
}

std::vector<tagLINE_COUNTER> CLineScanWorker::GetCounters() const {
    std::lock_guard lock(m_mutex);
    return m_counters;
}

tagSEARCH_STEP CLineScanWorker::GetStep() const {
    std::lock_guard lock(m_mutex);
    return m_step;
}

bool CLineScanWorker::Connect(const tagLINE_COUNTER& c) {
    if (m_thread.joinable() || c.bConflict || c.bOther)
        return false;
    PortSettings ps = m_ops.GetPortSettings();
    ps.wAddress = c.wAddress;
    // An address length of 1 stands for 11-bit addressing, 0 for 8-bit.
    ps.wAddrLen = c.b11Bit ? 1 : 0;
    m_ops.SetPortSettings(ps);
    return m_ops.ApplyPortSettings();
}
