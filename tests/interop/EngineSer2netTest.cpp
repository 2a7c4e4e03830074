// The engine through ser2net, a serial device server nobody here wrote, in
// front of the simulated counter's pseudo-terminal: a raw TCP accepter
// (tcp://) and a Telnet COM-port-control accepter (rfc2217://). Through RFC
// 2217 the engine's line settings reach the pty the counter reads, so a
// counter at 19200 bit/s answers only once the engine asked for 19200; data
// and check bytes 0xFF cross intact both ways; a server that goes away and
// comes back is reopened. The program exits 77 (ctest: skipped) when ser2net
// is missing and RN52_REQUIRE_PEERS is not set.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "InteropChild.h"
#include "link/ModbusFrame.h"
#include "link/PosixSerialPort.h"
#include "link/Protocol.h"
#include "model/Parameters.h"
#include "model/PortSettings.h"
#include "sim/SimCounter.h"
#include "sim/SimPtyServer.h"
#include "support/LocalPorts.h"

namespace {
using interop::CChild;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The pty's rate as its far end set it (ser2net holds the slave open).
uint32_t PtyBaud(const std::string& strSlave) {
    const int fd = ::open(strSlave.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    tagLINE_SETTINGS s;
    const bool bOk = fd >= 0 && CPosixSerialPort::ReadLineSettings(fd, s);
    if (fd >= 0)
        ::close(fd);
    return bOk ? s.dwBaud : 0;
}

// A U1 value whose RTU read reply carries 0xFF in its data and in its CRC.
int32_t ValueWithFfInDataAndCrc() {
    for (int32_t v = 0xFF; v < 999999; v += 0x100) {
        const uint8_t reply[] = {16,
                                 3,
                                 4,
                                 static_cast<uint8_t>(v >> 8),
                                 static_cast<uint8_t>(v),
                                 static_cast<uint8_t>(v >> 24),
                                 static_cast<uint8_t>(v >> 16)};
        const uint16_t crc = ModbusCrc16(reply);
        if ((crc & 0xFF) == 0xFF || (crc >> 8) == 0xFF)
            return v;
    }
    return 0xFF;
}

class EngineThroughSer2net : public ::testing::Test {
protected:
    void SetUp() override {
        char szDir[] = "/tmp/rn52-ser2net-XXXXXX";
        ASSERT_NE(::mkdtemp(szDir), nullptr) << std::strerror(errno);
        m_strDir = szDir;
        m_pCounter = std::make_shared<CSimCounter>();
        m_pCounter->SetStarted(false);
        ASSERT_TRUE(m_pCounter->SetParameter("bPS", 4)); // the counter listens at 19200
        m_pPty = std::make_unique<CSimPtyServer>(m_pCounter);
        std::string strError;
        ASSERT_TRUE(m_pPty->Open("", strError)) << strError;
        m_wRaw = rn52test::FreeLocalPort();
        m_wRfc = rn52test::FreeLocalPort();
        ASSERT_NE(m_wRaw, m_wRfc);
        ASSERT_NO_FATAL_FAILURE(StartServer());
        m_engine.SetParameters(&m_params);
        m_engine.SetNetWait(200);
    }
    void TearDown() override {
        m_ser2net.Terminate();
        m_pPty.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_strDir, ec);
    }

    // The raw accepter's line is fixed at 19200; the RFC 2217 one starts at
    // 9600 and takes what its client asks for.
    void StartServer() {
        const std::string strSlave = m_pPty->GetSlavePath();
        const std::string strConfig = m_strDir + "/ser2net.yaml";
        std::ofstream(strConfig) << "connection: &raw\n"
                                    "    accepter: tcp,127.0.0.1,"
                                 << m_wRaw
                                 << "\n"
                                    "    connector: serialdev,"
                                 << strSlave
                                 << ",19200n81,local\n"
                                    "    options:\n"
                                    "      kickolduser: true\n"
                                    "connection: &rfc\n"
                                    "    accepter: telnet(rfc2217),tcp,127.0.0.1,"
                                 << m_wRfc
                                 << "\n"
                                    "    connector: serialdev,"
                                 << strSlave
                                 << ",9600n81,local\n"
                                    "    options:\n"
                                    "      kickolduser: true\n";
        ASSERT_TRUE(m_ser2net.Start(
            {rn52test::Ser2netPath(), "-n", "-d", "-c", strConfig, "-P", m_strDir + "/ser2net.pid"},
            m_strDir + "/ser2net.log"));
        const auto deadline = Clock::now() + 10s;
        while (!(rn52test::IsListening(m_wRaw) && rn52test::IsListening(m_wRfc)) &&
               Clock::now() < deadline)
            std::this_thread::sleep_for(20ms); // ser2net listens a moment after it started
        ASSERT_TRUE(rn52test::IsListening(m_wRaw) && rn52test::IsListening(m_wRfc))
            << "ser2net does not listen";
    }
    std::string Raw() const { return "tcp://127.0.0.1:" + std::to_string(m_wRaw); }
    std::string Rfc() const { return "rfc2217://127.0.0.1:" + std::to_string(m_wRfc); }
    uint8_t Read(const void* pValue) { return m_engine.ReadByValue(pValue, 16); }

    std::string m_strDir;
    std::shared_ptr<CSimCounter> m_pCounter;
    std::unique_ptr<CSimPtyServer> m_pPty;
    uint16_t m_wRaw = 0, m_wRfc = 0;
    CChild m_ser2net;
    CParametersRN52 m_params;
    CProtocol m_engine;
};

TEST_F(EngineThroughSer2net, RawStreamCarriesEveryProtocol) {
    const int32_t nValue = ValueWithFfInDataAndCrc();
    ASSERT_TRUE(m_pCounter->SetParameter("U1", nValue));
    for (int nProtocol : {kProtocolRtu, kProtocolAscii, kProtocolVirs}) {
        SCOPED_TRACE(nProtocol);
        // The line settings are the server's: the engine's 9600 changes nothing.
        ASSERT_EQ(m_engine.SetupPort(Raw(), nProtocol, {9600}), RC_OK)
            << m_engine.GetLastPortError();
        m_params.v.U1 = 0;
        EXPECT_EQ(Read(&m_params.v.dev), RC_OK);
        EXPECT_EQ(Read(&m_params.v.U1), RC_OK);
        EXPECT_EQ(m_params.v.U1, nValue);
    }
    EXPECT_EQ(PtyBaud(m_pPty->GetSlavePath()), 19200u);
}

TEST_F(EngineThroughSer2net, Rfc2217BaudRateReachesTheCounter) {
    for (int nProtocol : {kProtocolRtu, kProtocolAscii, kProtocolVirs}) {
        SCOPED_TRACE(nProtocol);
        ASSERT_EQ(m_engine.SetupPort(Rfc(), nProtocol, {9600}), RC_OK)
            << m_engine.GetLastPortError();
        EXPECT_EQ(PtyBaud(m_pPty->GetSlavePath()), 9600u);
        EXPECT_EQ(Read(&m_params.v.dev), RC_TIMEOUT) << "heard at 9600 by a counter at 19200";
        ASSERT_EQ(m_engine.SetupPort(Rfc(), nProtocol, {19200}), RC_OK)
            << m_engine.GetLastPortError();
        EXPECT_EQ(PtyBaud(m_pPty->GetSlavePath()), 19200u);
        EXPECT_EQ(Read(&m_params.v.dev), RC_OK);
    }
}

TEST_F(EngineThroughSer2net, Rfc2217CarriesFfBothWays) {
    const int32_t nValue = ValueWithFfInDataAndCrc();
    for (int nProtocol : {kProtocolRtu, kProtocolVirs}) {
        SCOPED_TRACE(nProtocol);
        ASSERT_EQ(m_engine.SetupPort(Rfc(), nProtocol, {19200}), RC_OK);
        // Out: a write whose data holds 0xFF; back: a reply whose data and check hold it.
        ASSERT_TRUE(m_pCounter->SetParameter("U1", 1));
        m_params.v.U1 = nValue;
        ASSERT_EQ(m_engine.WriteByValue(&m_params.v.U1, 16), RC_OK);
        int64_t n = 0;
        ASSERT_TRUE(m_pCounter->GetParameter("U1", n));
        EXPECT_EQ(n, nValue);
        m_params.v.U1 = 0;
        ASSERT_EQ(Read(&m_params.v.U1), RC_OK);
        EXPECT_EQ(m_params.v.U1, nValue);
        m_params.v.F = 0;
        ASSERT_TRUE(m_pCounter->SetParameter("F", 0xFFFFFF));
        ASSERT_EQ(Read(&m_params.v.F), RC_OK);
        EXPECT_EQ(m_params.v.F, 0xFFFFFFu);
    }
}

TEST_F(EngineThroughSer2net, ServerGoneAndBackIsReopened) {
    ASSERT_EQ(m_engine.SetupPort(Rfc(), kProtocolRtu, {19200}), RC_OK);
    ASSERT_EQ(Read(&m_params.v.dev), RC_OK);
    m_ser2net.Terminate();
    // No reply, then the port is known gone; reopening fails while nobody listens.
    uint8_t rc = Read(&m_params.v.dev);
    EXPECT_TRUE(rc == RC_TIMEOUT || rc == RC_PORT) << int(rc);
    if (rc != RC_PORT)
        rc = Read(&m_params.v.dev);
    EXPECT_EQ(rc, RC_PORT);
    EXPECT_FALSE(m_engine.Reopen());
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_TRUE(m_engine.Reopen()) << "the same address, with its line settings";
    EXPECT_EQ(PtyBaud(m_pPty->GetSlavePath()), 19200u);
    EXPECT_EQ(Read(&m_params.v.dev), RC_OK);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (rn52test::Ser2netPath().empty()) {
        std::printf("ser2net is not installed\n");
        return std::getenv("RN52_REQUIRE_PEERS") ? 1 : 77;
    }
    return RUN_ALL_TESTS();
}
