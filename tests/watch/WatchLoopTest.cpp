// The watch loop on three simulated counters on one line: gaps of a silent
// counter, a lost port, outputs that fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "cli/WatchSinks.h"
#include "device/WatchLoop.h"
#include "model/ErrnoText.h"
#include "sim/SimCounter.h"
#include "sim/SimVirtualLine.h"
#include "support/FakeUi.h"
#include "support/Timing.h"

using namespace std::chrono_literals;
using rn52test::Slack;

namespace {

// Keeps every record, and lets the test wait for a condition on them.
class CRecordingSink : public IWatchSink {
public:
    struct tagREC {
        uint16_t wAddress;
        bool bAnswered, bChanged;
        uint8_t byResult;
        std::string strStatus;
        std::string strCounter; // the panel's text
        double dRate;
        int64_t nWallMs;
        int64_t nSilentSinceMs;
    };
    bool Put(const tagWATCH_RECORD& r) override {
        {
            std::lock_guard lock(m_mutex);
            m_recs.push_back({r.wAddress, r.bAnswered, r.bChanged, r.byResult, r.strStatus,
                              r.texts.strCounter, r.dRate, r.nWallMs, r.nSilentSinceMs});
        }
        m_cv.notify_all();
        return true;
    }
    std::string GetError() const override { return {}; }

    bool WaitFor(const std::function<bool(const std::vector<tagREC>&)>& fnDone,
                 std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return fnDone(m_recs); });
    }
    std::vector<tagREC> Records() {
        std::lock_guard lock(m_mutex);
        return m_recs;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<tagREC> m_recs;
};

size_t CountOf(const std::vector<CRecordingSink::tagREC>& recs, uint16_t wAddr, bool bAnswered,
               size_t nFrom = 0) {
    size_t n = 0;
    for (size_t i = nFrom; i < recs.size(); ++i)
        n += recs[i].wAddress == wAddr && recs[i].bAnswered == bAnswered;
    return n;
}

class WatchLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        const uint16_t addrs[3] = {16, 17, 200};
        for (int i = 0; i < 3; ++i) {
            sims[i] = std::make_shared<CSimCounter>();
            ASSERT_TRUE(sims[i]->SetParameter("Addr", addrs[i]));
        }
        pLine = CSimVirtualLine::Create(SimCounterList{sims[0], sims[1], sims[2]});
        // The counter at 17 shows two decimals: each counter keeps its own scale.
        ASSERT_TRUE(sims[1]->SetParameter("dP", 2));
        pOps = std::make_unique<CDeviceOps>(ui.Hooks());
        pOps->SetDocument(params, nModel);
        pOps->SetPortFactory(MakeVirtualPortFactory(pLine));
        PortSettings ps;
        ps.strPort = kSimVirtualPortName;
        ps.nProtocol = kProtocolVirs;
        ps.wAddress = 16;
        pOps->SetPortSettings(ps);
        ASSERT_TRUE(pOps->ApplyPortSettings());
        pLoop = std::make_unique<CWatchLoop>(*pOps, std::vector<uint16_t>{16, 17, 200}, 20);
    }
    void TearDown() override {
        pLoop.reset();
        pOps.reset();
    }

    std::shared_ptr<CSimCounter> sims[3];
    std::shared_ptr<CSimVirtualLine> pLine;
    CFakeUi ui;
    CParametersRN52 params;
    int nModel = 0;
    std::unique_ptr<CDeviceOps> pOps;
    std::unique_ptr<CWatchLoop> pLoop;
    CRecordingSink sink;
};

TEST_F(WatchLoopTest, SilentCounterIsAGapOfItsOwnAndIsTakenBack) {
    pLoop->AddSink(&sink);
    pLoop->Start();
    using Recs = std::vector<CRecordingSink::tagREC>;
    ASSERT_TRUE(sink.WaitFor(
        [](const Recs& r) {
            return CountOf(r, 16, true) >= 3 && CountOf(r, 17, true) >= 3 &&
                   CountOf(r, 200, true) >= 3;
        },
        Slack(10s)));
    sims[1]->AddFault({ESimFault::Silence, 1, 0});
    ASSERT_TRUE(sink.WaitFor([](const Recs& r) { return CountOf(r, 17, false) >= 2; }, Slack(10s)));
    const size_t nBack = sink.Records().size();
    sims[1]->ClearFaults();
    ASSERT_TRUE(sink.WaitFor([nBack](const Recs& r) { return CountOf(r, 17, true, nBack) >= 3; },
                             Slack(10s)));
    pLoop->Stop();

    const Recs recs = sink.Records();
    // Every cycle asks the counters in the order given, and each answers for itself.
    for (size_t i = 0; i + 2 < recs.size(); i += 3) {
        EXPECT_EQ(recs[i].wAddress, 16);
        EXPECT_EQ(recs[i + 1].wAddress, 17);
        EXPECT_EQ(recs[i + 2].wAddress, 200);
    }
    EXPECT_EQ(CountOf(recs, 16, false), 0u);
    EXPECT_EQ(CountOf(recs, 200, false), 0u);
    // The silent counter: answered, a gap with the code's text, answered again;
    // the status changes are marked where they happen and only there.
    std::vector<CRecordingSink::tagREC> c17;
    for (const auto& r : recs)
        if (r.wAddress == 17)
            c17.push_back(r);
    ASSERT_GE(c17.size(), 8u);
    EXPECT_TRUE(c17[0].bAnswered && c17[0].bChanged);
    size_t nGap = 0;
    while (nGap < c17.size() && c17[nGap].bAnswered)
        ++nGap;
    ASSERT_LT(nGap, c17.size());
    size_t nBackAt = nGap;
    while (nBackAt < c17.size() && !c17[nBackAt].bAnswered)
        ++nBackAt;
    ASSERT_LT(nBackAt, c17.size());
    for (size_t i = 0; i < c17.size(); ++i) {
        EXPECT_EQ(c17[i].bChanged, i == 0 || i == nGap || i == nBackAt) << i;
        EXPECT_EQ(c17[i].bAnswered, i < nGap || i >= nBackAt) << i;
        if (!c17[i].bAnswered) {
            EXPECT_EQ(c17[i].byResult, RC_TIMEOUT);
            EXPECT_EQ(c17[i].strStatus, CProtocol::GetErrorText(RC_TIMEOUT));
        } else {
            EXPECT_EQ(c17[i].strStatus, "ok");
            EXPECT_NE(c17[i].strCounter.find('.'), std::string::npos) << c17[i].strCounter;
        }
    }
    // No rate across the gap: the first poll after it starts a new run.
    EXPECT_TRUE(std::isnan(c17[nBackAt].dRate));
    EXPECT_FALSE(std::isnan(c17[nBackAt + 1].dRate));
    for (const auto& r : recs) {
        if (r.wAddress == 16) {
            EXPECT_EQ(r.strCounter.find('.'), std::string::npos) << r.strCounter;
        }
    }
}

TEST_F(WatchLoopTest, LostPortIsReopenedAndPollingResumesByItself) {
    pLoop->AddSink(&sink);
    pLoop->Start();
    using Recs = std::vector<CRecordingSink::tagREC>;
    ASSERT_TRUE(sink.WaitFor([](const Recs& r) { return CountOf(r, 200, true) >= 2; }, Slack(10s)));
    pLine->SetPlugged(false);
    ASSERT_TRUE(sink.WaitFor(
        [](const Recs& r) {
            return CountOf(r, 16, false) >= 2 && CountOf(r, 17, false) >= 2 &&
                   CountOf(r, 200, false) >= 2;
        },
        Slack(10s)));
    const size_t nBack = sink.Records().size();
    pLine->SetPlugged(true);
    ASSERT_TRUE(sink.WaitFor(
        [nBack](const Recs& r) {
            return CountOf(r, 16, true, nBack) >= 2 && CountOf(r, 17, true, nBack) >= 2 &&
                   CountOf(r, 200, true, nBack) >= 2;
        },
        Slack(10s)));
    pLoop->Stop();
    // Lost and back are said once each, however many cycles lay between.
    std::vector<EWatchEvent> portEvents;
    for (const tagWATCH_EVENT& e : pLoop->GetEvents()) {
        if (e.eKind == EWatchEvent::PortLost || e.eKind == EWatchEvent::PortBack)
            portEvents.push_back(e.eKind);
        if (e.eKind == EWatchEvent::PortLost) {
            EXPECT_TRUE(e.byResult == RC_PORT || e.byResult == RC_PORT_OPEN) << int(e.byResult);
        }
    }
    EXPECT_EQ(portEvents, (std::vector<EWatchEvent>{EWatchEvent::PortLost, EWatchEvent::PortBack}));
    // The gaps carry the port's code, not a silent counter's.
    for (const auto& r : sink.Records()) {
        if (!r.bAnswered) {
            EXPECT_TRUE(r.byResult == RC_PORT || r.byResult == RC_PORT_OPEN)
                << int(r.byResult) << " " << r.strStatus;
        }
    }
}

TEST_F(WatchLoopTest, FailedOutputIsDroppedAndSaidTheOthersGoOn) {
    std::unique_ptr<FILE, int (*)(FILE*)> pFull(std::fopen("/dev/full", "we"), &std::fclose);
    ASSERT_TRUE(pFull);
    CStreamWatchSink full(pFull.get(), false, "«/dev/full»");
    pLoop->AddSink(&full);
    pLoop->AddSink(&sink);
    std::mutex mutex;
    int nNotices = 0;
    pLoop->Start([&] {
        std::lock_guard lock(mutex);
        ++nNotices;
    });
    using Recs = std::vector<CRecordingSink::tagREC>;
    ASSERT_TRUE(sink.WaitFor([](const Recs& r) { return r.size() >= 9; }, Slack(10s)));
    pLoop->Stop();
    const std::vector<std::string> errors = pLoop->GetSinkErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("/dev/full"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(GetErrnoText(ENOSPC)), std::string::npos) << errors[0];
    EXPECT_FALSE(pLoop->HasEnded());
    // One notice for the failure; any other is an event of its own (a slow cycle).
    const std::vector<tagWATCH_EVENT> events = pLoop->GetEvents();
    EXPECT_EQ(
        std::count_if(events.begin(), events.end(),
                      [](const tagWATCH_EVENT& e) { return e.eKind == EWatchEvent::SinkFailed; }),
        1);
    std::lock_guard lock(mutex);
    EXPECT_EQ(nNotices, static_cast<int>(events.size()));
}

TEST_F(WatchLoopTest, LoopEndsByItselfWhenNoOutputIsLeft) {
    std::unique_ptr<FILE, int (*)(FILE*)> pFull(std::fopen("/dev/full", "we"), &std::fclose);
    ASSERT_TRUE(pFull);
    CStreamWatchSink full(pFull.get(), false, "«/dev/full»");
    pLoop->AddSink(&full);
    std::mutex mutex;
    std::condition_variable cv;
    bool bNoticed = false;
    pLoop->Start([&] {
        std::lock_guard lock(mutex);
        bNoticed = true;
        cv.notify_all();
    });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, Slack(10s), [&] { return bNoticed; }));
    lock.unlock();
    pLoop->Stop();
    EXPECT_TRUE(pLoop->HasEnded());
    EXPECT_EQ(pLoop->GetSinkErrors().size(), 1u);
}

// Cycles that overrun the period (every counter silent: each waits out its
// timeout) are said once however many follow, and once more when the cycles
// fit again (at 115200 bit/s three answers take a fraction of the period).
TEST_F(WatchLoopTest, OverrunOfThePeriodIsAnEventOnceAndSoIsItsEnd) {
    for (const auto& pSim : sims)
        ASSERT_TRUE(pSim->SetParameter("bPS", 8));
    PortSettings ps = pOps->GetPortSettings();
    ps.wBaudIndex = 8;
    pOps->SetPortSettings(ps);
    ASSERT_TRUE(pOps->ApplyPortSettings());
    pLoop = std::make_unique<CWatchLoop>(*pOps, std::vector<uint16_t>{16, 17, 200}, 200);
    pLoop->AddSink(&sink);
    std::atomic<int> nNotices{0};
    pLoop->Start([&] { ++nNotices; });
    using Recs = std::vector<CRecordingSink::tagREC>;
    ASSERT_TRUE(sink.WaitFor([](const Recs& r) { return CountOf(r, 200, true) >= 2; }, Slack(10s)));
    for (const auto& pSim : sims)
        pSim->AddFault({ESimFault::Silence, 1, 0});
    ASSERT_TRUE(
        sink.WaitFor([](const Recs& r) { return CountOf(r, 200, false) >= 5; }, Slack(20s)));
    const size_t nBack = sink.Records().size();
    for (const auto& pSim : sims)
        pSim->ClearFaults();
    ASSERT_TRUE(sink.WaitFor([nBack](const Recs& r) { return CountOf(r, 200, true, nBack) >= 5; },
                             Slack(20s)));
    pLoop->Stop();
    // Each silent counter is asked less often as well, and said so once, and
    // once when it answers again.
    std::vector<tagWATCH_EVENT> events;
    std::map<uint16_t, std::vector<EWatchEvent>> counterEvents;
    for (const tagWATCH_EVENT& e : pLoop->GetEvents()) {
        if (e.eKind == EWatchEvent::Silent || e.eKind == EWatchEvent::Answers)
            counterEvents[e.wAddress].push_back(e.eKind);
        else
            events.push_back(e);
    }
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].eKind, EWatchEvent::SlowCycles);
    EXPECT_GT(events[0].dwCycleMs, 200u);
    EXPECT_EQ(events[0].dwPeriodMs, 200u);
    EXPECT_EQ(events[1].eKind, EWatchEvent::PeriodKept);
    const std::vector<EWatchEvent> silentAndBack = {EWatchEvent::Silent, EWatchEvent::Answers};
    for (const uint16_t wAddr : {16, 17, 200})
        EXPECT_EQ(counterEvents[wAddr], silentAndBack) << wAddr;
    EXPECT_EQ(nNotices.load(), 8);
}

// Ten counters at 1 s on one line at 28800 bit/s, three of them silent (the
// seven answers and the three timeouts take longer than the period): the
// silent ones are asked less and less often, one per cycle at most, so that
// the seven others keep their period; each silent one says since when it is
// silent, and one that answers again is back at its period at once.
TEST(WatchLoopSilent, SilentCountersAreAskedLessOftenAndTheOthersKeepTheirPeriod) {
    constexpr uint16_t kFirst = 20;
    const std::set<uint16_t> silent = {22, 25, 28};
    SimCounterList sims;
    std::vector<tagWATCH_COUNTER> counters;
    for (uint16_t a = kFirst; a < kFirst + 10; ++a) {
        sims.push_back(std::make_shared<CSimCounter>());
        ASSERT_TRUE(sims.back()->SetParameter("Addr", a));
        ASSERT_TRUE(sims.back()->SetParameter("bPS", 5));
        if (silent.count(a) != 0)
            sims.back()->AddFault({ESimFault::Silence, 1, 0});
        counters.push_back({a, "счетчик " + std::to_string(a), 1000});
    }
    const auto pLine = CSimVirtualLine::Create(sims);
    CFakeUi ui;
    CParametersRN52 params;
    int nModel = 0;
    CDeviceOps ops(ui.Hooks());
    ops.SetDocument(params, nModel);
    ops.SetPortFactory(MakeVirtualPortFactory(pLine));
    PortSettings ps;
    ps.strPort = kSimVirtualPortName;
    ps.nProtocol = kProtocolVirs;
    ps.wAddress = kFirst;
    ps.wBaudIndex = 5;
    ops.SetPortSettings(ps);
    ASSERT_TRUE(ops.ApplyPortSettings());
    CWatchLoop loop(ops, counters, "котельная");
    CRecordingSink sink;
    loop.AddSink(&sink);
    loop.Start();
    using Recs = std::vector<CRecordingSink::tagREC>;
    // 16 s: the silent ones go to 2, 4 and 8 s between asks.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        sink.WaitFor([](const Recs& r) { return CountOf(r, kFirst, true) >= 17; }, Slack(40s)));
    const auto took = std::chrono::steady_clock::now() - t0;
    // The one that answers again is asked at its period from then on.
    sims[silent.size() > 0 ? 2 : 0]->ClearFaults(); // address 22
    const size_t nCleared = sink.Records().size();
    ASSERT_TRUE(sink.WaitFor(
        [nCleared](const Recs& r) { return CountOf(r, 22, true, nCleared) >= 4; }, Slack(70s)));
    loop.Stop();

    const Recs recs = sink.Records();
    std::map<uint16_t, std::vector<CRecordingSink::tagREC>> byAddress;
    for (const auto& r : recs)
        byAddress[r.wAddress].push_back(r);
    // The answering ones, once the silent ones are judged: a cycle starts
    // every period, so the counters before the first silent one are read at
    // the period (give or take a busy machine's delay); a later one may be
    // shifted by one silent counter's timeout. Over the run each keeps the
    // period: asking every silent one each cycle would make it about 1070 ms.
    int64_t nLongest = 0;
    for (uint16_t a = kFirst; a < kFirst + 10; ++a) {
        if (silent.count(a) != 0)
            continue;
        const auto& r = byAddress[a];
        ASSERT_GE(r.size(), 17u) << a;
        const size_t nFrom = CWatchLoop::kSilentCycles + 1;
        for (size_t i = nFrom; i < r.size(); ++i) {
            EXPECT_TRUE(r[i].bAnswered) << a;
            const int64_t nGap = r[i].nWallMs - r[i - 1].nWallMs;
            nLongest = std::max(nLongest, nGap);
            EXPECT_LE(nGap, (a < *silent.begin() ? 1000 : 1400) + 150 * rn52test::kTimeScale)
                << a << " reading " << i;
        }
        const int64_t nMean =
            (r.back().nWallMs - r[nFrom - 1].nWallMs) / static_cast<int64_t>(r.size() - nFrom);
        EXPECT_LE(nMean, 1030 + 10 * rn52test::kTimeScale) << a;
    }
    // How long the reads of a cycle take: the first counter's reading to the
    // last's, before and after the silent ones are judged.
    const auto cycleReads = [&](size_t nFrom, size_t nTo) {
        int64_t nMs = 0;
        const auto& first = byAddress[kFirst];
        const auto& last = byAddress[kFirst + 9];
        for (size_t i = nFrom; i < std::min({nTo, first.size(), last.size()}); ++i)
            nMs = std::max(nMs, last[i].nWallMs - first[i].nWallMs);
        return static_cast<long long>(nMs);
    };
    std::printf("10 counters at 1 s, 3 silent: a cycle's reads took up to %lld ms while every "
                "silent one was asked, %lld ms after; longest gap between readings of an "
                "answering counter %lld ms; 17 cycles in %lld ms\n",
                cycleReads(0, CWatchLoop::kSilentCycles),
                cycleReads(CWatchLoop::kSilentCycles + 1, SIZE_MAX),
                static_cast<long long>(nLongest),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    // The silent ones: asked at the period until judged silent, then after 2,
    // 4, 8 s..., always with the time of the first gap.
    for (const uint16_t a : silent) {
        std::vector<CRecordingSink::tagREC> gaps;
        for (const auto& r : byAddress[a])
            if (!r.bAnswered)
                gaps.push_back(r);
        // 22 answers again after about 16 s: two long waits before it.
        ASSERT_GE(gaps.size(), CWatchLoop::kSilentCycles + (a == 22 ? 2u : 3u)) << a;
        for (const auto& g : gaps)
            EXPECT_EQ(g.nSilentSinceMs, gaps.front().nWallMs) << a;
        for (size_t i = CWatchLoop::kSilentCycles; i < gaps.size() && i < 6; ++i) {
            const int64_t nWait = int64_t{1000} << (i - CWatchLoop::kSilentCycles + 1);
            const int64_t nGap = gaps[i].nWallMs - gaps[i - 1].nWallMs;
            EXPECT_GE(nGap, nWait - 100) << a << " gap " << i;
            // One silent counter per cycle: the others due with it wait a cycle or two.
            EXPECT_LE(nGap, nWait + 2000 + 100 * rn52test::kTimeScale) << a << " gap " << i;
        }
    }
    // 22 answered again: from then on at its period.
    const auto& r22 = byAddress[22];
    size_t nBack = 0;
    while (nBack < r22.size() && !(r22[nBack].bAnswered && nBack > 0 && !r22[nBack - 1].bAnswered))
        ++nBack;
    ASSERT_LT(nBack + 3, r22.size());
    EXPECT_TRUE(r22[nBack].bChanged);
    EXPECT_EQ(r22[nBack].nSilentSinceMs, 0);
    for (size_t i = nBack + 1; i < r22.size(); ++i)
        EXPECT_LE(r22[i].nWallMs - r22[i - 1].nWallMs, 1400 + 40 * rn52test::kTimeScale);
    // Each silent one said once; the one back said once; the cycles that
    // overran before the silent ones were judged are said, and so is their end.
    std::multiset<uint16_t> saidSilent, saidBack;
    std::vector<EWatchEvent> cycleEvents;
    for (const tagWATCH_EVENT& e : loop.GetEvents()) {
        if (e.eKind == EWatchEvent::Silent) {
            saidSilent.insert(e.wAddress);
            EXPECT_EQ(e.dwCycleMs, 2000u);
            EXPECT_EQ(e.byResult, RC_TIMEOUT);
        }
        if (e.eKind == EWatchEvent::Answers)
            saidBack.insert(e.wAddress);
        if (e.eKind == EWatchEvent::SlowCycles || e.eKind == EWatchEvent::PeriodKept)
            cycleEvents.push_back(e.eKind);
    }
    EXPECT_TRUE(cycleEvents.empty() ||
                cycleEvents ==
                    (std::vector<EWatchEvent>{EWatchEvent::SlowCycles, EWatchEvent::PeriodKept}));
    EXPECT_EQ(saidSilent, (std::multiset<uint16_t>{22, 25, 28}));
    EXPECT_EQ(saidBack, (std::multiset<uint16_t>{22}));
}

} // namespace
