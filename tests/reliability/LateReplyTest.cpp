// A reply that comes after the engine gave up waiting must never be taken for
// the answer to the next request: on a pseudo-terminal (where nothing drops
// it in flight) the simulated counter answers the read of "U1" too late, then
// answers the read of "U2", a row of the same shape, slowly but in time. The
// late "U1" reply arrives while the engine waits for "U2".
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "link/Protocol.h"
#include "model/PortSettings.h"
#include "sim/SimCounter.h"
#include "sim/SimPtyServer.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kBaud = 115200;

class LateReply : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        pSim = std::make_shared<CSimCounter>();
        ASSERT_TRUE(pSim->SetParameter("bPS", 8));
        ASSERT_TRUE(pSim->SetParameter("U1", 111111));
        ASSERT_TRUE(pSim->SetParameter("U2", 222222));
        pServer = std::make_unique<CSimPtyServer>(pSim);
        const std::string strLink = ::testing::TempDir() + "rn52_late_reply_" +
                                    std::to_string(getpid()) + "_" + std::to_string(GetParam());
        std::string strError;
        ASSERT_TRUE(pServer->Open(strLink, strError)) << strError;
        engine.SetParameters(&params);
        ASSERT_EQ(engine.SetupPort(strLink, GetParam(), {kBaud}), RC_OK);
        // The read time-out of a reply: U1 and U2 have the same reply length.
        const size_t nChars = GetParam() == kProtocolVirs    ? 42
                              : GetParam() == kProtocolAscii ? 19
                                                             : 9;
        timeout = std::chrono::milliseconds(CProtocol::GetReplyReadTotalTimeout(nChars, kBaud));
    }
    void TearDown() override { pServer.reset(); }

    std::shared_ptr<CSimCounter> pSim;
    std::unique_ptr<CSimPtyServer> pServer;
    CParametersRN52 params;
    CProtocol engine;
    std::chrono::milliseconds timeout{};
};

TEST_P(LateReply, IsNotTakenForTheNextAnswer) {
    pSim->AddFault({ESimFault::Late});
    pSim->SetLateDelay(timeout + 20ms); // after the engine has given up
    EXPECT_EQ(engine.ReadByValue(&params.v.U1, 16), RC_TIMEOUT);
    pSim->SetLateDelay(timeout - 40ms); // slow, but in time: the late one comes first
    params.v.U2 = 0;
    EXPECT_EQ(engine.ReadByValue(&params.v.U2, 16), RC_OK);
    EXPECT_EQ(params.v.U2, 222222) << "the late reply to U1 was taken for U2's";
    EXPECT_EQ(params.GetState(ROW_U2), kStateRead);
    pSim->ClearFaults();
    EXPECT_EQ(engine.ReadByValue(&params.v.U1, 16), RC_OK);
    EXPECT_EQ(params.v.U1, 111111);
}

TEST_P(LateReply, OnlyTheSameDeviceWaitsForTheLineToFallQuiet) {
    // The device search asks one address after the other: a late reply from the
    // last one is told apart by its address, so the next one is asked at once.
    pSim->AddFault({ESimFault::Silence});
    ASSERT_EQ(engine.ReadByValue(&params.v.dev, 16), RC_TIMEOUT);
    auto t0 = Clock::now();
    EXPECT_EQ(engine.ReadByValue(&params.v.dev, 17), RC_TIMEOUT);
    const auto otherDevice = Clock::now() - t0;
    t0 = Clock::now();
    EXPECT_EQ(engine.ReadByValue(&params.v.dev, 17), RC_TIMEOUT);
    const auto sameDevice = Clock::now() - t0;
    EXPECT_LT(otherDevice, timeout * 17 / 10);
    EXPECT_GE(sameDevice, timeout * 2 - 10ms);
    // The counter itself, after another device failed, and after it answered.
    // Measured against the same two reads on a quiet line, so that a loaded
    // machine slows both alike while a wait of its own still shows.
    pSim->ClearFaults();
    t0 = Clock::now();
    EXPECT_EQ(engine.ReadByValue(&params.v.dev, 16), RC_OK);
    EXPECT_EQ(engine.ReadByValue(&params.v.ver, 16), RC_OK);
    const auto afterFailure = Clock::now() - t0;
    t0 = Clock::now();
    EXPECT_EQ(engine.ReadByValue(&params.v.dev, 16), RC_OK);
    EXPECT_EQ(engine.ReadByValue(&params.v.ver, 16), RC_OK);
    const auto quiet = Clock::now() - t0;
    EXPECT_LT(afterFailure, quiet + timeout / 2);
}

INSTANTIATE_TEST_SUITE_P(Protocols, LateReply,
                         ::testing::Values(kProtocolRtu, kProtocolAscii, kProtocolVirs),
                         [](const auto& info) {
                             return std::string(info.param == kProtocolRtu     ? "Rtu"
                                                : info.param == kProtocolAscii ? "Ascii"
                                                                               : "Virs");
                         });

} // namespace
