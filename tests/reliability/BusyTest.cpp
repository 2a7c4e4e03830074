// The device layer while the line is slow or silent: long operations hand the
// user interface thread its events between rows, and destroying the device
// side (closing the program) while polling, logging, searching or monitoring
// ends within one transaction's time-out with every worker joined.
//
// The counter answers on the in-process virtual line at 9600 bit/s in the Вирс
// protocol, where a silent counter costs the one-character read time-out of
// 149 ms and a slow one answers just inside it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "link/Protocol.h"
#include "support/DeviceRig.h"
#include "support/Timing.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kBaud = 9600;
// One Вирс transaction that gets no answer: the read time-out of its first character.
const auto kTransactionTimeout =
    std::chrono::milliseconds(CProtocol::GetReplyReadTotalTimeout(42, kBaud));
// Scheduling on a shared machine, more in the slower sanitizer builds. The
// optimised build keeps the tight bound; a worker left running after the
// close is caught by the silence check in every build.
constexpr auto kSlack = rn52test::Slack(250ms);
// A slow counter: every reply comes this much after the request, inside the time-out.
constexpr auto kSlowReply = 110ms;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

class Busy : public ::testing::Test, protected rn52test::CDeviceRig {
protected:
    void SetUp() override {
        pSim->SetStarted(false);
        MakeOpsOnVirtualLine(kProtocolVirs, 2); // 9600, the counter's default
        ASSERT_TRUE(pOps->ApplyPortSettings());
    }

    void MakeSlow() {
        pSim->SetLateDelay(std::chrono::duration_cast<std::chrono::milliseconds>(kSlowReply));
        pSim->AddFault({ESimFault::Late});
    }

    // Destroys the device side; returns how long that took.
    Clock::duration Close() {
        const auto t0 = Clock::now();
        pOps.reset();
        return Clock::now() - t0;
    }

    // After the close nothing may reach the line or the queue any more: a
    // worker left running would ask the counter within a poll transaction,
    // the link monitor within its second.
    void ExpectSilenceAfterClose() {
        const uint64_t nFrames = pSim->GetStats().nFrames;
        ui.notify.Drain(); // posted before the workers were joined
        const auto note = ui.notify.Take(1100ms);
        EXPECT_FALSE(note) << "notification " << (note ? static_cast<unsigned>(note->eWhat) : 0u)
                           << " after the close";
        EXPECT_EQ(pSim->GetStats().nFrames, nFrames) << "the counter was asked after the close";
    }
};

// ---- The window is never blocked for longer than one transaction -------------

TEST_F(Busy, LongOperationsPumpBetweenRows) {
    MakeSlow();
    std::vector<Clock::time_point> pumps;
    ui.progress.onPump = [&] { pumps.push_back(Clock::now()); };
    struct tagOP {
        const char* szName;
        std::function<bool()> run;
    };
    const tagOP ops[] = {
        {"read all", [&] { return pOps->ReadAll(); }},
        {"operating values", [&] { return pOps->ReadOperatingValues(); }},
        {"write group", [&] { return pOps->WriteGroup(kTabCommon); }},
    };
    for (const tagOP& op : ops) {
        SCOPED_TRACE(op.szName);
        pumps.clear();
        const auto t0 = Clock::now();
        ASSERT_TRUE(op.run());
        pumps.push_back(Clock::now());
        ASSERT_GE(pumps.size(), 3u);
        Clock::duration maxGap = pumps.front() - t0;
        for (size_t i = 1; i < pumps.size(); ++i)
            maxGap = std::max(maxGap, pumps[i] - pumps[i - 1]);
        EXPECT_LE(maxGap, kTransactionTimeout + kSlack) << Ms(maxGap) << " ms without pumping";
        std::printf("[ busy ] %s: %zu pumps in %.0f ms, longest gap %.0f ms\n", op.szName,
                    pumps.size(), Ms(Clock::now() - t0), Ms(maxGap));
    }
    EXPECT_TRUE(ui.messages.boxes.empty());
}

// ---- Closing while busy ---------------------------------------------------------------

struct tagBUSY_CASE {
    const char* szName;
    bool bSlow; // every reply just inside the time-out; else the counter is at another address
    bool bPoll;
    bool bLog;
    bool bMonitor;
    bool bSearch;
};

class ClosingWhileBusy : public Busy, public ::testing::WithParamInterface<tagBUSY_CASE> {};

TEST_P(ClosingWhileBusy, EndsWithinOneTransaction) {
    const tagBUSY_CASE& c = GetParam();
    const std::string strLog = ::testing::TempDir() + "rn52_closing_" + c.szName + ".log";
    CNotifyQueue dialog;
    if (c.bSlow)
        MakeSlow();
    if (c.bLog) {
        ASSERT_TRUE(pOps->StartLogging(strLog));
    }
    if (c.bMonitor)
        pOps->StartLinkMonitor();
    if (c.bPoll) {
        pOps->SetPollPeriod(500);
        pOps->SetPolling(true);
        // one cycle of eight slow transactions takes longer than the period:
        // from here on the worker is nearly always inside a transaction
        ASSERT_TRUE(loop.RunUntilMessage(ENotify::PollValues, 10s));
        loop.RunFor(150ms);
    }
    if (c.bSearch) {
        ASSERT_TRUE(pSim->SetParameter("Addr", 200)); // far away: every probe goes unanswered
        pOps->BeginSearch();
        pOps->StartSearch(dialog);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(dialog.TakeUntil(ENotify::ScanProgress, 5s));
    }
    if (c.bMonitor && !c.bPoll)
        loop.RunFor(1200ms); // into its checks

    const Clock::duration took = Close();
    EXPECT_LE(took, kTransactionTimeout + kSlack)
        << Ms(took) << " ms; one transaction's time-out is " << kTransactionTimeout.count()
        << " ms";
    std::printf("[ closing ] %s: %.0f ms (transaction time-out %lld ms)\n", c.szName, Ms(took),
                static_cast<long long>(kTransactionTimeout.count()));
    ExpectSilenceAfterClose();
    EXPECT_FALSE(dialog.Take(0ms)) << "nothing from the search after the close";

    if (c.bLog) {
        // The log is closed and holds whole lines only.
        std::ifstream in(strLog, std::ios::binary);
        const std::string strFile(std::istreambuf_iterator<char>(in), {});
        EXPECT_FALSE(strFile.empty());
        EXPECT_EQ(strFile.substr(strFile.size() >= 3 ? strFile.size() - 3 : 0), " \r\n");
        std::remove(strLog.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Workers, ClosingWhileBusy,
    ::testing::Values(tagBUSY_CASE{"Polling", true, true, false, false, false},
                      tagBUSY_CASE{"PollingAndLogging", true, true, true, false, false},
                      tagBUSY_CASE{"LinkMonitor", true, false, false, true, false},
                      tagBUSY_CASE{"PollingLoggingAndMonitor", true, true, true, true, false},
                      tagBUSY_CASE{"Searching", false, false, false, false, true}),
    [](const auto& info) { return std::string(info.param.szName); });

TEST_F(Busy, ClosingWhileTheMonitorReopensALostPort) {
    pOps->SetPolling(true);
    pOps->StartLinkMonitor();
    ASSERT_TRUE(loop.RunUntilMessage(ENotify::PollValues, 5s));
    pLine->SetPlugged(false);
    ASSERT_TRUE(loop.RunUntil([&] { return !pOps->IsConnected(); }, 5s));
    loop.RunFor(1200ms); // at least one attempt to reopen it
    const Clock::duration took = Close();
    EXPECT_LE(took, kTransactionTimeout + kSlack) << Ms(took) << " ms";
    ExpectSilenceAfterClose();
}

} // namespace
