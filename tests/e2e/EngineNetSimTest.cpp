// The real engine over tcp:// and mbtcp:// against the simulated counter's own
// TCP server: every row read and written back in each protocol the port
// carries, the counter's faults as a network server shows them, a connection
// the server drops, and the wire timing held over the network.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "link/Protocol.h"
#include "model/Parameters.h"
#include "model/PortSettings.h"
#include "sim/SimCounter.h"
#include "sim/SimTcpServer.h"
#include "support/Timing.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct tagNET_CASE {
    const char* szName;
    ESimNetMode eMode;
    int nProtocol;
};

class EngineOnNetSim : public ::testing::TestWithParam<tagNET_CASE> {
protected:
    void SetUp() override {
        counter = std::make_shared<CSimCounter>();
        counter->SetStarted(false);
        server = std::make_unique<CSimTcpServer>(counter, GetParam().eMode);
        std::string strError;
        ASSERT_TRUE(server->Open("127.0.0.1", 0, strError)) << strError;
        engine.SetParameters(&params);
        engine.SetNetWait(100);
        ASSERT_EQ(engine.SetupPort(server->GetPortName(), GetParam().nProtocol, {9600}), RC_OK);
    }
    uint8_t Read(const void* pValue) { return engine.ReadByValue(pValue, 16); }

    std::shared_ptr<CSimCounter> counter;
    std::unique_ptr<CSimTcpServer> server;
    CParametersRN52 params;
    CProtocol engine;
};

TEST_P(EngineOnNetSim, EveryRowReadAndAWriteTaken) {
    ASSERT_TRUE(counter->SetParameter("U1", -2)); // 0xFF bytes in the data
    ASSERT_TRUE(counter->SetParameter("F", 0xFFFF));
    for (int nRow = 0; nRow < params.GetRowCount(); ++nRow) {
        const tagST_DATA_PROT& row = params.GetRow(nRow);
        if (std::string(row.szName, 4) == "APLY")
            continue; // a command, never read
        EXPECT_EQ(CProtocol::CSession(engine).ReadRow(nRow, 16), RC_OK) << nRow;
    }
    EXPECT_EQ(params.v.U1, -2);
    EXPECT_EQ(params.v.F, 0xFFFFu);
    EXPECT_EQ(params.GetValueTextByValue(&params.v.dev), "RN52");
    params.v.t2 = 999990;
    ASSERT_EQ(engine.WriteByValue(&params.v.t2, 16), RC_OK);
    int64_t n = 0;
    ASSERT_TRUE(counter->GetParameter("t2", n));
    EXPECT_EQ(n, 999990);
}

TEST_P(EngineOnNetSim, FaultsEndWithTheirCodes) {
    struct tagFAULT {
        ESimFault eKind;
        uint8_t byStream; // result over a transparent stream
        uint8_t byMbtcp;  // over Modbus TCP: the gateway drops what fails its check
    };
    const bool bMbtcp = GetParam().eMode == ESimNetMode::ModbusTcp;
    const bool bRtu = GetParam().nProtocol == kProtocolRtu;
    const tagFAULT faults[] = {
        {ESimFault::Silence, RC_TIMEOUT, RC_TIMEOUT},
        {ESimFault::BadChecksum, RC_CHECKSUM, RC_TIMEOUT},
        {ESimFault::OtherAddress, RC_ADDRESS, RC_ADDRESS},
        // A cut text frame never ends; a cut RTU frame ends at its gap.
        {ESimFault::Truncated, bRtu ? RC_CHECKSUM : RC_TIMEOUT, RC_TIMEOUT},
        {ESimFault::Noise, RC_OK, RC_OK},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(SimFaultName(f.eKind));
        counter->ClearFaults();
        counter->AddFault({f.eKind, 1, 0});
        const auto t0 = Clock::now();
        const uint8_t rc = Read(&params.v.U1);
        const auto elapsed = Clock::now() - t0;
        const uint8_t byWant = bMbtcp ? f.byMbtcp : f.byStream;
        if (bRtu && !bMbtcp && f.eKind == ESimFault::Noise) {
            // Junk before an RTU frame spoils it; nothing tells where the frame begins.
            EXPECT_NE(rc, RC_OK);
        } else {
            EXPECT_EQ(rc, byWant) << GetErrorText(rc);
        }
        EXPECT_LE(elapsed, engine.GetLastCallLimit() + rn52test::Slack(50ms));
    }
    counter->ClearFaults();
    EXPECT_EQ(Read(&params.v.U1), RC_OK) << "the line is usable after the faults";
}

TEST_P(EngineOnNetSim, ConnectionLostThenReopened) {
    // The server hangs up instead of answering: the port is lost at once.
    counter->AddFault({ESimFault::Close, 1, 0});
    EXPECT_EQ(Read(&params.v.dev), RC_PORT);
    counter->ClearFaults();
    EXPECT_EQ(Read(&params.v.dev), RC_PORT);
    ASSERT_TRUE(engine.Reopen());
    EXPECT_EQ(Read(&params.v.dev), RC_OK);

    // The server drops the connection between requests (a gateway reboots).
    server->DropClient();
    const auto until = Clock::now() + 2s;
    uint8_t rc = RC_OK;
    while (rc != RC_PORT && Clock::now() < until)
        rc = Read(&params.v.dev);
    EXPECT_EQ(rc, RC_PORT);
    ASSERT_TRUE(engine.Reopen());
    EXPECT_EQ(Read(&params.v.dev), RC_OK);

    // Away: reopening fails until it listens again on the same port.
    const uint16_t wPort = server->GetPort();
    server->Close();
    EXPECT_FALSE(engine.Reopen());
    std::string strError;
    ASSERT_TRUE(server->Open("127.0.0.1", wPort, strError)) << strError;
    ASSERT_TRUE(engine.Reopen());
    EXPECT_EQ(Read(&params.v.dev), RC_OK);
    EXPECT_EQ(engine.GetPortName(), server->GetPortName());
}

INSTANTIATE_TEST_SUITE_P(
    Ports, EngineOnNetSim,
    ::testing::Values(tagNET_CASE{"TcpRtu", ESimNetMode::Stream, kProtocolRtu},
                      tagNET_CASE{"TcpAscii", ESimNetMode::Stream, kProtocolAscii},
                      tagNET_CASE{"TcpVirs", ESimNetMode::Stream, kProtocolVirs},
                      tagNET_CASE{"MbtcpRtu", ESimNetMode::ModbusTcp, kProtocolRtu},
                      tagNET_CASE{"MbtcpAscii", ESimNetMode::ModbusTcp, kProtocolAscii}),
    [](const auto& info) { return std::string(info.param.szName); });

TEST(SimListen, Forms) {
    struct tagCASE {
        const char* szText;
        bool bOk;
        ESimNetMode eMode;
        const char* szHost;
        uint16_t wPort;
    };
    const tagCASE cases[] = {
        {"tcp:5020", true, ESimNetMode::Stream, "127.0.0.1", 5020},
        {"mbtcp:0.0.0.0:502", true, ESimNetMode::ModbusTcp, "0.0.0.0", 502},
        {"tcp:[::1]:0", true, ESimNetMode::Stream, "::1", 0},
        {"tcp:", false, {}, "", 0},
        {"tcp:host:", false, {}, "", 0},
        {"tcp::502", false, {}, "", 0},
        {"tcp:70000", false, {}, "", 0},
        {"udp:502", false, {}, "", 0},
        {"tcp://127.0.0.1:502", false, {}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szText);
        ESimNetMode eMode{};
        std::string strHost;
        uint16_t wPort = 1;
        ASSERT_EQ(ParseSimListen(c.szText, eMode, strHost, wPort), c.bOk);
        if (c.bOk) {
            EXPECT_EQ(eMode, c.eMode);
            EXPECT_EQ(strHost, c.szHost);
            EXPECT_EQ(wPort, c.wPort);
        }
    }
}

} // namespace
