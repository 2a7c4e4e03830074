// A lost port, end to end through the device layer: while the view is
// connected and polling, the simulated counter's pseudo-terminal is closed and
// its symlink removed (a USB converter pulled out); a few seconds later a new
// one appears under the same name. The link monitor reopens it and the view is
// connected again and polling again with no user action; the user has seen
// exactly one warning, naming the port and the cause. The same for a counter
// behind a network server: the
// server stops listening and closes the connection (a gateway that reboots),
// then listens again on the same port.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "support/DeviceRig.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

bool PathExists(const std::string& strPath) {
    struct stat st {};
    return ::lstat(strPath.c_str(), &st) == 0;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct tagLOST_CASE {
    const char* szName;
    int nProtocol;
    uint32_t dwPollPeriod; // 10 s: the monitor, not the poll worker, notices the loss
    bool bTcp = false;     // behind a transparent TCP server instead of a pty
};

class LostPort : public ::testing::TestWithParam<tagLOST_CASE>, protected rn52test::CDeviceRig {
protected:
    void SetUp() override {
        ASSERT_TRUE(pSim->SetParameter("bPS", 8)); // 115200 bit/s: short time-outs
        if (GetParam().bTcp)
            MakeOpsOnTcp(GetParam().nProtocol, 8);
        else
            MakeOpsOnPty(std::string("lost_port_") + GetParam().szName, GetParam().nProtocol, 8);
    }
    // Pulled out: the pty hangs up and its name is gone, or the server closes
    // the connection and no longer listens.
    void Lose() {
        if (GetParam().bTcp) {
            wNetPort = pNet->GetPort();
            pNet->Close();
        } else {
            pServer->Close();
            ASSERT_FALSE(PathExists(strLink));
        }
    }
    // Plugged in again: a new pty under the same name, or the same port listened on.
    void Restore() {
        std::string strError;
        if (GetParam().bTcp) {
            ASSERT_TRUE(pNet->Open("127.0.0.1", wNetPort, strError)) << strError;
        } else {
            ASSERT_TRUE(pServer->Reopen(strError)) << strError;
            ASSERT_TRUE(PathExists(strLink));
        }
    }

    uint16_t wNetPort = 0;
};

TEST_P(LostPort, ReopenedUnderTheSameNameWithOneWarning) {
    ASSERT_TRUE(pOps->ApplyPortSettings());
    pOps->StartLinkMonitor();
    pOps->SetPollPeriod(GetParam().dwPollPeriod);
    pOps->SetPolling(true);
    ASSERT_TRUE(loop.RunUntilMessage(ENotify::PollValues, 5s));
    ASSERT_TRUE(ui.messages.boxes.empty());

    const auto tpLost = Clock::now();
    ASSERT_NO_FATAL_FAILURE(Lose());
    ASSERT_TRUE(
        loop.RunUntil([&] { return !pOps->IsConnected() && !ui.messages.boxes.empty(); }, 5s))
        << "the loss was not noticed";
    const double dNoticed = Seconds(Clock::now() - tpLost);
    EXPECT_LT(dNoticed, 3.0) << "the monitor checks about once a second";
    EXPECT_FALSE(pOps->IsPolling());

    // Away for a few seconds; the monitor keeps trying to reopen it.
    loop.RunFor(3s);
    EXPECT_FALSE(pOps->IsConnected());
    EXPECT_TRUE(pOps->IsLinkMonitorRunning());
    EXPECT_EQ(ui.messages.boxes.size(), 1u) << "nothing more while the port is away";

    const auto tpBack = Clock::now();
    ASSERT_NO_FATAL_FAILURE(Restore());
    ASSERT_TRUE(loop.RunUntil([&] { return pOps->IsConnected(); }, 5s))
        << "not connected again without a user action";
    const double dBack = Seconds(Clock::now() - tpBack);
    EXPECT_LT(dBack, 3.5) << "a reopen, then a check, about a second apart";
    loop.RunFor(300ms); // anything still queued

    ASSERT_EQ(ui.messages.boxes.size(), 1u);
    EXPECT_EQ(ui.messages.boxes[0].strText.rfind("Потеряна связь с портом <" + strLink + ">: ", 0),
              0u)
        << ui.messages.boxes[0].strText;
    EXPECT_EQ(ui.messages.boxes[0].strCaption, "CfgRN52");
    EXPECT_EQ(ui.messages.boxes[0].eIcon, EMsgIcon::Warning);
    EXPECT_EQ(loop.Count(ENotify::LinkChanged, 0), 1u);
    EXPECT_EQ(loop.Count(ENotify::LinkChanged, 1), 1u);
    EXPECT_LE(loop.Count(ENotify::PollFailed), 1u);
    ASSERT_FALSE(ui.controls.updates.empty());
    EXPECT_TRUE(ui.controls.updates.back());
    EXPECT_TRUE(ui.controls.pollingChecks.back()) << "polling goes on by itself";
    EXPECT_TRUE(pOps->IsPolling());
    EXPECT_EQ(pOps->GetProtocol().GetPortName(), strLink);

    // The device works as before.
    ASSERT_TRUE(pSim->SetParameter("U2", 4321));
    EXPECT_TRUE(pOps->ReadSettingsAt(&params.v.U2, 1));
    EXPECT_EQ(params.v.U2, 4321);
    pOps->SetPollPeriod(500);
    EXPECT_TRUE(loop.RunUntilMessage(ENotify::PollValues, 12s));
    pOps->StopWorkers();
    EXPECT_EQ(ui.messages.boxes.size(), 1u);
    std::printf(
        "[ lost port ] %s: noticed after %.2f s, connected %.2f s after the port came back\n",
        GetParam().szName, dNoticed, dBack);
}

INSTANTIATE_TEST_SUITE_P(Protocols, LostPort,
                         ::testing::Values(tagLOST_CASE{"Virs", kProtocolVirs, 500},
                                           tagLOST_CASE{"Rtu_MonitorFirst", kProtocolRtu, 10000},
                                           tagLOST_CASE{"Ascii", kProtocolAscii, 500},
                                           tagLOST_CASE{"Tcp_Rtu", kProtocolRtu, 500, true},
                                           tagLOST_CASE{"Tcp_Virs_MonitorFirst", kProtocolVirs,
                                                        10000, true}),
                         [](const auto& info) { return std::string(info.param.szName); });

} // namespace
