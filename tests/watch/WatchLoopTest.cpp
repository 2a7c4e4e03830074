// The watch loop on three simulated counters on one line: gaps of a silent
// counter, a lost port, outputs that fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>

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
    };
    bool Put(const tagWATCH_RECORD& r) override {
        {
            std::lock_guard lock(m_mutex);
            m_recs.push_back({r.wAddress, r.bAnswered, r.bChanged, r.byResult, r.strStatus,
                              r.texts.strCounter, r.dRate});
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
    const std::vector<tagWATCH_EVENT> events = pLoop->GetEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].eKind, EWatchEvent::SlowCycles);
    EXPECT_GT(events[0].dwCycleMs, 200u);
    EXPECT_EQ(events[1].eKind, EWatchEvent::PeriodKept);
    EXPECT_EQ(nNotices.load(), 2);
}

} // namespace
