#include "device/WatchLoop.h"

#include <algorithm>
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

CWatchLoop::tagCOUNTER::tagCOUNTER(tagWATCH_COUNTER c)
    : counter(std::move(c)), history(RateOnlyTiers()) {}

namespace {
std::vector<tagWATCH_COUNTER> AtOnePeriod(const std::vector<uint16_t>& addresses,
                                          uint32_t dwPeriodMs) {
    std::vector<tagWATCH_COUNTER> counters;
    for (const uint16_t wAddr : addresses)
        counters.push_back({wAddr, {}, dwPeriodMs});
    return counters;
}
} // namespace

CWatchLoop::CWatchLoop(CDeviceOps& ops, std::vector<uint16_t> addresses, uint32_t dwPeriodMs)
    : CWatchLoop(ops, AtOnePeriod(addresses, dwPeriodMs), std::string()) {}

CWatchLoop::CWatchLoop(CDeviceOps& ops, std::vector<tagWATCH_COUNTER> counters, std::string strLine)
    : m_ops(ops), m_strLine(std::move(strLine)), m_dwPeriodMs(0) {
    for (tagWATCH_COUNTER& c : counters)
        m_counters.push_back(std::make_unique<tagCOUNTER>(std::move(c)));
    m_dwPeriodMs = ShortestPeriod();
}

uint32_t CWatchLoop::ShortestPeriod() const {
    uint32_t dw = UINT32_MAX;
    for (const auto& pCounter : m_counters)
        dw = std::min(dw, pCounter->counter.dwPeriodMs);
    return m_counters.empty() ? 0 : dw;
}

CWatchLoop::~CWatchLoop() {
    Stop();
}

void CWatchLoop::AddSink(IWatchSink* pSink) {
    m_sinks.push_back(pSink);
}

void CWatchLoop::Start(std::function<void()> fnNotice, bool bOpenPort) {
    m_fnNotice = std::move(fnNotice);
    m_bOpenPort = bOpenPort;
    m_bStop = false;
    m_thread = std::thread(&CWatchLoop::Run, this);
}

void CWatchLoop::RequestStop() {
    m_bStop = true;
    m_evWake.Set();
}

void CWatchLoop::Stop() {
    RequestStop();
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
    // A port that does not open now is no reason to stop: the cycles reopen it.
    if (m_bOpenPort)
        (void)m_ops.ApplyPortSettings();
    while (!IsStopping()) {
        RunCycle();
        if (m_sinks.empty()) {
            m_bEnded = true;
            if (m_fnNotice)
                m_fnNotice();
            return;
        }
        // Until the next counter is due: the schedule counts from when each
        // was due, so the periods do not drift.
        auto next = steady_clock::time_point::max();
        for (const auto& pCounter : m_counters)
            next = std::min(next, pCounter->due);
        const auto now = steady_clock::now();
        if (next > now && !IsStopping())
            (void)m_evWake.Wait(duration_cast<milliseconds>(next - now) + milliseconds(1));
    }
}

void CWatchLoop::RunCycle() {
    const auto t0 = steady_clock::now();
    uint8_t byPortLost = RC_OK;
    bool bAsked = false;  // any counter was due
    bool bRarely = false; // a counter asked less often was asked
    for (auto& pCounter : m_counters) {
        if (IsStopping() || m_sinks.empty())
            return;
        tagCOUNTER& c = *pCounter;
        if (c.due > t0)
            continue;
        // One silent counter's timeouts per cycle at most: the next waits for the next cycle.
        if (c.wait.count() > 0 && byPortLost == RC_OK) {
            if (bRarely) {
                c.due = t0 + milliseconds(std::max<uint32_t>(m_dwPeriodMs, 1));
                continue;
            }
            bRarely = true;
        }
        bAsked = true;
        tagWATCH_RECORD rec;
        bool bStopped = false;
        // Once the port is lost, the rest of the cycle has no line to ask on.
        const uint8_t rc = byPortLost != RC_OK ? byPortLost : ReadCounter(c, rec, bStopped);
        if (bStopped)
            return;
        if (rc == RC_PORT || rc == RC_PORT_OPEN)
            byPortLost = rc;
        const int64_t nWallMs = rc == RC_OK ? rec.nWallMs : WallMsNow();
        Schedule(c, rc, t0, nWallMs);
        Deliver(c, rec, rc, nWallMs);
    }
    if (!bAsked)
        return;
    ++m_nCycles;
    JudgeCycle(byPortLost, steady_clock::now() - t0);
    if (byPortLost != RC_OK)
        (void)m_ops.ReopenLostPort([this] { return IsStopping(); });
}

void CWatchLoop::Schedule(tagCOUNTER& c, uint8_t rc, steady_clock::time_point t0, int64_t nWallMs) {
    const milliseconds period(c.counter.dwPeriodMs);
    if (rc == RC_OK) {
        if (c.wait.count() > 0) {
            tagWATCH_EVENT event;
            event.eKind = EWatchEvent::Answers;
            event.wAddress = c.counter.wAddress;
            event.dwPeriodMs = c.counter.dwPeriodMs;
            AddEvent(std::move(event));
        }
        c.nGaps = 0;
        c.nSilentSinceMs = 0;
        c.wait = milliseconds(0);
    } else if (rc != RC_PORT && rc != RC_PORT_OPEN) {
        // A lost port is no counter's silence: only the counter's own gaps count.
        if (c.nGaps++ == 0)
            c.nSilentSinceMs = nWallMs;
        if (c.nGaps >= kSilentCycles) {
            const bool bFirst = c.wait.count() == 0;
            const milliseconds base = bFirst ? std::max(period, milliseconds(500)) : c.wait;
            c.wait = std::min(base * 2, std::max(kSilentMaxWait, period));
            // From the cycle's start: asked in a cycle the others have anyway.
            c.due = t0 + c.wait;
            if (bFirst) {
                tagWATCH_EVENT event;
                event.eKind = EWatchEvent::Silent;
                event.byResult = rc;
                event.wAddress = c.counter.wAddress;
                event.nSinceMs = c.nSilentSinceMs;
                event.dwCycleMs = static_cast<uint32_t>(c.wait.count());
                AddEvent(std::move(event));
            }
            return;
        }
    }
    // From when it was due; a cycle that overran starts the count anew.
    const auto next = c.due + period;
    c.due = next > t0 ? next : t0 + period;
}

void CWatchLoop::JudgeCycle(uint8_t byPortLost, steady_clock::duration took) {
    if (byPortLost != RC_OK) {
        if (!m_bPortLost) {
            m_bPortLost = true;
            tagWATCH_EVENT event;
            event.eKind = EWatchEvent::PortLost;
            event.byResult = byPortLost;
            AddEvent(std::move(event));
        }
        // Without a port the cycle's length says nothing of the counters.
        return;
    }
    if (m_bPortLost) {
        m_bPortLost = false;
        tagWATCH_EVENT event;
        event.eKind = EWatchEvent::PortBack;
        AddEvent(std::move(event));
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
    tagWATCH_EVENT event;
    event.eKind = m_bSlow ? EWatchEvent::SlowCycles : EWatchEvent::PeriodKept;
    event.dwPeriodMs = m_dwPeriodMs;
    if (m_bSlow)
        event.dwCycleMs = static_cast<uint32_t>(duration_cast<milliseconds>(took).count());
    AddEvent(std::move(event));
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
        const uint8_t rc = proto.ReadByValue(&pDoc->v.dP, c.counter.wAddress);
        if (rc != RC_OK)
            return rc;
        c.params.v.dP = pDoc->v.dP;
        c.bHaveDp = true;
    }
    int64_t nCtrReadUs = 0;
    const uint8_t rc = m_ops.ReadPollCycle(c.counter.wAddress, stop, bStopped, nCtrReadUs);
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
    rec.strLine = m_strLine;
    rec.wAddress = c.counter.wAddress;
    rec.strName = c.counter.strName;
    rec.nSilentSinceMs = c.nSilentSinceMs;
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
