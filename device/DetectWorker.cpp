/*
 * Runs the settings search on a worker thread that borrows the view's engine. Start stops the
 * view's workers, builds the plan, resets the step under the mutex and launches Worker. Worker
 * runs CSettingsSearch, copies each step under the mutex for GetStep and leaves its result in
 * worker-only fields. Cancel or OnDone joins the thread and only then copies those fields into
 * m_eResult and m_found, which Apply turns into port settings.
 */
#include "device/DetectWorker.h"

#include <algorithm>
#include <cstdio>

CDetectWorker::~CDetectWorker() {
    Cancel();
}

bool CDetectWorker::Start(const tagSEARCH_OPTIONS& options, INotifySink& sink) {
    if (m_thread.joinable())
        return false;
    m_ops.StopWorkers(); // the line is ours until the worker ends
    tagSEARCH_OPTIONS o = options;
    o.eKind = SearchPortKind(m_ops.GetPortSettings().strPort);
    // Over a Stream or ModbusTcp port the server owns the line, so the plan and the probe texts
    // leave the line settings out.
    m_bServerLine = o.eKind == EPortKind::Stream || o.eKind == EPortKind::ModbusTcp;
    std::vector<tagSEARCH_PROBE> plan = BuildSearchPlan(o);
    // Stored before the thread starts, so GetPlanSize needs no lock.
    m_nPlan = plan.size();
    {
        // GetStep may be reading on another thread, hence the lock.
        std::lock_guard lock(m_mutex);
        m_step = tagSEARCH_STEP{};
        m_step.nTotal = m_nPlan;
    }
    // The last search's outcome is cleared, so Apply fails until this run is joined with Found.
    m_eResult = ESearchResult::NotFound;
    m_found = {};
    m_bStop = false;
    // The port name is read here: the record belongs to this thread.
    m_thread = std::thread(&CDetectWorker::Worker, this, std::move(plan),
                           m_ops.GetPortSettings().strPort, &sink);
    return true;
}

void CDetectWorker::Worker(std::vector<tagSEARCH_PROBE> plan, std::string strPort,
                           INotifySink* pSink) {
    CSettingsSearch search(m_ops.GetProtocol(), std::move(strPort));
    search.SetProbeGap(m_ops.GetProbeGap());
    const ESearchResult eResult = search.Run(
        std::move(plan),
        [this, pSink](const tagSEARCH_STEP& step) {
            // A false return ends the search before its next probe.
            if (m_bStop)
                return false;
            {
                std::lock_guard lock(m_mutex);
                m_step = step;
            }
            pSink->PostNotify(ENotify::DetectProgress, 0);
            return true;
        },
        m_workerFound);
    m_eWorkerResult = eResult;
    // A stopped run posts nothing: Cancel has already joined it and taken m_eWorkerResult.
    if (eResult != ESearchResult::Stopped)
        pSink->PostNotify(ENotify::DetectDone, static_cast<intptr_t>(eResult));
}

void CDetectWorker::Cancel() {
    m_bStop = true;
    if (m_thread.joinable()) {
        m_thread.join();
        // It may have ended on its own just before: its result stands.
        m_eResult = m_eWorkerResult;
        if (m_eResult == ESearchResult::Found)
            m_found = m_workerFound;
    }
}

ESearchResult CDetectWorker::OnDone(intptr_t nParam) {
    if (m_thread.joinable())
        m_thread.join();
    else if (m_eResult == ESearchResult::Stopped)
        return m_eResult; // a late notification of a search already cancelled
    // The notice's parameter carries the same result the worker stored before posting.
    m_eResult = static_cast<ESearchResult>(nParam);
    if (m_eResult == ESearchResult::Found)
        m_found = m_workerFound;
    return m_eResult;
}

tagSEARCH_STEP CDetectWorker::GetStep() const {
    std::lock_guard lock(m_mutex);
    return m_step;
}

bool CDetectWorker::Apply() {
    // The line stays the worker's until it is joined.
    if (m_eResult != ESearchResult::Found || m_thread.joinable())
        return false;
    // The found probe is laid over the current settings.
    m_ops.SetPortSettings(ProbeToPortSettings(m_found.probe, m_ops.GetPortSettings()));
    return m_ops.ApplyPortSettings();
}

void CDetectWorker::Restore() {
    if (m_thread.joinable())
        return;
    m_ops.ApplyPortSettings();
}

std::string CDetectWorker::DescribeProbe(const tagSEARCH_PROBE& p) {
    return std::string(ProtocolName(p.nProtocol, true)) + ", " +
           (p.bServerLine ? std::string() : ProbeLineText(p) + ", ") + "адрес " +
           std::to_string(p.wAddress) + (p.b11Bit ? " (11 бит)" : " (8 бит)");
}

std::string CDetectWorker::FormatTimeLeft(std::chrono::microseconds left) {
    // Rounds up and clamps negatives to zero: 1 µs gives "1 с", 125,000,000 µs gives "2 мин 05 с".
    const long long nSeconds = (std::max<long long>(0, left.count()) + 999999) / 1000000;
    char buf[48];
    // For example, 3725 s gives "1 ч 02 мин".
    if (nSeconds >= 3600)
        std::snprintf(buf, sizeof buf, "%lld ч %02lld мин", nSeconds / 3600, nSeconds / 60 % 60);
    else if (nSeconds >= 60)
        std::snprintf(buf, sizeof buf, "%lld мин %02lld с", nSeconds / 60, nSeconds % 60);
    else
        std::snprintf(buf, sizeof buf, "%lld с", nSeconds);
    return buf;
}
