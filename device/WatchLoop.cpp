#include "device/WatchLoop.h"

#include <chrono>
#include <cmath>

using namespace std::chrono;

namespace {
// The rate needs the polls of its window only; nothing older is kept.
const std::vector<CPollHistory::tagTIER>& RateOnlyTiers() {
    static const std::vector<CPollHistory::tagTIER> tiers = {{1, 60'000, 4}};
    return tiers;
}

int64_t WallMsNow() {
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t SteadyUsNow() {
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

std::string WatchStatusText(uint8_t byResult) {
    return byResult == RC_OK ? std::string("ok") : CProtocol::GetErrorText(byResult);
}

CWatchLoop::tagCOUNTER::tagCOUNTER(uint16_t wAddr) : wAddress(wAddr), history(RateOnlyTiers()) {}

CWatchLoop::CWatchLoop(CDeviceOps& ops, std::vector<uint16_t> addresses, uint32_t dwPeriodMs)
    : m_ops(ops), m_dwPeriodMs(dwPeriodMs) {
    for (const uint16_t wAddr : addresses)
        m_counters.push_back(std::make_unique<tagCOUNTER>(wAddr));
}

CWatchLoop::~CWatchLoop() {
    Stop();
}

void CWatchLoop::AddSink(IWatchSink* pSink) {
    m_sinks.push_back(pSink);
}

void CWatchLoop::Start(std::function<void()> fnNotice) {
    m_fnNotice = std::move(fnNotice);
    m_bStop = false;
    m_thread = std::thread(&CWatchLoop::Run, this);
}

void CWatchLoop::Stop() {
    m_bStop = true;
    m_evWake.Set();
    if (m_thread.joinable())
        m_thread.join();
}

std::vector<tagWATCH_EVENT> CWatchLoop::GetEvents() const {
    std::lock_guard lock(m_eventMutex);
    return m_events;
}

std::vector<std::string> CWatchLoop::GetSinkErrors() const {
    std::vector<std::string> errors;
    for (const tagWATCH_EVENT& e : GetEvents())
        if (e.eKind == EWatchEvent::SinkFailed)
            errors.push_back(e.strText);
    return errors;
}

void CWatchLoop::AddEvent(tagWATCH_EVENT event) {
    {
        std::lock_guard lock(m_eventMutex);
        m_events.push_back(std::move(event));
    }
    if (m_fnNotice)
        m_fnNotice();
}

void CWatchLoop::Run() {
    while (!IsStopping()) {
        const auto t0 = steady_clock::now();
        RunCycle();
        if (m_sinks.empty()) {
            m_bEnded = true;
            if (m_fnNotice)
                m_fnNotice();
            return;
        }
        // The wait subtracts the cycle's time, so the period does not drift.
        const auto next = t0 + milliseconds(m_dwPeriodMs);
        const auto now = steady_clock::now();
        if (next > now && !IsStopping())
            (void)m_evWake.Wait(duration_cast<milliseconds>(next - now) + milliseconds(1));
    }
}

void CWatchLoop::RunCycle() {
    const auto t0 = steady_clock::now();
    uint8_t byPortLost = RC_OK;
    for (auto& pCounter : m_counters) {
        if (IsStopping() || m_sinks.empty())
            return;
        tagCOUNTER& c = *pCounter;
        tagWATCH_RECORD rec;
        bool bStopped = false;
        // Once the port is lost, the rest of the cycle has no line to ask on.
        const uint8_t rc = byPortLost != RC_OK ? byPortLost : ReadCounter(c, rec, bStopped);
        if (bStopped)
            return;
        if (rc == RC_PORT || rc == RC_PORT_OPEN)
            byPortLost = rc;
        Deliver(c, rec, rc, rc == RC_OK ? rec.nWallMs : WallMsNow());
    }
    ++m_nCycles;
    JudgeCycle(byPortLost, steady_clock::now() - t0);
    if (byPortLost != RC_OK)
        (void)m_ops.ReopenLostPort([this] { return IsStopping(); });
}

void CWatchLoop::JudgeCycle(uint8_t byPortLost, steady_clock::duration took) {
    if (byPortLost != RC_OK) {
        if (!m_bPortLost) {
            m_bPortLost = true;
            AddEvent({EWatchEvent::PortLost, {}, byPortLost, 0});
        }
        // Without a port the cycle's length says nothing of the counters.
        return;
    }
    if (m_bPortLost) {
        m_bPortLost = false;
        AddEvent({EWatchEvent::PortBack, {}, RC_OK, 0});
    }
    if (m_dwPeriodMs == 0)
        return; // as fast as the line goes: no period to keep
    // One cycle held up (a busy machine, one retry) is no state to report: a
    // few in a row are.
    const auto period = milliseconds(m_dwPeriodMs);
    const bool bOver = took > period;
    const bool bWithin = took * 5 <= period * 4;
    m_nInARow = (m_bSlow ? bWithin : bOver) ? m_nInARow + 1 : 0;
    if (m_nInARow < kCyclesToJudge)
        return;
    m_nInARow = 0;
    m_bSlow = !m_bSlow;
    if (m_bSlow)
        AddEvent({EWatchEvent::SlowCycles,
                  {},
                  RC_OK,
                  static_cast<uint32_t>(duration_cast<milliseconds>(took).count())});
    else
        AddEvent({EWatchEvent::PeriodKept, {}, RC_OK, 0});
}

uint8_t CWatchLoop::ReadCounter(tagCOUNTER& c, tagWATCH_RECORD& rec, bool& bStopped) {
    CParametersRN52* pDoc = m_ops.GetDocument();
    if (!pDoc)
        return RC_PORT;
    CProtocol& proto = m_ops.GetProtocol();
    const auto stop = [this] { return IsStopping(); };
    // The scale of the counter comes with it: read when it (re)appears, since
    // it may have been set up anew while away.
    if (!c.bHaveDp) {
        CProtocol::CSession session(proto);
        if (stop()) {
            bStopped = true;
            return RC_OK;
        }
        const uint8_t rc = proto.ReadByValue(&pDoc->v.dP, c.wAddress);
        if (rc != RC_OK)
            return rc;
        c.params.v.dP = pDoc->v.dP;
        c.bHaveDp = true;
    }
    int64_t nCtrReadUs = 0;
    const uint8_t rc = m_ops.ReadPollCycle(c.wAddress, stop, bStopped, nCtrReadUs);
    if (bStopped || rc != RC_OK)
        return rc;
    {
        CProtocol::CSession session(proto);
        const uint16_t wDp = c.params.v.dP;
        c.params.v = pDoc->v;
        c.params.v.dP = wDp;
    }
    const int64_t nNowUs = SteadyUsNow();
    if (nCtrReadUs <= 0 || nCtrReadUs > nNowUs)
        nCtrReadUs = nNowUs;
    rec.nWallMs = WallMsNow() - (nNowUs - nCtrReadUs) / 1000;
    rec.texts = CDeviceOps::ComputeOperatingTexts(c.params.v);
    rec.point = c.history.Append(MakePollInput(c.params.v, rec.nWallMs, nCtrReadUs));
    rec.dRate = rec.point.ext[kSeriesRate].dMax;
    rec.pParams = &c.params;
    return RC_OK;
}

void CWatchLoop::Deliver(tagCOUNTER& c, tagWATCH_RECORD& rec, uint8_t byResult, int64_t nWallMs) {
    rec.wAddress = c.wAddress;
    rec.nWallMs = nWallMs;
    rec.byResult = byResult;
    rec.strStatus = WatchStatusText(byResult);
    rec.bAnswered = byResult == RC_OK;
    rec.bChanged = !c.bKnown || c.bAnswered != rec.bAnswered;
    if (!rec.bAnswered) {
        rec.pParams = nullptr;
        rec.dRate = std::nan("");
        // The rate does not span the gap, and the scale is asked again.
        c.history.BeginRun();
        c.bHaveDp = false;
    }
    c.bKnown = true;
    c.bAnswered = rec.bAnswered;
    for (auto it = m_sinks.begin(); it != m_sinks.end();) {
        if ((*it)->Put(rec)) {
            ++it;
            continue;
        }
        tagWATCH_EVENT event;
        event.strText = (*it)->GetError();
        it = m_sinks.erase(it);
        // The last one gone, the loop's end is the notice.
        if (m_sinks.empty()) {
            std::lock_guard lock(m_eventMutex);
            m_events.push_back(std::move(event));
        } else {
            AddEvent(std::move(event));
        }
    }
}
