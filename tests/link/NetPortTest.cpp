// Network ports against scripted servers on 127.0.0.1: a malformed or refused address, the
// Modbus TCP frame (vectors made by pymodbus), the engine over tcp:// and
// mbtcp:// when the server is silent, hangs up, answers with another
// transaction id or sends half a frame, and the Telnet side of rfc2217://
// (settings by subnegotiation, 0xFF doubled both ways, option requests
// answered).
#include <gtest/gtest.h>

#ifndef _WIN32
#include <netdb.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "LinkTestUtil.h"
#include "link/NameLookup.h"
#include "link/NetPort.h"
#include "link/NetSocket.h"
#include "link/Protocol.h"
#include "link/SystemPort.h"
#include "model/Parameters.h"
#include "model/PortSettings.h"
#include "support/Timing.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

ByteVec FromHex(const char* sz) {
    ByteVec v;
    for (size_t i = 0; sz[i] && sz[i + 1]; i += 2)
        v.push_back(static_cast<uint8_t>(std::stoi(std::string(sz + i, 2), nullptr, 16)));
    return v;
}

// The scripts' sockets block, on either system.
#ifdef _WIN32
constexpr int kNoSignal = 0;
NetSocket TcpSocket() {
    StartNetSockets();
    return ::socket(AF_INET, SOCK_STREAM, 0);
}
NetSocket AcceptOne(NetSocket fdListen) {
    const NetSocket fd = ::accept(fdListen, nullptr, nullptr);
    u_long nBlocking = 0; // an accepted socket takes the listener's mode on Windows
    if (fd != kNoSocket)
        ::ioctlsocket(fd, FIONBIO, &nBlocking);
    return fd;
}
#else
constexpr int kNoSignal = MSG_NOSIGNAL;
NetSocket TcpSocket() {
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}
NetSocket AcceptOne(NetSocket fdListen) {
    return ::accept4(fdListen, nullptr, nullptr, SOCK_CLOEXEC);
}
#endif

// One connection at a time on 127.0.0.1, handed to a script on the server's
// thread. The script's end closes the connection; Stop ends the wait of a
// script that holds it open.
class CScriptedServer {
public:
    using Script = std::function<void(CScriptedServer&, NetSocket fd)>;

    explicit CScriptedServer(Script script) : m_script(std::move(script)) {
        m_fdListen = TcpSocket();
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(m_fdListen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::listen(m_fdListen, 2) == 0 &&
            ::getsockname(m_fdListen, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            m_wPort = ntohs(a.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~CScriptedServer() {
        m_bStop = true;
        m_thread.join();
        CloseNetSocket(m_fdListen);
    }
    std::string Name(const char* szScheme) const {
        return std::string(szScheme) + "127.0.0.1:" + std::to_string(m_wPort);
    }
    bool Stopping() const { return m_bStop; }

    // Reads exactly n bytes within the time; fewer when the time runs out or the peer closed.
    ByteVec Read(NetSocket fd, size_t n, std::chrono::milliseconds time = 3s) {
        ByteVec v;
        const auto end = Clock::now() + time;
        while (v.size() < n && Clock::now() < end && !m_bStop) {
            pollfd p{fd, POLLIN, 0};
            if (PollNet(&p, 1, 20) <= 0)
                continue;
            uint8_t buf[512];
            const long r = RecvNet(fd, buf, std::min(sizeof buf, n - v.size()), 0);
            if (r <= 0)
                break;
            v.insert(v.end(), buf, buf + r);
        }
        return v;
    }
    void Write(NetSocket fd, const ByteVec& v) { (void)SendNet(fd, v.data(), v.size(), kNoSignal); }
    void HoldUntilStopped() {
        while (!m_bStop)
            std::this_thread::sleep_for(10ms);
    }
    void Record(const ByteVec& v) {
        std::lock_guard lock(m_mutex);
        m_seen.insert(m_seen.end(), v.begin(), v.end());
    }
    ByteVec Seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    void Run() {
        // Waits in poll, so that Stop ends the wait on either system.
        while (!m_bStop) {
            pollfd p{m_fdListen, POLLIN, 0};
            if (PollNet(&p, 1, 20) <= 0)
                continue;
            const NetSocket fd = AcceptOne(m_fdListen);
            if (fd == kNoSocket)
                return;
            m_script(*this, fd);
            CloseNetSocket(fd);
        }
    }

    Script m_script;
    NetSocket m_fdListen = kNoSocket;
    uint16_t m_wPort = 0;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    ByteVec m_seen;
};

// ---- address forms ---------------------------------------------------------------

TEST(NetAddress, OpenFailsWithAReason) {
    std::string strReason;
    // A malformed address says which forms are accepted.
    EXPECT_EQ(OpenSystemPort("tcp://host", strReason), nullptr);
    EXPECT_NE(strReason.find("rfc2217://ХОСТ:ПОРТ"), std::string::npos) << strReason;
    // Nobody listens: refused at once, not after the connect time-out.
    const NetSocket fd = TcpSocket();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n), 0);
    const std::string strName = "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    const auto t0 = Clock::now();
    strReason.clear();
    EXPECT_EQ(OpenSystemPort(strName, strReason), nullptr);
    EXPECT_EQ(strReason, GetNetErrorText(kNetRefused));
    EXPECT_LT(Clock::now() - t0, 1s);
    CloseNetSocket(fd);
}

TEST(NetAddress, NameLookupKeepsTheConnectLimit) {
    // A resolver that never answers (until the test ends) costs the connect
    // limit and no more; a numeric address never asks it; a name it knows connects.
    // Shared with the helper threads, which may outlive this test.
    struct tagGATE {
        std::mutex mutex;
        std::condition_variable released;
        bool bRelease = false;
        std::atomic<int> nAsked{0};
    };
    const auto gate = std::make_shared<tagGATE>();
    SetNameResolver([gate](const char* szHost, const char* szService, const addrinfo* pHints,
                           addrinfo** ppList) {
        ++gate->nAsked;
        if (std::string(szHost) == "counter.test")
            return ::getaddrinfo("127.0.0.1", szService, pHints, ppList);
        std::unique_lock lock(gate->mutex);
        gate->released.wait(lock, [&] { return gate->bRelease; });
        return EAI_AGAIN;
    });
    std::atomic<int>& nAsked = gate->nAsked;
    CScriptedServer server([](CScriptedServer& s, NetSocket) { s.HoldUntilStopped(); });
    const std::string strPort = server.Name("tcp://").substr(server.Name("tcp://").rfind(':'));
    struct Case {
        const char* szName;
        bool bOpens;
        int nAsks;
    } cases[] = {
        {"never.test", false, 1},
        {"never.test", false, 0}, // the lookup still running is waited for, not started again
        {"127.0.0.1", true, 0},
        {"counter.test", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        tagNET_ADDRESS addr;
        ASSERT_TRUE(ParseNetAddress(std::string("tcp://") + c.szName + strPort, addr));
        const int nBefore = nAsked;
        std::string strReason;
        const auto t0 = Clock::now();
        const auto port = CNetPort::Open(addr, 300ms, strReason);
        const auto elapsed = Clock::now() - t0;
        EXPECT_EQ(port != nullptr, c.bOpens) << strReason;
        EXPECT_LT(elapsed, 300ms + rn52test::Slack(100ms));
        if (!c.bOpens) {
            EXPECT_GE(elapsed, 290ms);
            EXPECT_NE(strReason.find(c.szName), std::string::npos) << strReason;
        }
        // The helper thread may not have called the resolver yet when the lookup is new.
        const auto until = Clock::now() + rn52test::Slack(1s);
        while (nAsked - nBefore < c.nAsks && Clock::now() < until)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(nAsked - nBefore, c.nAsks);
    }
    {
        std::lock_guard lock(gate->mutex);
        gate->bRelease = true;
    }
    gate->released.notify_all();
    SetNameResolver(nullptr);
}

// ---- Modbus TCP frames -----------------------------------------------------------

TEST(ModbusTcpFrame, RequestsAsPymodbusBuildsThem) {
    struct tagCASE {
        const char* szRtu; // without CRC
        uint16_t wTransaction;
        const char* szTcp; // pymodbus's ModbusSocketFramer
    };
    const tagCASE cases[] = {
        {"1003000c0002", 0x1234, "1234000000061003000c0002"},
        {"ff10000c000204ffff00ff", 0xFFFF, "ffff0000000bff10000c000204ffff00ff"},
        {"0101000200"
         "01",
         7, "000700000006010100020001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szTcp);
        const ByteVec rtu = WithCrc(FromHex(c.szRtu));
        uint8_t out[300];
        const size_t n = ModbusTcpFromRtu(rtu, c.wTransaction, out);
        EXPECT_EQ(Hex({out, n}), Hex(FromHex(c.szTcp)));
    }
    uint8_t out[8];
    EXPECT_EQ(ModbusTcpFromRtu(WithCrc(FromHex("1003000c0002")), 1, out), 0u) << "no room";
    EXPECT_EQ(ModbusTcpFromRtu(FromHex("1003"), 1, out), 0u) << "no PDU";
}

TEST(ModbusTcpFrame, RepliesParsedIntoTheirRtuForm) {
    struct tagCASE {
        const char* szTcp;
        bool bHeader;
        uint16_t wTransaction;
        size_t nPdu;
        const char* szRtu; // without CRC; empty: refused
    };
    const tagCASE cases[] = {
        {"000100000007100304abcdff01", true, 1, 6, "100304abcdff01"}, // pymodbus reply
        {"010200000003118302", true, 0x0102, 2, "118302"},            // pymodbus exception
        {"000100010007100304abcdff01", false, 0, 0, ""},              // protocol id 1
        {"000100000001100304abcdff01", false, 0, 0, ""},              // length 1: no PDU
        {"0001000000ff10", false, 0, 0, ""},                          // length 255
        {"00010000000710030402", true, 1, 6, ""},                     // frame not whole
        {"000100", false, 0, 0, ""},                                  // header cut
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szTcp);
        const ByteVec tcp = FromHex(c.szTcp);
        uint16_t wId = 0;
        size_t nPdu = 0;
        ASSERT_EQ(ModbusTcpParseHeader(tcp, wId, nPdu), c.bHeader);
        if (c.bHeader) {
            EXPECT_EQ(wId, c.wTransaction);
            EXPECT_EQ(nPdu, c.nPdu);
        }
        uint8_t out[256];
        const size_t n = ModbusRtuFromTcp(tcp, out);
        const ByteVec want = *c.szRtu ? WithCrc(FromHex(c.szRtu)) : ByteVec{};
        EXPECT_EQ(Hex({out, n}), Hex(want));
    }
}

// ---- the engine against misbehaving servers -----------------------------------------

constexpr unsigned kNetWaitMs = 100;
constexpr int32_t kU1 = -2; // FE FF FF FF: 0xFF crosses in the data

// The reply to a read of U1 (holding registers 12 and 13, low word first).
ByteVec U1Registers() {
    const uint32_t v = static_cast<uint32_t>(kU1);
    return {0x03,
            0x04,
            static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v),
            static_cast<uint8_t>(v >> 24),
            static_cast<uint8_t>(v >> 16)};
}

enum class EBehaviour {
    Answer,
    Silent,
    CloseAfterRequest,
    WrongTransaction,
    HalfFrame,
    LateFirst,
    Flood, // frames with other ids (mbtcp://) or noise (tcp://), without end
};

struct tagFAULT_CASE {
    const char* szName;
    bool bModbusTcp;
    EBehaviour eBehaviour;
    uint8_t byResult;
};

void ServeOne(CScriptedServer& s, NetSocket fd, const tagFAULT_CASE& c) {
    const ByteVec req = s.Read(fd, c.bModbusTcp ? 12 : 8);
    if (req.size() < (c.bModbusTcp ? 12u : 8u))
        return;
    ByteVec reply;
    if (c.bModbusTcp) {
        const ByteVec pdu = U1Registers();
        const uint8_t byLen = static_cast<uint8_t>(pdu.size() + 1);
        auto frame = [&](uint16_t wId) {
            ByteVec f{
                static_cast<uint8_t>(wId >> 8), static_cast<uint8_t>(wId), 0, 0, 0, byLen, req[6]};
            return Cat(f, pdu);
        };
        const uint16_t wId = static_cast<uint16_t>(req[0] << 8 | req[1]);
        reply = frame(c.eBehaviour == EBehaviour::WrongTransaction ? wId + 1 : wId);
        if (c.eBehaviour == EBehaviour::LateFirst) {
            // An answer to the request before, carrying another value.
            ByteVec late = frame(static_cast<uint16_t>(wId - 1));
            late[9] = 0x11;
            reply = Cat(late, reply);
        }
    } else {
        reply = WithCrc(Cat(ByteVec{req[0]}, U1Registers()));
    }
    switch (c.eBehaviour) {
    case EBehaviour::Silent:
        s.HoldUntilStopped();
        return;
    case EBehaviour::CloseAfterRequest:
        return;
    case EBehaviour::Flood: {
        ByteVec flood;
        for (int i = 0; i < 64; ++i) {
            flood = Cat(flood, c.bModbusTcp ? reply : ByteVec(16, 0x55));
            if (c.bModbusTcp)
                flood[flood.size() - reply.size()] ^= 0x80; // each with another id than asked
        }
        // Long enough to show an exchange that waits for it to end.
        const auto end = Clock::now() + 2s;
        while (!s.Stopping() && Clock::now() < end)
            if (SendNet(fd, flood.data(), flood.size(), kNoSignal) < 0 &&
                GetNetError() != kNetWouldBlock)
                return;
        s.HoldUntilStopped();
        return;
    }
    case EBehaviour::HalfFrame:
        reply.resize(reply.size() / 2);
        s.Write(fd, reply);
        s.HoldUntilStopped();
        return;
    default:
        s.Write(fd, reply);
        s.HoldUntilStopped();
        return;
    }
}

class EngineOnServer : public ::testing::TestWithParam<tagFAULT_CASE> {};

TEST_P(EngineOnServer, EndsWithItsCodeWithinItsLimit) {
    const tagFAULT_CASE c = GetParam();
    CScriptedServer server([c](CScriptedServer& s, NetSocket fd) { ServeOne(s, fd, c); });
    CParametersRN52 params;
    CProtocol engine;
    engine.SetParameters(&params);
    engine.SetNetWait(kNetWaitMs);
    ASSERT_EQ(
        engine.SetupPort(server.Name(c.bModbusTcp ? "mbtcp://" : "tcp://"), kProtocolRtu, {115200}),
        RC_OK);
    const auto t0 = Clock::now();
    const uint8_t rc = engine.ReadByValue(&params.v.U1, 16);
    const auto elapsed = Clock::now() - t0;
    EXPECT_EQ(rc, c.byResult) << GetErrorText(rc);
    // The reply window holds the round-trip allowance, and nothing waits beyond it
    // (a gap read past the window would add the allowance once more).
    const auto limit = engine.GetLastCallLimit();
    EXPECT_GE(limit, std::chrono::milliseconds(kNetWaitMs + 101));
    EXPECT_LE(elapsed, limit + rn52test::Slack(std::chrono::milliseconds(kNetWaitMs)));
    if (rc == RC_OK) {
        EXPECT_EQ(params.v.U1, kU1);
    }
    if (c.eBehaviour == EBehaviour::Flood) {
        // The quiet wait after the failure, and the next exchange, end in time too.
        const auto t1 = Clock::now();
        EXPECT_NE(engine.ReadByValue(&params.v.U1, 16), RC_OK);
        EXPECT_LE(Clock::now() - t1, engine.GetLastCallLimit() + rn52test::Slack(50ms));
    }
    if (c.eBehaviour == EBehaviour::CloseAfterRequest) {
        // A lost port, known at once and with its cause; the next request finds it gone too.
        EXPECT_LT(elapsed, limit / 2) << "a closed connection is known at once";
        EXPECT_EQ(engine.GetLastPortError(), GetNetErrorText(kNetReset));
        EXPECT_EQ(engine.ReadByValue(&params.v.U1, 16), RC_PORT);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, EngineOnServer,
    ::testing::Values(tagFAULT_CASE{"TcpAnswers", false, EBehaviour::Answer, RC_OK},
                      tagFAULT_CASE{"TcpSilent", false, EBehaviour::Silent, RC_TIMEOUT},
                      tagFAULT_CASE{"TcpCloses", false, EBehaviour::CloseAfterRequest, RC_PORT},
                      tagFAULT_CASE{"TcpHalfFrame", false, EBehaviour::HalfFrame, RC_CHECKSUM},
                      tagFAULT_CASE{"MbtcpAnswers", true, EBehaviour::Answer, RC_OK},
                      tagFAULT_CASE{"MbtcpSilent", true, EBehaviour::Silent, RC_TIMEOUT},
                      tagFAULT_CASE{"MbtcpCloses", true, EBehaviour::CloseAfterRequest, RC_PORT},
                      tagFAULT_CASE{"MbtcpWrongTransaction", true, EBehaviour::WrongTransaction,
                                    RC_TIMEOUT},
                      tagFAULT_CASE{"MbtcpHalfFrame", true, EBehaviour::HalfFrame, RC_TIMEOUT},
                      tagFAULT_CASE{"MbtcpLateReplyDropped", true, EBehaviour::LateFirst, RC_OK},
                      tagFAULT_CASE{"MbtcpFloodOfOtherIds", true, EBehaviour::Flood, RC_TIMEOUT},
                      tagFAULT_CASE{"TcpFloodOfNoise", false, EBehaviour::Flood, RC_LENGTH}),
    [](const auto& info) { return std::string(info.param.szName); });

TEST(EngineOnServer, VirsRefusedOnModbusTcp) {
    CScriptedServer server([](CScriptedServer& s, NetSocket fd) {
        s.Record(s.Read(fd, 1, 300ms));
        s.HoldUntilStopped();
    });
    CParametersRN52 params;
    CProtocol engine;
    engine.SetParameters(&params);
    std::string strReport;
    engine.SetErrorReport([&](const std::string& s) { strReport = s; });
    EXPECT_EQ(engine.SetupPort(server.Name("mbtcp://"), kProtocolVirs, {9600}), RC_NO_PROTOCOL);
    EXPECT_NE(strReport.find("Вирс"), std::string::npos) << strReport;
    EXPECT_EQ(engine.ReadByValue(&params.v.U1, 16), RC_NO_PROTOCOL);
    EXPECT_TRUE(server.Seen().empty()) << "no Вирс frame went to a Modbus TCP server";
    // A Modbus protocol on the same port is fine.
    EXPECT_EQ(engine.SetupPort(server.Name("mbtcp://"), kProtocolAscii, {9600}), RC_OK);
}

// ---- rfc2217 -------------------------------------------------------------------------

constexpr uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, NOP = 241;

// Confirms each COM-PORT-OPTION command (code + 100, same value), as a server does.
ByteVec Confirmations(const ByteVec& in) {
    ByteVec out;
    for (size_t i = 0; i + 3 < in.size(); ++i) {
        if (in[i] != IAC || in[i + 1] != SB || in[i + 2] != 44)
            continue;
        size_t j = i + 3;
        ByteVec sub{IAC, SB, 44, static_cast<uint8_t>(in[j] + 100)};
        for (++j; j + 1 < in.size() && !(in[j] == IAC && in[j + 1] == SE); ++j)
            sub.push_back(in[j]);
        out = Cat(out, sub, ByteVec{IAC, SE});
    }
    return out;
}

TEST(Rfc2217, SettingsByOptionThenDataWithDoubledIac) {
    // The expected bytes after the client's option offer: 19200 bit/s, 8 data
    // bits, no parity, two stop bits (Modbus without parity).
    const ByteVec kSettings = {IAC, SB,  44, 1,  0, 0, 0x4B, 0,  IAC, SE, IAC, SB, 44, 2,   8, IAC,
                               SE,  IAC, SB, 44, 3, 1, IAC,  SE, IAC, SB, 44,  4,  2,  IAC, SE};
    const ByteVec kOffer = {IAC, WILL, 44, IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3, IAC, DO, 3};
    const ByteVec kRequest = WithCrc({16, 3, 0, 12, 0, 2}); // no 0xFF in it
    CScriptedServer server([&](CScriptedServer& s, NetSocket fd) {
        const ByteVec offer = s.Read(fd, kOffer.size());
        const ByteVec settings = s.Read(fd, kSettings.size());
        s.Record(Cat(offer, settings));
        // An option request in the middle: the client must refuse echo.
        s.Write(fd, Cat(ByteVec{IAC, DO, 1, IAC, NOP}, Confirmations(settings)));
        s.Record(s.Read(fd, 3, 2s)); // the answer to DO 1 comes first
        s.Record(s.Read(fd, kRequest.size(), 2s));
        // The reply carries FE FF FF FF: each 0xFF doubled on the wire.
        const ByteVec reply = WithCrc(Cat(ByteVec{16}, U1Registers()));
        ByteVec wire;
        for (uint8_t b : reply) {
            wire.push_back(b);
            if (b == IAC)
                wire.push_back(IAC);
        }
        s.Write(fd, wire);
        s.HoldUntilStopped();
    });
    CParametersRN52 params;
    CProtocol engine;
    engine.SetParameters(&params);
    ASSERT_EQ(engine.SetupPort(server.Name("rfc2217://"), kProtocolRtu, {19200}), RC_OK);
    ASSERT_EQ(engine.ReadByValue(&params.v.U1, 16), RC_OK);
    EXPECT_EQ(params.v.U1, kU1);
    const ByteVec seen = server.Seen();
    ASSERT_GE(seen.size(), kOffer.size() + kSettings.size() + 3);
    EXPECT_EQ(Hex({seen.data(), kOffer.size()}), Hex(kOffer));
    EXPECT_EQ(Hex({seen.data() + kOffer.size(), kSettings.size()}), Hex(kSettings));
    EXPECT_EQ(Hex({seen.data() + kOffer.size() + kSettings.size(),
                   seen.size() - kOffer.size() - kSettings.size()}),
              Hex(Cat(ByteVec{IAC, WONT, 1}, kRequest)));
}

TEST(Rfc2217, RequestBytesFfDoubled) {
    CScriptedServer server([](CScriptedServer& s, NetSocket fd) {
        (void)s.Read(fd, 15); // the offer
        s.Record(s.Read(fd, 7, 2s));
        s.HoldUntilStopped();
    });
    std::string strReason;
    auto port = OpenSystemPort(server.Name("rfc2217://"), strReason);
    ASSERT_NE(port, nullptr) << strReason;
    EXPECT_EQ(port->GetKind(), EPortKind::Rfc2217);
    const uint8_t data[] = {0xFF, 0x01, 0xFF, 0xFF};
    size_t n = 0;
    ASSERT_TRUE(port->Write(data, sizeof data, n, Clock::now() + 1s));
    EXPECT_EQ(n, sizeof data);
    const auto until = Clock::now() + 3s;
    while (server.Seen().size() < 7 && Clock::now() < until)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(Hex(server.Seen()), Hex(ByteVec{0xFF, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(Rfc2217, UnconfirmedSettingsFailTheOpen) {
    CScriptedServer server([](CScriptedServer& s, NetSocket) { s.HoldUntilStopped(); });
    CParametersRN52 params;
    CProtocol engine;
    engine.SetParameters(&params);
    std::string strReport;
    engine.SetErrorReport([&](const std::string& s) { strReport = s; });
    const auto t0 = Clock::now();
    EXPECT_EQ(engine.SetupPort(server.Name("rfc2217://"), kProtocolRtu, {9600}), RC_PORT_OPEN);
    const auto elapsed = Clock::now() - t0;
    EXPECT_GE(elapsed, CNetPort::kConfirmTimeout);
    EXPECT_LT(elapsed, CNetPort::kConfirmTimeout + rn52test::Slack(500ms));
    EXPECT_NE(strReport.find(GetNetErrorText(kNetTimedOut)), std::string::npos) << strReport;
}

TEST(Rfc2217, ConfirmationOfAnotherValueFailsTheOpen) {
    // The server keeps its own rate, parity or stop size and confirms that instead.
    struct Case {
        const char* szWhat;
        size_t nPatch; // the confirmed value's last byte in the confirmation
        uint8_t byServer;
        const char* szExpect;
    } cases[] = {
        {"rate", 7, 0x80, "скорость: запрошено 19200, у сервера 9600"},
        {"parity", 21, 1, "четность: запрошено чет, у сервера нет"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szWhat);
        CScriptedServer server([&c](CScriptedServer& s, NetSocket fd) {
            (void)s.Read(fd, 15); // the offer
            ByteVec confirm = Confirmations(s.Read(fd, 31));
            if (confirm.size() > c.nPatch) {
                confirm[c.nPatch] = c.byServer;
                if (c.nPatch == 7)
                    confirm[6] = 0x25; // 9600 = 00 00 25 80
            }
            s.Write(fd, confirm);
            s.HoldUntilStopped();
        });
        CParametersRN52 params;
        CProtocol engine;
        engine.SetParameters(&params);
        std::string strReport;
        engine.SetErrorReport([&](const std::string& s) { strReport = s; });
        EXPECT_EQ(
            engine.SetupPort(server.Name("rfc2217://"), kProtocolRtu, {19200, 8, EParity::Even}),
            RC_PORT_OPEN);
        EXPECT_NE(strReport.find(c.szExpect), std::string::npos) << strReport;
    }
}

TEST(NetPort, ServerClosingIsAPortError) {
    CScriptedServer server([](CScriptedServer& s, NetSocket fd) { s.Write(fd, ByteVec{1, 2, 3}); });
    std::string strReason;
    auto port = OpenSystemPort(server.Name("tcp://"), strReason);
    ASSERT_NE(port, nullptr) << strReason;
    uint8_t buf[8];
    size_t n = 0;
    // What came before the close is still read.
    ASSERT_TRUE(port->Read(buf, 3, n, {Clock::now() + 2s, {}}));
    EXPECT_EQ(n, 3u);
    EXPECT_FALSE(port->Read(buf, 1, n, {Clock::now() + 2s, {}}));
    EXPECT_EQ(port->GetLastErrorText(), GetNetErrorText(kNetReset));
    size_t nDropped = 0;
    EXPECT_FALSE(port->Discard(nDropped));
}

TEST(NetPort, ReadKeepsItsDeadlineAndGap) {
    CScriptedServer server([](CScriptedServer& s, NetSocket fd) {
        s.Write(fd, ByteVec{1});
        std::this_thread::sleep_for(300ms);
        s.Write(fd, ByteVec{2});
        s.HoldUntilStopped();
    });
    std::string strReason;
    auto port = OpenSystemPort(server.Name("tcp://"), strReason);
    ASSERT_NE(port, nullptr) << strReason;
    uint8_t buf[8];
    size_t n = 0;
    // A gap shorter than the pause: the first byte alone, long before the deadline.
    auto t0 = Clock::now();
    ASSERT_TRUE(port->Read(buf, 8, n, {t0 + 5s, 40ms}));
    EXPECT_EQ(n, 1u);
    EXPECT_LT(Clock::now() - t0, 2s);
    // No gap rule: the deadline ends it, with the second byte.
    t0 = Clock::now();
    ASSERT_TRUE(port->Read(buf, 8, n, {t0 + 1s, {}}));
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(buf[0], 2);
    EXPECT_GE(Clock::now() - t0, 1s);
    EXPECT_LT(Clock::now() - t0, 1s + rn52test::Slack(100ms));
}

} // namespace

namespace {
TEST(Rfc2217, EndlessTelnetChatterDoesNotHoldARead) {
    CScriptedServer server([](CScriptedServer& s, NetSocket fd) {
        ByteVec nops;
        for (int i = 0; i < 512; ++i)
            nops.insert(nops.end(), {IAC, NOP});
        while (!s.Stopping())
            if (SendNet(fd, nops.data(), nops.size(), kNoSignal) < 0 &&
                GetNetError() != kNetWouldBlock)
                return;
    });
    std::string strReason;
    auto port = OpenSystemPort(server.Name("rfc2217://"), strReason);
    ASSERT_NE(port, nullptr) << strReason;
    uint8_t buf[8];
    size_t n = 0;
    const auto t0 = Clock::now();
    ASSERT_TRUE(port->Read(buf, sizeof buf, n, {t0 + 200ms, {}}));
    EXPECT_EQ(n, 0u) << "commands are no data";
    EXPECT_LT(Clock::now() - t0, 200ms + rn52test::Slack(100ms));
    size_t nDropped = 0;
    EXPECT_TRUE(port->Discard(nDropped));
    EXPECT_EQ(nDropped, 0u);
}
} // namespace
