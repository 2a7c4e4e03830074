// CProtocol against the scripted FakePort: set-up and deadlines, argument
// checks, transactions in the three protocols, failures, Reopen, write delay.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include "link/WinErrorText.h"
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "LinkTestUtil.h"
#include "link/Protocol.h"
#include "model/ErrnoText.h"
#include "model/Parameters.h"
#include "model/PortSettings.h"

namespace {
using namespace std::chrono_literals;

class ProtocolTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine.SetPortFactory(MakeFakeFactory(line));
        engine.SetParameters(&params);
        engine.SetErrorReport([this](const std::string& s) { reports.push_back(s); });
    }
    uint8_t SetupFake(int nProtocol, uint32_t dwBaud = 9600, EParity eParity = EParity::None) {
        const uint8_t rc = engine.SetupPort("fake", nProtocol, {dwBaud, 8, eParity});
        line->ClearRecords();
        return rc;
    }
    std::vector<tagFAKE_READ> Reads() const { return line->Reads(); }
    // Virtual milliseconds from the start of the last request to the end of its last read.
    double ExchangeMs() const {
        const auto w = line->WriteTimes();
        const auto r = line->Reads();
        if (w.empty() || r.empty())
            return -1;
        return static_cast<double>(r.back().qwEndUs - w.back().qwStartUs) / 1000.0;
    }

    std::shared_ptr<CFakeLine> line = std::make_shared<CFakeLine>();
    CParametersRN52 params;
    CProtocol engine;
    std::vector<std::string> reports;
};

const ByteVec kReadU1 = Bytes("10 03 00 0C 00 02 07 49");
const ByteVec kReplyU1 = Bytes("10 03 04 42 3F 00 0F 9F 42");
} // namespace

// ---- port set-up and time-outs ------------------------------------------------

TEST(ProtocolTimeouts, Table) {
    struct Case {
        uint32_t dwBaud;
        uint32_t dwRtuInterval, dwReply42, dwWrite14;
        int64_t nWire14Us;
    } cases[] = {
        {2400, 68, 293, 135, 64166}, {9600, 20, 149, 87, 16041}, {19200, 12, 125, 79, 8020},
        {38400, 4, 113, 75, 4010},   {115200, 4, 105, 72, 1336},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dwBaud);
        EXPECT_EQ(CProtocol::GetRtuIntervalTimeout(c.dwBaud), c.dwRtuInterval);
        EXPECT_EQ(CProtocol::GetReplyReadTotalTimeout(42, c.dwBaud), c.dwReply42);
        EXPECT_EQ(CProtocol::GetWriteTotalTimeout(14, c.dwBaud), c.dwWrite14);
        EXPECT_EQ(CProtocol::GetWireTime(14, c.dwBaud).count(), c.nWire14Us);
    }
    EXPECT_GT(CProtocol::GetRtuIntervalTimeout(0), 0u); // no division by zero
}

TEST_F(ProtocolTest, SetupPortAppliesLineSettings) {
    struct Case {
        const char* szWhat;
        int nProtocol;
        uint32_t dwBaud;
        EParity eParity;
        EStopBits eStop, eStopApplied;
    } cases[] = {
        {"RTU, no parity: two stop bits", kProtocolRtu, 9600, EParity::None, EStopBits::One,
         EStopBits::Two},
        {"RTU, even parity: one stop bit", kProtocolRtu, 115200, EParity::Even, EStopBits::Two,
         EStopBits::One},
        {"ASCII, odd parity", kProtocolAscii, 19200, EParity::Odd, EStopBits::Two, EStopBits::One},
        {"ASCII, no parity", kProtocolAscii, 9600, EParity::None, EStopBits::One, EStopBits::Two},
        {"Вирс keeps the stop bits", kProtocolVirs, 9600, EParity::None, EStopBits::One,
         EStopBits::One},
        {"Вирс with two", kProtocolVirs, 14400, EParity::Odd, EStopBits::Two, EStopBits::Two},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szWhat);
        ASSERT_EQ(engine.SetupPort("fake", c.nProtocol, {c.dwBaud, 8, c.eParity, c.eStop}), RC_OK);
        EXPECT_EQ(engine.GetProtocol(), c.nProtocol);
        EXPECT_TRUE(engine.IsOpen());
        EXPECT_EQ(engine.GetPortName(), "fake");
        const tagLINE_SETTINGS s = line->Line();
        EXPECT_EQ(s.dwBaud, c.dwBaud);
        EXPECT_EQ(s.byDataBits, 8);
        EXPECT_EQ(s.eParity, c.eParity);
        EXPECT_EQ(s.eStopBits, c.eStopApplied);
        EXPECT_EQ(line->LivePorts(), 1); // the previous port was closed
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(ProtocolTest, EachExchangeHasOneDeadline) {
    // Вирс at 9600: 14 characters out within 87 ms; they take 16.04 ms on the
    // wire, then the reply window is 149 ms (42 characters + 101 ms).
    ASSERT_EQ(SetupFake(kProtocolVirs), RC_OK);
    line->QueueSilence();
    EXPECT_EQ(engine.ReadByValue(params.v.dev, 16), RC_TIMEOUT);
    ASSERT_EQ(line->WriteTimes().size(), 1u);
    const tagFAKE_WRITE w = line->WriteTimes()[0];
    EXPECT_EQ(w.qwLimitUs - w.qwStartUs, 87000u);
    ASSERT_FALSE(Reads().empty());
    EXPECT_EQ(Reads().back().qwDeadlineUs - w.qwStartUs, 16041u + 149000u);
    EXPECT_EQ(Reads().back().end, EReadEnd::kTotal);
    EXPECT_DOUBLE_EQ(ExchangeMs(), 165.041);
    EXPECT_EQ(engine.GetLastCallLimit().count(), 165041);

    // RTU at 9600: 8 bytes out within 80 ms, on the wire 9.17 ms, a 9-byte
    // reply within 111 ms; a reply ends at a gap of 20 ms.
    ASSERT_EQ(SetupFake(kProtocolRtu), RC_OK);
    line->QueueSilence();
    EXPECT_EQ(engine.ReadByValue(&params.v.U1, 16), RC_TIMEOUT);
    const tagFAKE_WRITE w2 = line->WriteTimes()[0];
    EXPECT_EQ(w2.qwLimitUs - w2.qwStartUs, 80000u);
    ASSERT_EQ(Reads().size(), 1u);
    EXPECT_EQ(Reads()[0].qwDeadlineUs - w2.qwStartUs, 9166u + 111000u);
    EXPECT_EQ(Reads()[0].qwGapUs, 20000u);
}

TEST_F(ProtocolTest, TricklingLineEndsAtTheDeadline) {
    // Noise that keeps coming just inside any per-read time-out must not hold
    // the engine beyond the exchange's deadline, in any protocol.
    for (int nProtocol : {kProtocolRtu, kProtocolAscii, kProtocolVirs}) {
        SCOPED_TRACE(nProtocol);
        ASSERT_EQ(SetupFake(nProtocol), RC_OK);
        FakeReply trickle;
        for (int i = 0; i < 2000; ++i)
            trickle.push_back({i == 0 ? 0u : 1u, Bytes(nProtocol == kProtocolRtu ? "10" : "41")});
        line->QueueReply(trickle);
        const uint8_t rc = engine.ReadByValue(&params.v.U1, 16);
        EXPECT_TRUE(rc == RC_TIMEOUT || rc == RC_LENGTH || rc == RC_CHECKSUM) << int(rc);
        const double dLimitMs = engine.GetLastCallLimit().count() / 1000.0;
        EXPECT_GT(dLimitMs, 100.0);
        EXPECT_LE(ExchangeMs(), dLimitMs);
        line->Advance(5000000); // the rest of the noise passes
    }
}

TEST_F(ProtocolTest, ReplyCutAtTheDeadline) {
    // A reply that begins just before the deadline and would end after it is
    // cut there: RTU judges what came, a text frame never completed.
    struct Case {
        int nProtocol;
        ByteVec reply;
        uint8_t rc;
    } cases[] = {
        {kProtocolRtu, kReplyU1, RC_CHECKSUM},
        {kProtocolAscii, AsciiText(Bytes("10 03 04 42 3F 00 0F 59")), RC_TIMEOUT},
        {kProtocolVirs, VirsText(Bytes("10 04 D6 81 41 42 43 44 DA 36")), RC_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nProtocol);
        ASSERT_EQ(SetupFake(c.nProtocol, 2400), RC_OK);
        line->dwWireUsPerByte = 11000000 / 2400;
        // The first half arrives 2 ms before the deadline, the rest 30 ms later.
        line->QueueSilence();
        EXPECT_EQ(engine.ReadByValue(&params.v.U1, 16), RC_TIMEOUT);
        const uint64_t qwWindowUs = Reads().back().qwDeadlineUs - line->WriteTimes()[0].qwOnWireUs;
        line->Advance(5000000);
        line->ClearRecords();
        const size_t nHalf = c.reply.size() / 2;
        const auto uHalfGap = static_cast<uint32_t>(qwWindowUs / 1000 - 2);
        line->QueueReply(FakeReply{{uHalfGap, ByteVec(c.reply.begin(), c.reply.begin() + nHalf)},
                                   {30, ByteVec(c.reply.begin() + nHalf, c.reply.end())}});
        EXPECT_EQ(engine.ReadByValue(&params.v.U1, 16), c.rc);
        EXPECT_LE(ExchangeMs(), engine.GetLastCallLimit().count() / 1000.0);
        line->dwWireUsPerByte = 0;
        line->Advance(5000000);
    }
}

TEST_F(ProtocolTest, ReplyWindowOpensWhenTheRequestHasLeftTheWire) {
    // RTU at 2400 bit/s, write of F: 13 bytes take 59.6 ms on the wire, the
    // 8-byte echo has a 137 ms window. The counter answers 130 ms after the
    // request's end, whether the port's write returned at once (kernel RS-485
    // mode) or only after draining.
    for (bool bDrains : {false, true}) {
        SCOPED_TRACE(bDrains);
        ASSERT_EQ(SetupFake(kProtocolRtu, 2400, EParity::Even), RC_OK);
        line->dwWireUsPerByte = 11000000 / 2400;
        line->bWriteDrains = bDrains;
        params.v.F = 1;
        line->QueueReply(WithCrc(Bytes("10 10 00 15 00 02")), 130);
        EXPECT_EQ(engine.WriteByValue(&params.v.F, 16), RC_OK);
        const tagFAKE_WRITE w = line->WriteTimes()[0];
        EXPECT_EQ(w.qwOnWireUs - w.qwStartUs, 13u * (11000000 / 2400));
        EXPECT_EQ(Reads().back().qwDeadlineUs - w.qwStartUs, 59583u + 137000u);
        line->dwWireUsPerByte = 0;
        line->bWriteDrains = false;
    }
}

// Over Modbus TCP a reply cut short and completed by the bytes of another
// frame (a late one) would decode as a value nobody sent: the bytes behind
// the completed frame show it, and nothing is stored.
TEST_F(ProtocolTest, ACutModbusTcpReplyCompletedByAnotherFramesBytesIsNoAnswer) {
    line->eKind = EPortKind::ModbusTcp;
    ASSERT_EQ(SetupFake(kProtocolRtu), RC_OK);
    ByteVec bytes = Bytes("00 01 00 00 00 07 10 03 04"); // promises 7, brings 3
    const ByteVec late = Bytes("00 55 00 00 00 07 10 03 04 00 00 00 2A");
    bytes.insert(bytes.end(), late.begin(), late.end());
    line->QueueReply(bytes, 5);
    params.v.U1 = 7;
    EXPECT_NE(engine.ReadByValue(&params.v.U1, 16), RC_OK);
    EXPECT_EQ(params.v.U1, 7) << "nothing stored";

    line->QueueReply(Bytes("00 02 00 00 00 07 10 03 04 00 2A 00 00"), 5);
    EXPECT_EQ(engine.ReadByValue(&params.v.U1, 16), RC_OK) << "a whole reply alone still counts";
    EXPECT_EQ(params.v.U1, 42);
}

// An unknown protocol, and Modbus RTU on 7 data bits (settings from a file
// that skipped the port dialog): nothing goes on the line.
TEST_F(ProtocolTest, BadProtocolLeavesThePortAlone) {
    const std::pair<int, tagLINE_SETTINGS> cases[] = {
        {3, {9600}},
        {kProtocolRtu, {9600, 7}},
    };
    for (const auto& [nProtocol, lineSettings] : cases) {
        ASSERT_EQ(SetupFake(kProtocolRtu), RC_OK);
        const int nOpens = line->Opens();
        EXPECT_EQ(engine.SetupPort("fake", nProtocol, lineSettings), RC_NO_PROTOCOL);
        EXPECT_EQ(engine.GetProtocol(), kProtocolNone);
        EXPECT_TRUE(engine.IsOpen());
        EXPECT_EQ(line->Opens(), nOpens);
        EXPECT_EQ(CProtocol::CSession(engine).ReadRow(ROW_U1, 16), RC_NO_PROTOCOL);
        EXPECT_EQ(CProtocol::CSession(engine).ReadBlock(&params.v.Ctr, 16, 4), RC_NO_PROTOCOL);
        EXPECT_EQ(engine.WriteByValue(&params.v.U1, 16), RC_NO_PROTOCOL);
        EXPECT_TRUE(line->Writes().empty());
    }
}

TEST_F(ProtocolTest, OpenFailuresAreReportedWithTheSystemsReason) {
    struct Case {
        const char* szWhat;
        bool CFakeLine::*pFault;
        std::string strMessage;
    } cases[] = {
        {"cannot open", &CFakeLine::bAvailable,
         "Ошибка oткрытия порта <fake>\nNo such file or directory"},
        {"discarding", &CFakeLine::bFailDiscard,
         "Ошибка подключения. \nОтключите прибор от порта и заново подключите).\nInput/output "
         "error"},
        {"line settings", &CFakeLine::bFailLine,
         "Ошибка подключения. \nОтключите прибор от порта и заново подключите).\nInvalid argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szWhat);
        ASSERT_EQ(SetupFake(kProtocolVirs), RC_OK);
        reports.clear();
        (*line).*c.pFault = c.pFault == &CFakeLine::bAvailable ? false : true;
        EXPECT_EQ(engine.SetupPort("fake", kProtocolRtu, {9600}), RC_PORT_OPEN);
        (*line).*c.pFault = c.pFault == &CFakeLine::bAvailable ? true : false;
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0], c.strMessage);
        EXPECT_EQ(engine.GetLastPortError(), c.strMessage);
        EXPECT_FALSE(engine.IsOpen());
        EXPECT_EQ(engine.GetPortName(), "");
        EXPECT_EQ(line->LivePorts(), 0);
        EXPECT_EQ(engine.GetProtocol(), kProtocolRtu); // what a reopen will speak
        EXPECT_EQ(engine.ReadByValue(params.v.dev, 16), RC_PORT);
    }
    // The open failure names the port with a Latin o in "oткрытия".
    EXPECT_EQ(std::string("Ошибка oткрытия").substr(13, 1), "o");
}

TEST_F(ProtocolTest, PortNamedNone) {
    EXPECT_EQ(engine.SetupPort("None", kProtocolVirs, {9600}), RC_OK);
    EXPECT_EQ(line->Opens(), 0);
    EXPECT_FALSE(engine.IsOpen());
    EXPECT_EQ(engine.GetProtocol(), kProtocolVirs);
    EXPECT_EQ(engine.ReadByValue(params.v.dev, 16), RC_PORT);
    EXPECT_FALSE(engine.Reopen());
    // An open port stays as it is.
    ASSERT_EQ(SetupFake(kProtocolRtu), RC_OK);
    EXPECT_EQ(engine.SetupPort("None", kProtocolRtu, {9600}), RC_OK);
    EXPECT_TRUE(engine.IsOpen());
    EXPECT_EQ(engine.GetPortName(), "fake");
}

TEST(ProtocolDefaults, DefaultFactoryRefusesNoneAndMissingDevices) {
    CProtocol engine;
    std::string strMessage;
    engine.SetErrorReport([&](const std::string& s) { strMessage = s; });
#ifdef _WIN32
    const std::string strPort = "COM250";
    const std::string strReason = GetWinErrorText(ERROR_FILE_NOT_FOUND);
#else
    const std::string strPort = "/dev/rn52-no-such-port";
    const std::string strReason = GetSystemErrorText(ENOENT);
#endif
    EXPECT_EQ(engine.SetupPort(strPort, kProtocolRtu, {9600}), RC_PORT_OPEN);
    EXPECT_EQ(strMessage, "Ошибка oткрытия порта <" + strPort + ">\n" + strReason);
    EXPECT_EQ(engine.GetProtocol(), kProtocolRtu);
    EXPECT_FALSE(engine.Reopen()); // the port asked for is still missing
}

// ---- argument checks ------------------------------------------------------------

TEST_F(ProtocolTest, ArgumentChecksInOrder) {
    CParametersRN52 other;
    struct Case {
        const char* szWhat;
        bool bOpen;
        int nProtocol;
        std::function<uint8_t(CProtocol&, CParametersRN52&)> call;
        uint8_t rc;
    } cases[] = {
        {"closed port before a bad address", false, kProtocolRtu,
         [](CProtocol& e, CParametersRN52& p) { return e.ReadByValue(&p.v.U1, 0); }, RC_PORT},
        {"closed port before a null value", false, kProtocolRtu,
         [](CProtocol& e, CParametersRN52&) { return e.WriteByValue(nullptr, 0); }, RC_PORT},
        {"closed port, bad row", false, kProtocolRtu,
         [](CProtocol& e, CParametersRN52&) { return e.WriteByIndex(16, 99); }, RC_PORT},
        {"closed port, no rows", false, kProtocolRtu,
         [](CProtocol& e, CParametersRN52&) {
             return CProtocol::CSession(e).ReadBlock(nullptr, 0, 0);
         },
         RC_PORT},
        {"address 0", true, kProtocolNone,
         [](CProtocol& e, CParametersRN52& p) { return e.ReadByValue(&p.v.U1, 0); }, RC_ARGUMENT},
        {"address 2048", true, kProtocolNone,
         [](CProtocol& e, CParametersRN52& p) { return e.ReadByValue(&p.v.U1, 2048); },
         RC_ARGUMENT},
        {"address 2047 passes", true, kProtocolNone,
         [](CProtocol& e, CParametersRN52& p) { return e.ReadByValue(&p.v.U1, 2047); },
         RC_NO_PROTOCOL},
        {"address before the value", true, kProtocolNone,
         [](CProtocol& e, CParametersRN52&) { return e.ReadByValue(nullptr, 2048); }, RC_ARGUMENT},
        {"null value", true, kProtocolNone,
         [](CProtocol& e, CParametersRN52&) { return e.ReadByValue(nullptr, 16); }, RC_ARGUMENT},
        {"value of another set", true, kProtocolNone,
         [&other](CProtocol& e, CParametersRN52&) { return e.ReadByValue(&other.v.U1, 16); },
         RC_ARGUMENT},
        {"a byte inside a value", true, kProtocolNone,
         [](CProtocol& e, CParametersRN52& p) { return e.WriteByValue(p.v.dev + 1, 16); },
         RC_ARGUMENT},
        {"value before the protocol", true, kProtocolNone,
         [](CProtocol& e, CParametersRN52&) { return e.WriteByValue(nullptr, 16); }, RC_ARGUMENT},
        {"row -1", true, kProtocolNone,
         [](CProtocol& e, CParametersRN52&) { return CProtocol::CSession(e).ReadRow(-1, 16); },
         RC_ARGUMENT},
        {"row 38", true, kProtocolNone,
         [](CProtocol& e, CParametersRN52&) { return CProtocol::CSession(e).ReadRow(38, 16); },
         RC_ARGUMENT},
        {"row 37 passes", true, kProtocolNone,
         [](CProtocol& e, CParametersRN52&) { return e.WriteByIndex(16, 37); }, RC_NO_PROTOCOL},
        {"write row 38", true, kProtocolNone,
         [](CProtocol& e, CParametersRN52&) { return e.WriteByIndex(16, 38); }, RC_ARGUMENT},
        {"block of 0 rows", true, kProtocolNone,
         [](CProtocol& e, CParametersRN52& p) {
             return CProtocol::CSession(e).ReadBlock(&p.v.Ctr, 16, 0);
         },
         RC_ARGUMENT},
        {"block of -1 rows", true, kProtocolNone,
         [](CProtocol& e, CParametersRN52& p) {
             return CProtocol::CSession(e).ReadBlock(&p.v.Ctr, 16, -1);
         },
         RC_ARGUMENT},
        {"block ending at row 37 passes", true, kProtocolNone,
         [](CProtocol& e, CParametersRN52& p) {
             return CProtocol::CSession(e).ReadBlock(&p.v.rStC, 16, 2);
         },
         RC_NO_PROTOCOL},
        {"block past row 37", true, kProtocolNone,
         [](CProtocol& e, CParametersRN52& p) {
             return CProtocol::CSession(e).ReadBlock(&p.v.rStC, 16, 3);
         },
         RC_ARGUMENT},
        {"block from a null value", true, kProtocolNone,
         [](CProtocol& e, CParametersRN52&) {
             return CProtocol::CSession(e).ReadBlock(nullptr, 16, 1);
         },
         RC_ARGUMENT},
        {"write to an input register: no exchange", true, kProtocolRtu,
         [](CProtocol& e, CParametersRN52& p) { return e.WriteByValue(&p.v.Ctr, 16); },
         RC_READ_ONLY},
        {"write to a discrete input: no exchange", true, kProtocolAscii,
         [](CProtocol& e, CParametersRN52& p) { return e.WriteByValue(&p.v.rSti, 16); },
         RC_READ_ONLY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szWhat);
        CProtocol e;
        e.SetPortFactory(MakeFakeFactory(line));
        e.SetParameters(&params);
        if (c.bOpen) {
            ASSERT_EQ(e.SetupPort("fake", kProtocolRtu, {9600}), RC_OK);
            if (c.nProtocol != kProtocolRtu) {
                ASSERT_EQ(e.SetupPort("fake", c.nProtocol, {9600}),
                          c.nProtocol == kProtocolNone ? RC_NO_PROTOCOL : RC_OK);
            }
        }
        line->ClearRecords();
        EXPECT_EQ(c.call(e, params), c.rc);
        EXPECT_TRUE(line->Writes().empty()); // nothing was sent
    }
}

TEST_F(ProtocolTest, NoParameterSetIsAnArgumentError) {
    ASSERT_EQ(SetupFake(kProtocolVirs), RC_OK);
    engine.SetParameters(nullptr);
    EXPECT_EQ(engine.ReadByValue(&params.v.U1, 16), RC_ARGUMENT);
    EXPECT_EQ(CProtocol::CSession(engine).ReadRow(ROW_U1, 16), RC_ARGUMENT);
    EXPECT_EQ(engine.WriteByIndex(16, ROW_APLY), RC_ARGUMENT);
    EXPECT_EQ(CProtocol::CSession(engine).ReadBlock(&params.v.Ctr, 16, 4), RC_ARGUMENT);
    EXPECT_TRUE(line->Writes().empty());
}

TEST_F(ProtocolTest, ModbusAddressAboveOneByteNeverReachesTheLine) {
    // 300 would go out as 44 (its low byte) and device 44's reply would pass.
    for (int nProtocol : {kProtocolRtu, kProtocolAscii}) {
        SCOPED_TRACE(nProtocol);
        ASSERT_EQ(SetupFake(nProtocol), RC_OK);
        EXPECT_EQ(engine.ReadByValue(&params.v.U1, 300), RC_ARGUMENT);
        EXPECT_EQ(engine.WriteByIndex(300, ROW_U1), RC_ARGUMENT);
        {
            CProtocol::CSession session(engine);
            EXPECT_EQ(session.ReadRow(ROW_U1, 256), RC_ARGUMENT);
            EXPECT_EQ(session.ReadBlock(&params.v.Ctr, 300, 4), RC_ARGUMENT);
        }
        EXPECT_TRUE(line->Writes().empty());
        line->QueueReply(nProtocol == kProtocolRtu
                             ? WithCrc(Bytes("FF 03 04 42 3F 00 0F"))
                             : AsciiText(WithLrc(Bytes("FF 03 04 42 3F 00 0F"))));
        EXPECT_EQ(engine.ReadByValue(&params.v.U1, 255), RC_OK); // the highest that fits
    }
    // Вирс carries 11-bit addresses.
    ASSERT_EQ(SetupFake(kProtocolVirs), RC_OK);
    engine.SetAddressLength(true);
    line->QueueSilence();
    EXPECT_EQ(engine.ReadByValue(&params.v.U1, 300), RC_TIMEOUT);
    EXPECT_EQ(line->Writes().size(), 1u);
    // With 8-bit addresses it carries one byte, as Modbus does.
    engine.SetAddressLength(false);
    line->ClearRecords();
    EXPECT_EQ(engine.ReadByValue(&params.v.U1, 300), RC_ARGUMENT);
    EXPECT_EQ(engine.WriteByIndex(256, ROW_U1), RC_ARGUMENT);
    EXPECT_TRUE(line->Writes().empty());
}

// ---- Modbus RTU ---------------------------------------------------------------------

TEST_F(ProtocolTest, RtuReadReturnsAsSoonAsTheReplyIsComplete) {
    ASSERT_EQ(SetupFake(kProtocolRtu), RC_OK);
    line->QueueReply(kReplyU1, 30); // the counter answers after 30 ms
    ASSERT_EQ(engine.ReadByValue(&params.v.U1, 16), RC_OK);
    EXPECT_EQ(line->Writes(), std::vector<ByteVec>{kReadU1});
    EXPECT_EQ(params.v.U1, 999999);
    EXPECT_EQ(params.GetState(ROW_U1), kStateRead);
    // Address and function, then exactly the rest: no gap on top of the answer.
    ASSERT_EQ(Reads().size(), 2u);
    EXPECT_EQ(Reads()[0].nAsked, 2u);
    EXPECT_EQ(Reads()[1].nAsked, 7u);
    EXPECT_EQ(Reads()[1].end, EReadEnd::kCount);
    EXPECT_DOUBLE_EQ(ExchangeMs(), 30.0);
    // Whatever was on its way is dropped before the request goes out.
    EXPECT_EQ(line->Discards(), 1);
}

TEST_F(ProtocolTest, RtuReadsEveryRowKind) {
    struct Case {
        const char* szWhat;
        const void* pValue;
        const char* szRequest;
        ByteVec reply;
        std::function<bool(const CParametersRN52&)> check;
    } cases[] = {
        {"two-byte register", &params.v.bPS, "10 03 00 00 00 01 87 4B",
         WithCrc(Bytes("10 03 02 00 07")), [](const CParametersRN52& p) { return p.v.bPS == 7; }},
        {"four-byte register", &params.v.F, "10 03 00 15 00 02 D6 8E",
         WithCrc(Bytes("10 03 04 86 A0 00 01")),
         [](const CParametersRN52& p) { return p.v.F == 100000; }},
        {"input register", &params.v.Ctr, "10 04 00 00 00 02 72 8A",
         WithCrc(Bytes("10 04 04 FF FF FF FF")),
         [](const CParametersRN52& p) { return p.v.Ctr == -1; }},
        {"text", params.v.dev, "10 04 00 07 00 02 C3 4B", Bytes("10 04 04 4E 52 32 35 99 0B"),
         [](const CParametersRN52& p) { return std::string(p.v.dev, 4) == "RN52"; }},
        {"discrete input", &params.v.rSti, "10 02 00 00 00 01 BA 8B", WithCrc(Bytes("10 02 01 01")),
         [](const CParametersRN52& p) { return p.v.rSti == 1; }},
        {"coil", &params.v.OSt2, "10 01 00 01 00 01 AF 4B", WithCrc(Bytes("10 01 01 01")),
         [](const CParametersRN52& p) { return p.v.OSt2 == 1; }},
    };
    ASSERT_EQ(SetupFake(kProtocolRtu), RC_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szWhat);
        line->ClearRecords();
        line->QueueReply(c.reply);
        ASSERT_EQ(engine.ReadByValue(c.pValue, 16), RC_OK);
        EXPECT_EQ(Hex(line->LastWrite()), c.szRequest);
        EXPECT_TRUE(c.check(params));
        EXPECT_EQ(params.GetRow(params.FindByValue(c.pValue)).byState, kStateRead);
        EXPECT_EQ(Reads().back().end, EReadEnd::kCount);
    }
}

TEST_F(ProtocolTest, RtuWrites) {
    ASSERT_EQ(SetupFake(kProtocolRtu), RC_OK);
    params.v.F = 1;
    line->QueueReply(WithCrc(Bytes("10 10 00 15 00 02")));
    ASSERT_EQ(engine.WriteByValue(&params.v.F, 16), RC_OK);
    EXPECT_EQ(Hex(line->LastWrite()), "10 10 00 15 00 02 04 00 01 00 00 33 60");
    EXPECT_EQ(params.GetState(ROW_F), kStateWritten);
    EXPECT_EQ(Reads().back().end, EReadEnd::kCount); // the echo is 8 bytes: no wait for a gap

    params.v.rStC = 1;
    line->QueueReply(Bytes("10 05 00 02 FF 00 2E BB"));
    ASSERT_EQ(engine.WriteByIndex(16, ROW_RSTC), RC_OK);
    EXPECT_EQ(Hex(line->LastWrite()), "10 05 00 02 FF 00 2E BB");
    EXPECT_EQ(params.GetState(ROW_RSTC), kStateWritten);

    // A refused value: exception 3, the state stays.
    params.GetState(ROW_U1) = kStateChanged;
    line->QueueReply(WithCrc(Bytes("10 90 03")));
    EXPECT_EQ(engine.WriteByValue(&params.v.U1, 16), RC_DEV_ILLEGAL_VALUE);
    EXPECT_EQ(params.GetState(ROW_U1), kStateChanged);
    // An echo that differs.
    line->QueueReply(WithCrc(Bytes("10 10 00 0C 00 01")));
    EXPECT_EQ(engine.WriteByValue(&params.v.U1, 16), RC_WRITE_ECHO);
    EXPECT_EQ(params.GetState(ROW_U1), kStateChanged);
}

TEST_F(ProtocolTest, RtuFailures) {
    const ByteVec longer = WithCrc(Bytes("10 03 06 42 3F 00 0F 00 00")); // three registers for two
    ByteVec oversize = Bytes("10 03 FF");
    oversize.resize(300, 0x55);
    struct Case {
        const char* szWhat;
        FakeReply reply;
        uint8_t rc;
        EReadEnd lastEnd;       // how the exchange's last read ended
        bool bLeftover = false; // the rest comes after the read gave up; the next Send clears it
    } cases[] = {
        {"silence", {}, RC_TIMEOUT, EReadEnd::kTotal},
        // Complete at its fifth byte: no wait for the gap.
        {"exception", {{5, Bytes("10 83 02 90 F4")}}, 2, EReadEnd::kCount},
        {"three bytes", {{5, Bytes("10 83 02")}}, RC_LENGTH, EReadEnd::kInterval},
        {"truncated frame",
         {{5, ByteVec(kReplyU1.begin(), kReplyU1.begin() + 6)}},
         RC_CHECKSUM,
         EReadEnd::kInterval},
        {"frame cut by a long gap",
         {{5, Bytes("10 03 04 42")}, {50, Bytes("3F 00 0F 9F 42")}},
         RC_CHECKSUM,
         EReadEnd::kInterval,
         true},
        // A full-length reply that does not check out is read on until one
        // gap passes without a byte, so that it is judged whole.
        {"bad CRC", {{5, Bytes("10 03 04 42 3F 00 0F 9F 43")}}, RC_CHECKSUM, EReadEnd::kTotal},
        {"other device",
         {{5, WithCrc(Bytes("11 03 04 42 3F 00 0F"))}},
         RC_ADDRESS,
         EReadEnd::kTotal},
        {"other function",
         {{5, WithCrc(Bytes("10 04 04 42 3F 00 0F"))}},
         RC_FUNCTION,
         EReadEnd::kTotal},
        {"noise before the frame",
         {{5, Bytes("00 FF")}, {0, kReplyU1}},
         RC_CHECKSUM,
         EReadEnd::kTotal},
        {"longer than expected", {{5, longer}}, RC_DATA_COUNT, EReadEnd::kTotal},
        {"longer than the buffers", {{5, oversize}}, RC_LENGTH, EReadEnd::kTotal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szWhat);
        // A port of its own for each case, a while after the last: after a
        // failure the engine first lets the line fall quiet before it asks the
        // same device again, and a leftover has arrived and is dropped.
        line->Advance(5000000);
        ASSERT_EQ(SetupFake(kProtocolRtu), RC_OK);
        params.v.U1 = 5;
        params.GetState(ROW_U1) = kStateNone;
        line->QueueReply(c.reply);
        EXPECT_EQ(engine.ReadByValue(&params.v.U1, 16), c.rc);
        EXPECT_EQ(params.v.U1, 5);
        EXPECT_EQ(params.GetState(ROW_U1), kStateNone);
        ASSERT_FALSE(Reads().empty());
        EXPECT_EQ(Reads().back().end, c.lastEnd);
        if (!c.bLeftover) {
            EXPECT_EQ(line->PendingBytes(), 0u); // nothing of the reply is left on the line
        }
        EXPECT_TRUE(engine.IsOpen()); // a failure never closes the port
    }
}

TEST_F(ProtocolTest, SendFailures) {
    ASSERT_EQ(SetupFake(kProtocolRtu), RC_OK);
    line->bFailWrite = true;
    EXPECT_EQ(engine.ReadByValue(&params.v.U1, 16), RC_PORT);
    line->bFailWrite = false;
    line->nWriteLimit = 3;
    EXPECT_EQ(engine.ReadByValue(&params.v.U1, 16), RC_PORT);
    EXPECT_EQ(engine.WriteByValue(&params.v.U1, 16), RC_PORT);
    line->nWriteLimit = SIZE_MAX;
    line->bFailRead = true; // a lost port, not a silent device
    EXPECT_EQ(engine.ReadByValue(&params.v.U1, 16), RC_PORT);
    EXPECT_EQ(engine.GetLastPortError(), "Input/output error");
    line->bFailRead = false;
    line->ClearRecords();
    line->bFailDiscard = true; // the input cannot be cleared: no request
    line->QueueReply(kReplyU1);
    EXPECT_EQ(engine.ReadByValue(&params.v.U1, 16), RC_PORT);
    EXPECT_TRUE(line->Writes().empty());
}

TEST_F(ProtocolTest, ModbusBlocks) {
    ASSERT_EQ(SetupFake(kProtocolRtu), RC_OK);
    line->QueueReply(Bytes("10 04 0C 00 05 00 00 FF FF FF FE 00 01 00 02 F8 A6"));
    ASSERT_EQ(CProtocol::CSession(engine).ReadBlock(&params.v.Ctr, 16, 4), RC_OK);
    EXPECT_EQ(line->Writes(), std::vector<ByteVec>{Bytes("10 04 00 00 00 06 73 49")});
    EXPECT_EQ(params.v.Ctr, 5);
    EXPECT_EQ(params.v.CEU, -65537);
    EXPECT_EQ(params.v.StSt, 1);
    EXPECT_EQ(params.v.Cur, 2);

    line->ClearRecords();
    line->QueueReply(Bytes("10 01 01 02 D5 75"));
    ASSERT_EQ(CProtocol::CSession(engine).ReadBlock(&params.v.OSt1, 16, 2), RC_OK);
    EXPECT_EQ(line->Writes(), std::vector<ByteVec>{Bytes("10 01 00 00 00 02 BE 8A")});
    EXPECT_EQ(params.v.OSt2, 1);

    line->ClearRecords();
    line->QueueReply(Bytes("10 02 01 01 65 74"));
    ASSERT_EQ(CProtocol::CSession(engine).ReadBlock(&params.v.rSti, 16, 2), RC_OK);
    EXPECT_EQ(line->Writes(), std::vector<ByteVec>{Bytes("10 02 00 00 00 02 FA 8A")});
    EXPECT_EQ(params.v.rSti, 1);

    // PASS and Ctr lie in two areas: read one by one.
    line->ClearRecords();
    line->QueueReply(WithCrc(Bytes("10 03 02 00 09")));
    line->QueueReply(WithCrc(Bytes("10 04 04 00 07 00 00")));
    ASSERT_EQ(CProtocol::CSession(engine).ReadBlock(&params.v.PASS, 16, 2), RC_OK);
    ASSERT_EQ(line->Writes().size(), 2u);
    EXPECT_EQ(Hex(line->Writes()[0]), Hex(WithCrc(Bytes("10 03 00 1E 00 01"))));
    EXPECT_EQ(Hex(line->Writes()[1]), "10 04 00 00 00 02 72 8A");
    EXPECT_EQ(params.v.PASS, 9);
    EXPECT_EQ(params.v.Ctr, 7);

    // Row by row stops at the first failure.
    line->ClearRecords();
    line->QueueSilence();
    EXPECT_EQ(CProtocol::CSession(engine).ReadBlock(&params.v.PASS, 16, 2), RC_TIMEOUT);
    EXPECT_EQ(line->Writes().size(), 1u);

    // The block's send fails: 222.
    line->bFailWrite = true;
    EXPECT_EQ(CProtocol::CSession(engine).ReadBlock(&params.v.Ctr, 16, 4), RC_PORT);
}

// The learned lateness, on the virtual clock. RTU at 9600: a U2 read fails
// 120 ms after its request started (9 ms on the wire, a 111 ms window); the
// next request to that device waits one more window, until 231 ms.
class LatenessTest : public ProtocolTest {
protected:
    static ByteVec ReplyU2(uint8_t byDev) { return WithCrc(ByteVec{byDev, 3, 4, 0, 0, 0, 7}); }
    // Virtual ms from a silent request to the device until the next request to it goes out.
    double QuietAfterFailureMs(uint8_t byDev) {
        line->QueueSilence();
        EXPECT_EQ(engine.ReadByValue(&params.v.U2, byDev), RC_TIMEOUT);
        line->QueueReply(ReplyU2(byDev));
        EXPECT_EQ(engine.ReadByValue(&params.v.U2, byDev), RC_OK);
        const auto w = line->WriteTimes();
        return static_cast<double>(w[w.size() - 1].qwStartUs - w[w.size() - 2].qwStartUs) / 1000;
    }
    // A U1 read whose reply comes nDelayMs after the request has left the wire,
    // then a U2 read that gets no answer of its own: true when U2 kept its value.
    bool LateReplyKeptOut(uint32_t nDelayMs) {
        const ByteVec u1 = WithCrc(Bytes("10 03 04 00 00 00 63"));
        line->QueueReply(u1, nDelayMs);
        params.v.U1 = 5;
        const uint8_t rc = engine.ReadByValue(&params.v.U1, 16);
        EXPECT_TRUE(rc == RC_TIMEOUT || (rc == RC_OK && params.v.U1 != 5)) << int(rc);
        params.v.U2 = 5;
        line->QueueSilence();
        EXPECT_EQ(engine.ReadByValue(&params.v.U2, 16), RC_TIMEOUT);
        return params.v.U2 == 5;
    }
    void Poll(int nCount, uint64_t qwEveryUs) {
        for (int i = 0; i < nCount; ++i) {
            line->Advance(qwEveryUs);
            line->QueueReply(ReplyU2(16));
            EXPECT_EQ(engine.ReadByValue(&params.v.U2, 16), RC_OK);
        }
    }
    void SetUp() override {
        ProtocolTest::SetUp();
        ASSERT_EQ(SetupFake(kProtocolRtu), RC_OK);
        // Replies take their time on the line, as a real counter's do.
        line->dwWireUsPerByte = line->dwReplyWireUsPerByte = 11000000 / 9600;
        // Counters that have answered before: their failures are waited out
        // for as long as they have shown to need.
        for (uint8_t byDev : {16, 17}) {
            line->QueueReply(ReplyU2(byDev));
            EXPECT_EQ(engine.ReadByValue(&params.v.U2, byDev), RC_OK);
        }
        base = QuietAfterFailureMs(16);
        EXPECT_NEAR(base, 231.2, 0.5);
    }
    double base = 0;
};

TEST_F(LatenessTest, LearnedInTheQuietWaitOfItsFailure) {
    // A reply 200 ms late lands in the quiet wait and is dropped there; from
    // then on a reply 250 ms late is kept out of the next exchange too.
    EXPECT_TRUE(LateReplyKeptOut(200));
    EXPECT_TRUE(LateReplyKeptOut(250));
    EXPECT_GT(QuietAfterFailureMs(16), base + 100);
    // Another device has shown nothing.
    EXPECT_NEAR(QuietAfterFailureMs(17), base, 0.5);
}

TEST_F(LatenessTest, ShrinksWithCleanExchangesAndIsForgottenWithThePort) {
    EXPECT_TRUE(LateReplyKeptOut(200));
    EXPECT_TRUE(LateReplyKeptOut(250));
    // While the failure's reply may still come, a burst of clean exchanges
    // teaches nothing; once it cannot, each one shrinks what was learned.
    Poll(10, 10000);
    EXPECT_GT(QuietAfterFailureMs(16), base + 100);
    Poll(60, 1000000);
    EXPECT_NEAR(QuietAfterFailureMs(16), base, 0.5);

    EXPECT_TRUE(LateReplyKeptOut(200));
    EXPECT_GT(QuietAfterFailureMs(16), base + 50);
    ASSERT_EQ(SetupFake(kProtocolRtu), RC_OK); // the same port set up again
    Poll(1, 1000000);
    EXPECT_NEAR(QuietAfterFailureMs(16), base, 0.5);
}

TEST_F(LatenessTest, StrayBytesLongAfterAFailureTeachNothing) {
    // One failure, 3 s of good polling, then a stray byte between two polls,
    // and a well-formed reply to another request.
    line->QueueSilence();
    EXPECT_EQ(engine.ReadByValue(&params.v.U2, 16), RC_TIMEOUT);
    Poll(3, 1000000);
    line->QueueReply(FakeReply{{0, ReplyU2(16)}, {300, {0x55}}});
    EXPECT_EQ(engine.ReadByValue(&params.v.U2, 16), RC_OK);
    line->Advance(500000);
    line->QueueReply(WithCrc(Bytes("10 03 02 00 01"))); // another row's answer
    EXPECT_NE(engine.ReadByValue(&params.v.U2, 16), RC_OK);
    Poll(1, 1000000);
    EXPECT_NEAR(QuietAfterFailureMs(16), base, 0.5);
}

// A reply that belongs to an earlier request, on the virtual clock with
// replies that take their time on the line (9600 bit/s, 1.146 ms a byte).
class StaleReplyTest : public ProtocolTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        ASSERT_EQ(SetupFake(GetParam()), RC_OK);
        line->dwWireUsPerByte = line->dwReplyWireUsPerByte = 11000000 / 9600;
        // Counters that have answered before (one that has not yet is waited
        // out longer after a failure; see ASlowCounterIsNeverReadWrong).
        for (uint8_t byDev = 16; byDev < 20; ++byDev) {
            line->QueueReply(ReplyU(ROW_U1, byDev, 1));
            EXPECT_EQ(engine.ReadByValue(&params.v.U1, byDev), RC_OK);
        }
        line->Advance(3000000);
    }
    // The reply to a read of U1 or U2 (4 bytes) from device byDev, as the line carries it.
    ByteVec ReplyU(int nRow, uint8_t byDev, uint32_t dwValue) const {
        const ByteVec data{static_cast<uint8_t>(dwValue >> 24), static_cast<uint8_t>(dwValue >> 16),
                           static_cast<uint8_t>(dwValue >> 8), static_cast<uint8_t>(dwValue)};
        if (GetParam() == kProtocolVirs) {
            const uint16_t wHash = params.GetRow(nRow).wHash;
            ByteVec f{byDev, 4, static_cast<uint8_t>(wHash >> 8), static_cast<uint8_t>(wHash)};
            return VirsText(WithVirsCrc(Cat(f, data)));
        }
        // U1 and U2 are two holding registers each, low word first.
        const ByteVec frame{byDev, 3, 4, data[2], data[3], data[0], data[1]};
        return GetParam() == kProtocolAscii ? AsciiText(WithLrc(frame)) : WithCrc(frame);
    }
    // Virtual ms from the start of a request to device byDev that gets no answer
    // until the next request to it may go out.
    double QuietWaitMs(uint8_t byDev) {
        line->QueueSilence();
        EXPECT_EQ(engine.ReadByValue(&params.v.U1, byDev), RC_TIMEOUT);
        line->QueueReply(ReplyU(ROW_U1, byDev, 1));
        EXPECT_EQ(engine.ReadByValue(&params.v.U1, byDev), RC_OK);
        const auto w = line->WriteTimes();
        return static_cast<double>(w[w.size() - 1].qwStartUs - w[w.size() - 2].qwStartUs) / 1000;
    }
    // A U1 read of device 16 whose reply comes nAfterQuietUs after the quiet
    // wait that follows its failure ends, so in the next exchange.
    void LateU1(uint32_t dwValue, uint64_t qwAfterQuietUs) {
        const double dQuietMs = QuietWaitMs(17); // the same wait, learned nowhere
        line->Advance(3000000);
        const ByteVec late = ReplyU(ROW_U1, 16, dwValue);
        const uint64_t qwWire = (line->LastWrite().size() + late.size()) * (11000000 / 9600);
        const auto dwGapMs = static_cast<uint32_t>(
            (static_cast<uint64_t>(dQuietMs * 1000) + qwAfterQuietUs - qwWire) / 1000);
        line->QueueReply(late, dwGapMs);
        // Dropped in the quiet wait once the device is known to answer that late.
        params.v.U1 = 5;
        const uint8_t rc = engine.ReadByValue(&params.v.U1, 16);
        EXPECT_TRUE(rc == RC_TIMEOUT ||
                    (rc == RC_OK && static_cast<uint32_t>(params.v.U1) == dwValue))
            << int(rc);
    }
};

TEST_P(StaleReplyTest, ALateReplyIsNoAnswerToTheNextRequest) {
    // The late U1 reply comes 3 ms into the U2 read, before U2's own reply
    // could have crossed the line: dropped, and U2's own taken.
    LateU1(99, 3000);
    params.v.U2 = 5;
    line->QueueReply(ReplyU(ROW_U2, 16, 7));
    EXPECT_EQ(engine.ReadByValue(&params.v.U2, 16), RC_OK);
    EXPECT_EQ(params.v.U2, 7u);
    // Without an answer of its own, the read gets none.
    LateU1(99, 3000);
    line->QueueSilence();
    params.v.U2 = 5;
    EXPECT_EQ(engine.ReadByValue(&params.v.U2, 16), RC_TIMEOUT);
    EXPECT_EQ(params.v.U2, 5u);
    // The same row read again: its old value stays out.
    LateU1(99, 3000);
    line->QueueReply(ReplyU(ROW_U1, 16, 7));
    EXPECT_EQ(engine.ReadByValue(&params.v.U1, 16), RC_OK);
    EXPECT_EQ(params.v.U1, 7u);
    // And the device's lateness was learned from it: the next failure is
    // followed by a longer wait.
    EXPECT_GT(QuietWaitMs(16), QuietWaitMs(18) + 1);
}

TEST_P(StaleReplyTest, ALateReplyFoundBeforeARequestTeachesLateness) {
    // The late reply comes after the next exchange has ended and waits on the
    // line until the one after: the device answers that late, and its next
    // failure is waited out that long.
    const double dBase = QuietWaitMs(18);
    line->Advance(3000000);
    line->QueueReply(ReplyU(ROW_U1, 16, 99), 400);
    EXPECT_EQ(engine.ReadByValue(&params.v.U1, 16), RC_TIMEOUT);
    line->QueueReply(ReplyU(ROW_U2, 16, 7));
    EXPECT_EQ(engine.ReadByValue(&params.v.U2, 16), RC_OK);
    line->Advance(300000);
    line->QueueReply(ReplyU(ROW_U2, 16, 7));
    EXPECT_EQ(engine.ReadByValue(&params.v.U2, 16), RC_OK);
    EXPECT_GT(QuietWaitMs(16), dBase + 100);
}

TEST_P(StaleReplyTest, AnotherDevicesLateReplyIsPassedOver) {
    // Device 17 answers late, into the window of a request to device 16; 16's
    // own answer follows and is taken.
    line->QueueReply(ReplyU(ROW_U1, 17, 99), 150);
    EXPECT_EQ(engine.ReadByValue(&params.v.U1, 17), RC_TIMEOUT);
    line->QueueReply(ReplyU(ROW_U1, 16, 7), 75);
    EXPECT_EQ(engine.ReadByValue(&params.v.U1, 16), RC_OK);
    EXPECT_EQ(params.v.U1, 7u);
    // Alone in the window it is what the exchange reports.
    line->QueueReply(ReplyU(ROW_U1, 17, 99), 5);
    EXPECT_EQ(engine.ReadByValue(&params.v.U1, 16), RC_ADDRESS);
}

TEST_P(StaleReplyTest, AnAnswerToAnotherRequestIsPassedOver) {
    // A U2 reply (Вирс: another row; Modbus: another function's echo) ahead
    // of the U1 reply in one window: the U1 reply is taken.
    const ByteVec other = GetParam() == kProtocolVirs ? ReplyU(ROW_U2, 16, 99)
                          : GetParam() == kProtocolAscii
                              ? AsciiText(WithLrc(Bytes("10 06 00 0C 00 63")))
                              : WithCrc(Bytes("10 06 00 0C 00 63"));
    // 30 ms apart: more than the gap that ends an RTU frame.
    line->QueueReply(FakeReply{{0, other}, {30, ReplyU(ROW_U1, 16, 7)}});
    EXPECT_EQ(engine.ReadByValue(&params.v.U1, 16), RC_OK);
    EXPECT_EQ(params.v.U1, 7u);
}

INSTANTIATE_TEST_SUITE_P(Protocols, StaleReplyTest,
                         ::testing::Values(kProtocolRtu, kProtocolAscii, kProtocolVirs),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return i.param == kProtocolRtu     ? std::string("Rtu")
                                    : i.param == kProtocolAscii ? std::string("Ascii")
                                                                : std::string("Virs");
                         });

// Stale replies the engine must keep out: several counters on one line, a
// counter slower than its reply window.
class StaleReplyAttack : public StaleReplyTest {
protected:
    // Modbus: another row of the same shape; Вирс names its row, so the same
    // row read again, whose stale value is an old one.
    int VictimRow() const { return GetParam() == kProtocolVirs ? ROW_U1 : ROW_U2; }
    // Reads the row of device byDev: the result, and the value stored.
    uint8_t Read(int nRow, uint8_t byDev, int64_t& nValue) {
        params.SetRowInteger(nRow, 5);
        const uint8_t rc = engine.ReadByValue(params.GetRow(nRow).pValue, byDev);
        nValue = params.GetRowInteger(nRow);
        return rc;
    }
};

TEST_P(StaleReplyAttack, AnotherDeviceBetweenKeepsNoLateReplyOut) {
    // Device 16 fails; device 17 answers at once; then device 16 is asked
    // again. Its late reply lands in that exchange 60 ms after its request,
    // past the line's minimum time and before its own answer. How long the
    // first two exchanges take, from a run with devices 18 and 19:
    line->QueueSilence();
    EXPECT_EQ(engine.ReadByValue(&params.v.U1, 18), RC_TIMEOUT);
    const uint64_t qwOnWireUs = line->WriteTimes().back().qwOnWireUs;
    line->QueueReply(ReplyU(ROW_U1, 19, 1), 5);
    EXPECT_EQ(engine.ReadByValue(&params.v.U1, 19), RC_OK);
    const uint64_t qwTwoUs = line->NowUs() - qwOnWireUs;

    line->Advance(3000000);
    const ByteVec late = ReplyU(ROW_U1, 16, 99);
    const uint64_t qwLateWireUs = late.size() * (11000000 / 9600);
    line->QueueReply(late, static_cast<uint32_t>((qwTwoUs + 60000 - qwLateWireUs) / 1000));
    EXPECT_EQ(engine.ReadByValue(&params.v.U1, 16), RC_TIMEOUT);
    line->QueueReply(ReplyU(ROW_U1, 17, 1), 5);
    EXPECT_EQ(engine.ReadByValue(&params.v.U1, 17), RC_OK);
    line->QueueReply(ReplyU(VictimRow(), 16, 7), 80);
    int64_t nValue = 0;
    const uint8_t rc = Read(VictimRow(), 16, nValue);
    EXPECT_FALSE(rc == RC_OK && nValue != 7) << "stored " << nValue << " with result 0";
}

TEST_P(StaleReplyAttack, ASlowCounterIsNeverReadWrong) {
    // A counter whose every answer comes the same time after the request,
    // longer than the reply window (a gateway's delay, or a slow counter), polled
    // U1, U2, U1... from its first request on: some reads fail, none may store
    // the other row's value (Вирс: the same row, every read answered with a
    // value of its own). Up to about half a second late the first late reply
    // is waited out and teaches how late it answers.
    const uint32_t kDelaysMs[] = {130, 160, 200, 250, 300, 400, 500};
    for (uint32_t dwDelay : kDelaysMs) {
        SCOPED_TRACE("reply " + std::to_string(dwDelay) + " ms after the request");
        ASSERT_EQ(SetupFake(GetParam()), RC_OK); // nothing learned yet
        line->Advance(3000000);
        int nWrong = 0;
        int nRight = 0;
        for (int i = 0; i < 40; ++i) {
            const bool bU1 = GetParam() == kProtocolVirs || i % 2 == 0;
            const int nRow = bU1 ? ROW_U1 : ROW_U2;
            const uint32_t dwValue = GetParam() == kProtocolVirs ? 1000 + i : (bU1 ? 1 : 2);
            line->QueueReply(ReplyU(nRow, 16, dwValue), dwDelay);
            int64_t nValue = 0;
            if (Read(nRow, 16, nValue) == RC_OK)
                ++(nValue == dwValue ? nRight : nWrong);
        }
        EXPECT_EQ(nWrong, 0) << nRight << " read right";
    }
}

INSTANTIATE_TEST_SUITE_P(Protocols, StaleReplyAttack,
                         ::testing::Values(kProtocolRtu, kProtocolAscii, kProtocolVirs),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return i.param == kProtocolRtu     ? std::string("Rtu")
                                    : i.param == kProtocolAscii ? std::string("Ascii")
                                                                : std::string("Virs");
                         });

// ---- Modbus ASCII ---------------------------------------------------------------------

TEST_F(ProtocolTest, AsciiTransactions) {
    ASSERT_EQ(SetupFake(kProtocolAscii), RC_OK);
    line->QueueReply(AsciiText(Bytes("10 03 04 42 3F 00 0F 59"), true), 20); // lower-case digits
    ASSERT_EQ(engine.ReadByValue(&params.v.U1, 16), RC_OK);
    EXPECT_EQ(line->LastWrite(), Text(":1003000C0002DF\r\n"));
    EXPECT_EQ(params.v.U1, 999999);
    EXPECT_EQ(params.GetState(ROW_U1), kStateRead);
    // Header, then exactly the rest: every read ends on its count, the last at LF.
    EXPECT_EQ(Reads().size(), 2u);
    for (const tagFAKE_READ& r : Reads())
        EXPECT_EQ(r.end, EReadEnd::kCount);

    params.v.F = 1;
    line->QueueReply(AsciiText(WithLrc(Bytes("10 10 00 15 00 02"))));
    ASSERT_EQ(engine.WriteByValue(&params.v.F, 16), RC_OK);
    EXPECT_EQ(line->LastWrite(), Text(":1010001500020400010000C4\r\n"));
    EXPECT_EQ(params.GetState(ROW_F), kStateWritten);

    line->QueueReply(
        Cat(Bytes("00 FF"), Text("garbage\r\n:xx"), AsciiText(Bytes("10 04 04 4E 52 32 35 E1"))));
    ASSERT_EQ(engine.ReadByValue(params.v.dev, 16), RC_OK);
    EXPECT_EQ(std::string(params.v.dev, 4), "RN52");

    line->ClearRecords();
    line->QueueReply(AsciiText(Bytes("10 01 01 02 EC")));
    ASSERT_EQ(CProtocol::CSession(engine).ReadBlock(&params.v.OSt1, 16, 2), RC_OK);
    EXPECT_EQ(line->LastWrite(), Text(":100100000002ED\r\n"));
}

TEST_F(ProtocolTest, AsciiFailures) {
    ByteVec oversize = Text(":");
    oversize.resize(400, 'A');
    oversize.push_back('\r');
    oversize.push_back('\n');
    struct Case {
        const char* szWhat;
        ByteVec reply;
        uint8_t rc;
    } cases[] = {
        {"silence", {}, RC_TIMEOUT},
        {"exception", Text(":1083026B\r\n"), 2},
        {"bad LRC", Text(":100304423F000F58\r\n"), RC_CHECKSUM},
        {"not a hex digit", Text(":100304423G000F59\r\n"), RC_CHECKSUM},
        {"three bytes", Text(":108302\r\n"), RC_LENGTH},
        {"no LF", Text(":100304423F000F59\r"), RC_TIMEOUT},
        {"LF without CR does not end it", Text(":100304423F000F59\n"), RC_TIMEOUT},
        {"other device", AsciiText(WithLrc(Bytes("11 03 04 42 3F 00 0F"))), RC_ADDRESS},
        {"longer than the buffers", oversize, RC_LENGTH},
    };
    ASSERT_EQ(SetupFake(kProtocolAscii), RC_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szWhat);
        line->Advance(3000000); // nothing of the case before can still arrive
        params.v.U1 = 5;
        if (c.reply.empty())
            line->QueueSilence();
        else
            line->QueueReply(c.reply);
        EXPECT_EQ(engine.ReadByValue(&params.v.U1, 16), c.rc);
        EXPECT_EQ(params.v.U1, 5);
        EXPECT_EQ(line->PendingBytes(), 0u);
    }
}

// ---- Вирс ---------------------------------------------------------------------------

TEST_F(ProtocolTest, VirsTransactions) {
    ASSERT_EQ(SetupFake(kProtocolVirs), RC_OK);
    line->QueueReply(Text("#HGGKTMOHKHKIKJKKSSVM\r"), 10);
    ASSERT_EQ(engine.ReadByValue(params.v.dev, 16), RC_OK);
    EXPECT_EQ(line->LastWrite(), Text("#HGHGTMOHPGMO\r"));
    EXPECT_EQ(Hex({reinterpret_cast<const uint8_t*>(params.v.dev), 4}), "44 43 42 41");
    EXPECT_EQ(params.GetState(ROW_DEV), kStateRead);

    params.v.U1 = 999999;
    line->QueueReply(Text("#HGGKVQHUGGGVKIJVPSOP\r"));
    ASSERT_EQ(engine.WriteByValue(&params.v.U1, 16), RC_OK);
    EXPECT_EQ(line->LastWrite(), Text("#HGGKVQHUGGGVKIJVPSOP\r"));
    EXPECT_EQ(params.GetState(ROW_U1), kStateWritten);

    line->QueueReply(Text("#HGGGOKGJOMKQ\r"));
    ASSERT_EQ(engine.WriteByIndex(16, ROW_APLY), RC_OK);
    EXPECT_EQ(line->LastWrite(), Text("#HGGGOKGJOMKQ\r"));

    // The counter refuses a value with its code 113.
    params.GetState(ROW_U1) = kStateChanged;
    line->QueueReply(VirsText(Bytes("10 03 02 33 71 FA 1E 7B E5")));
    EXPECT_EQ(engine.WriteByValue(&params.v.U1, 16), RC_DEV_BAD_VALUE);
    EXPECT_EQ(params.GetState(ROW_U1), kStateChanged);

    // Noise, a stray LF and a false start before the frame.
    line->QueueReply(Cat(Bytes("01 FE 0A"), Text("#HG"), Text("#HGGIRNMGGGGLLITN\r")));
    ASSERT_EQ(engine.ReadByValue(&params.v.bPS, 16), RC_OK);
    EXPECT_EQ(params.v.bPS, 5);

    // 11-bit addresses.
    engine.SetAddressLength(true);
    EXPECT_TRUE(engine.GetAddressLength());
    line->QueueReply(VirsText(Bytes("7D 24 FA 1E 00 0F 42 3F BF 9A")));
    params.v.U1 = 0;
    ASSERT_EQ(engine.ReadByValue(&params.v.U1, 1001), RC_OK);
    EXPECT_EQ(line->LastWrite(), Text("#NTJGVQHUMQGI\r"));
    EXPECT_EQ(params.v.U1, 999999);
    engine.SetAddressLength(false);

    // A block is read row by row.
    line->ClearRecords();
    line->SetResponder([](const ByteVec&) {
        return FakeReply{{0, Text("#HGGJGIJJIOTMOHRPPO\r")}};
    });
    EXPECT_EQ(CProtocol::CSession(engine).ReadBlock(&params.v.Ctr, 16, 4),
              40); // the first row's error stops it
    EXPECT_EQ(line->Writes().size(), 1u);
}

TEST_F(ProtocolTest, VirsFailures) {
    ByteVec oversize = Text("#");
    oversize.resize(300, 'G');
    oversize.push_back('\r');
    struct Case {
        const char* szWhat;
        ByteVec reply;
        uint8_t rc;
    } cases[] = {
        {"silence", {}, RC_TIMEOUT},
        {"no CR", Text("#HGGKTMOHKHKIKJKKSSVM"), RC_TIMEOUT},
        {"five bytes", VirsText(Bytes("10 04 D6 81 41")), RC_LENGTH},
        {"bad CRC", VirsText(Bytes("10 04 D6 81 41 42 43 44 CC F7")), RC_CHECKSUM},
        {"other device", VirsText(Bytes("11 04 D6 81 41 42 43 44 DA 36")), RC_ADDRESS},
        {"request bit", VirsText(Bytes("10 14 D6 81 41 42 43 44 CD 9A")), RC_FUNCTION},
        {"error reply", VirsText(Bytes("10 03 02 33 28 D6 81 B9 98")), 40},
        {"error reply without a code", VirsText(Bytes("10 01 02 33 28 30 8A")), RC_NO_ERROR_CODE},
        {"unknown hash", VirsText(Bytes("10 02 12 34 00 01 38 83")), RC_DATA_ADDRESS},
        // Well-formed, but the answer about U1: nothing stored, and not success.
        {"another row", VirsText(WithVirsCrc(Bytes("10 04 FA 1E 00 0F 42 3F"))), RC_DATA_ADDRESS},
        {"too few data", VirsText(Bytes("10 02 D6 81 41 42 65 6A")), RC_DATA_COUNT},
        {"longer than the buffers", oversize, RC_LENGTH},
    };
    ASSERT_EQ(SetupFake(kProtocolVirs), RC_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szWhat);
        line->Advance(3000000); // nothing of the case before can still arrive
        std::memcpy(params.v.dev, "abcd", 4);
        params.GetState(ROW_DEV) = kStateNone;
        if (c.reply.empty())
            line->QueueSilence();
        else
            line->QueueReply(c.reply);
        EXPECT_EQ(engine.ReadByValue(params.v.dev, 16), c.rc);
        EXPECT_EQ(std::string(params.v.dev, 4), "abcd");
        EXPECT_EQ(params.GetState(ROW_DEV), kStateNone);
        EXPECT_EQ(line->PendingBytes(), 0u);
    }
}

TEST_F(ProtocolTest, BabblingLineEndsTheTransaction) {
    ASSERT_EQ(SetupFake(kProtocolVirs), RC_OK);
    line->QueueReply(ByteVec(100000, 'x')); // never a start character
    EXPECT_EQ(engine.ReadByValue(params.v.dev, 16), RC_LENGTH);
    EXPECT_LT(Reads().size(), 10000u);
    EXPECT_GT(line->PendingBytes(), 0u); // the rest is left, not read for ever
}

// ---- Reopen --------------------------------------------------------------------------

TEST_F(ProtocolTest, ReopenAfterThePortCameBack) {
    ASSERT_EQ(engine.SetupPort("fake", kProtocolRtu, {19200, 8, EParity::Even}), RC_OK);
    const tagLINE_SETTINGS line0 = line->Line();

    // The converter is unplugged: the request cannot go out.
    line->bFailWrite = true;
    EXPECT_EQ(engine.ReadByValue(&params.v.U1, 16), RC_PORT);
    line->bAvailable = false;
    line->bFailWrite = false;
    for (int i = 0; i < 3; ++i) { // the link monitor tries once a second
        EXPECT_FALSE(engine.Reopen());
        EXPECT_FALSE(engine.IsOpen());
        EXPECT_EQ(engine.GetPortName(), "");
        EXPECT_EQ(engine.ReadByValue(&params.v.U1, 16), RC_PORT);
    }
    EXPECT_TRUE(reports.empty()); // Reopen shows nothing

    line->bAvailable = true;
    line->ForgetLine();
    ASSERT_TRUE(engine.Reopen());
    EXPECT_TRUE(engine.IsOpen());
    EXPECT_EQ(engine.GetPortName(), "fake");
    EXPECT_EQ(engine.GetProtocol(), kProtocolRtu);
    const tagLINE_SETTINGS line1 = line->Line();
    EXPECT_EQ(line1.dwBaud, line0.dwBaud);
    EXPECT_EQ(line1.eParity, line0.eParity);
    EXPECT_EQ(line1.eStopBits, line0.eStopBits);

    line->QueueReply(kReplyU1);
    EXPECT_EQ(engine.ReadByValue(&params.v.U1, 16), RC_OK);
    // Twice in a row: the same port both times, one handle open.
    EXPECT_TRUE(engine.Reopen());
    EXPECT_TRUE(engine.Reopen());
    EXPECT_EQ(engine.GetPortName(), "fake");
    EXPECT_EQ(line->LivePorts(), 1);
}

TEST_F(ProtocolTest, ReopenAimsAtTheLastRequestedSetUp) {
    // A failed set-up never leaves the old port or its settings to be reopened:
    // the link monitor would silently undo the user's choice.
    ASSERT_EQ(SetupFake(kProtocolVirs), RC_OK);
    EXPECT_EQ(engine.SetupPort("elsewhere", kProtocolVirs, {9600}), RC_PORT_OPEN);
    EXPECT_FALSE(engine.IsOpen());
    const int nOpens = line->Opens();
    EXPECT_FALSE(engine.Reopen());
    EXPECT_EQ(line->Opens(), nOpens);
    EXPECT_EQ(engine.GetPortName(), "");

    // The same port with other settings, unavailable for the moment.
    ASSERT_EQ(SetupFake(kProtocolVirs), RC_OK);
    line->bAvailable = false;
    EXPECT_EQ(engine.SetupPort("fake", kProtocolRtu, {19200, 8, EParity::Even}), RC_PORT_OPEN);
    line->bAvailable = true;
    line->ForgetLine();
    ASSERT_TRUE(engine.Reopen());
    EXPECT_EQ(engine.GetProtocol(), kProtocolRtu);
    EXPECT_EQ(line->Line().dwBaud, 19200u);
    EXPECT_EQ(line->Line().eParity, EParity::Even);
    line->QueueReply(kReplyU1);
    EXPECT_EQ(engine.ReadByValue(&params.v.U1, 16), RC_OK);
    EXPECT_EQ(Hex(line->LastWrite()), Hex(kReadU1));
}

// ---- write delay --------------------------------------------------------------------

// After a write, failed or not, the next request (whoever sends it) goes out
// no sooner than the write delay later on the port's clock, on a port set up
// again meanwhile too; nothing sleeps while the engine is held.
TEST_F(ProtocolTest, WriteDelayHoldsBackTheNextRequest) {
    ASSERT_EQ(SetupFake(kProtocolVirs), RC_OK);
    engine.SetWriteDelay(50);
    uint16_t wOther = 17; // another device each time: no quiet wait after a failure
    auto nextRequestAfterUs = [&] {
        line->QueueSilence();
        const uint64_t qwAsked = line->NowUs();
        EXPECT_EQ(engine.ReadByValue(&params.v.U1, wOther++), RC_TIMEOUT);
        return line->WriteTimes().back().qwStartUs - qwAsked;
    };
    line->QueueSilence();
    EXPECT_EQ(engine.WriteByValue(&params.v.U1, 16), RC_TIMEOUT);
    EXPECT_GE(nextRequestAfterUs(), 50000u);
    EXPECT_EQ(engine.WriteByIndex(16, 99), RC_ARGUMENT); // refused before the line
    uint64_t qwAfter = nextRequestAfterUs();
    EXPECT_GE(qwAfter, 50000u);
    EXPECT_LT(qwAfter, 51000u);
    EXPECT_GE(engine.GetLastCallLimit(), 50ms);

    EXPECT_EQ(engine.WriteByIndex(16, 99), RC_ARGUMENT);
    line->Advance(20000);
    ASSERT_EQ(SetupFake(kProtocolVirs), RC_OK);
    qwAfter = nextRequestAfterUs();
    EXPECT_GE(qwAfter, 30000u);
    EXPECT_LT(qwAfter, 31000u);

    engine.SetWriteDelay(0);
    EXPECT_EQ(engine.WriteByIndex(16, 99), RC_ARGUMENT);
    EXPECT_EQ(nextRequestAfterUs(), 0u);
}
