// The in-process virtual line: the IPort contract and the counter behind it.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "model/ErrnoText.h"
#include "model/NameHash.h"
#include "sim/SimTestClient.h"
#include "sim/SimVirtualLine.h"

using namespace simtest;
using namespace std::chrono_literals;

namespace {

// Elapsed time on SimClock as fractional milliseconds.
double MsSince(SimClock::time_point t) {
    return std::chrono::duration<double, std::milli>(SimClock::now() - t).count();
}

// Each test opens one port on a fresh virtual line in front of a fresh counter, at 9600 bit/s,
// with reads limited to 500 ms and no gap rule.
class SimVirtualLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        pCounter = std::make_shared<CSimCounter>();
        pCounter->SetPulseRate(0);
        pLine = CSimVirtualLine::Create(pCounter);
        std::string reason;
        port = pLine->OpenPort(reason);
        ASSERT_TRUE(port) << reason;
        ASSERT_TRUE(port->SetLineSettings({9600}));
        SetTimeouts(0, 500);
    }

    // Each following Receive may take this long, and ends at a gap of this
    // length after a byte (0: no gap rule).
    void SetTimeouts(uint32_t gap, uint32_t within) {
        m_gap = std::chrono::milliseconds(gap);
        m_within = std::chrono::milliseconds(within);
    }

    // Writes to the given port, or to the fixture's if none is given, and requires every byte to
    // be taken within a second. An ASSERT here returns only from this helper, not from the test.
    void Send(const Bytes& b, IPort* p = nullptr) {
        size_t n = 0;
        ASSERT_TRUE((p ? p : port.get())->Write(b.data(), b.size(), n, SimClock::now() + 1s));
        ASSERT_EQ(n, b.size());
    }

    // Reads at most nMax bytes under the current time-outs and trims the buffer to what came. An
    // empty result means nothing arrived before the deadline.
    Bytes Receive(size_t nMax, IPort* p = nullptr) {
        Bytes b(nMax);
        size_t n = 0;
        // The deadline is fixed when the read starts, m_within from then.
        const tagREAD_LIMITS limits{SimClock::now() + m_within, m_gap};
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. A failed Read is still reported.
        EXPECT_TRUE((p ? p : port.get())->Read(b.data(), b.size(), n, limits));
        b.resize(n);
        return b;
    }

    std::chrono::milliseconds m_gap{0};
    std::chrono::milliseconds m_within{500};

    std::shared_ptr<CSimCounter> pCounter;
    std::shared_ptr<CSimVirtualLine> pLine;
    std::unique_ptr<IPort> port;
};

} // namespace

// The same hand-written requests as on the pty, sent through the port interface.
TEST_F(SimVirtualLineTest, AllThreeProtocolsAnswer) {
    Send(Hex("10 03 00 0C 00 02 07 49"));
    EXPECT_EQ(ToHex(Receive(9)), ToHex(Rtu(Hex("10 03 04 42 3F 00 0F"))));
    Send(Text(":1003000C0002DF\r\n"));
    EXPECT_EQ(AsText(Receive(19)), AsText(Ascii(Hex("10 03 04 42 3F 00 0F"))));
    Send(Text("#HGHGTMOHPGMO\r"));
    EXPECT_EQ(ToHex(FromVirs(Receive(22))), "10 04 D6 81 32 35 4E 52");
}

TEST_F(SimVirtualLineTest, AsciiOnSevenDataBitsWithEvenParity) {
    // Len 0 and PrtY 1 set the counter to go with the port's 7 data bits and even parity, and both
    // text protocols must still answer.
    ASSERT_TRUE(pCounter->SetParameter("Len", 0));
    ASSERT_TRUE(pCounter->SetParameter("PrtY", 1));
    ASSERT_TRUE(port->SetLineSettings({9600, 7, EParity::Even}));
    Send(Ascii(MbRead(16, 4, 7, 2)));
    // substr(3) skips address, function and byte count, so the four data bytes are compared as
    // text.
    EXPECT_EQ(AsText(FromAscii(Receive(19))).substr(3), "NR25");
    Send(Virs(VirsRead(16, NameHash("dev"))));
    // substr(4) skips the first four bytes of the Вирс reply body.
    EXPECT_EQ(AsText(FromVirs(Receive(22))).substr(4), "25NR");
    // RTU cannot live on 7 bits: the CRC's top bits are lost on the way
    SetTimeouts(0, 30);
    Send(Rtu(MbRead(16, 4, 7, 2)));
    EXPECT_TRUE(Receive(9).empty());
}

// Each setting differs from the counter's 9600 8N in one respect: baud, parity or data bits. Each
// request must go unanswered and count once in nOtherLine.
TEST_F(SimVirtualLineTest, OtherLineSettingsGetNoAnswer) {
    SetTimeouts(0, 40);
    for (tagLINE_SETTINGS s : {tagLINE_SETTINGS{19200}, tagLINE_SETTINGS{9600, 8, EParity::Even},
                               tagLINE_SETTINGS{9600, 7}}) {
        ASSERT_TRUE(port->SetLineSettings(s));
        const auto t0 = SimClock::now();
        Send(Ascii(MbRead(16, 4, 7, 2)));
        EXPECT_TRUE(Receive(19).empty()) << s.dwBaud;
        EXPECT_GE(MsSince(t0), 40.0); // up to the deadline
    }
    EXPECT_EQ(pCounter->GetStats().nOtherLine, 3u);
}

// With a 5 s limit and no gap rule, Read must return as soon as the 9 bytes asked for are in.
TEST_F(SimVirtualLineTest, ReadReturnsWhenTheCountArrived) {
    SetTimeouts(0, 5000);
    const auto t0 = SimClock::now();
    Send(Rtu(MbRead(16, 3, 12, 2)));
    EXPECT_EQ(Receive(9).size(), 9u);
    EXPECT_LT(MsSince(t0), 2500.0);
}

TEST_F(SimVirtualLineTest, ReadReturnsAfterTheGap) {
    SetTimeouts(20, 5000);
    const auto t0 = SimClock::now();
    Send(Rtu(MbRead(16, 3, 12, 2)));
    EXPECT_EQ(Receive(256).size(), 9u); // short of 256: the gap ends it
    const double ms = MsSince(t0);
    // At least the 20 ms gap must pass after the last byte before Read returns.
    EXPECT_GE(ms, 20.0);
    EXPECT_LT(ms, 2500.0);
}

TEST_F(SimVirtualLineTest, ReadReturnsAtTheDeadline) {
    SetTimeouts(0, 60);
    const auto t0 = SimClock::now();
    EXPECT_TRUE(Receive(10).empty());
    EXPECT_GE(MsSince(t0), 60.0);
    // a deadline already passed: return at once with what is there
    const auto t2 = SimClock::now();
    uint8_t buf[10];
    size_t n = 0;
    // A deadline 1 ms in the past with no gap: Read still succeeds, with n of zero.
    EXPECT_TRUE(port->Read(buf, sizeof buf, n, tagREAD_LIMITS{t2 - 1ms, {}}));
    EXPECT_EQ(n, 0u);
    EXPECT_LT(MsSince(t2), 1000.0);
}

TEST_F(SimVirtualLineTest, ResponseDelayAndWireTimingHoldTheReplyBack) {
    ASSERT_TRUE(pCounter->SetParameter("rS.dL", 30));
    auto t0 = SimClock::now();
    Send(Rtu(MbRead(16, 3, 12, 2)));
    EXPECT_EQ(Receive(9).size(), 9u);
    // rS.dL of 30 holds the reply back at least 30 ms.
    EXPECT_GE(MsSince(t0), 30.0);

    ASSERT_TRUE(pCounter->SetParameter("rS.dL", 0));
    ASSERT_TRUE(pCounter->SetParameter("bPS", 0)); // 2400 bit/s: 17 characters take 77.9 ms
    ASSERT_TRUE(port->SetLineSettings({2400}));
    pCounter->SetWireTiming(true);
    t0 = SimClock::now();
    Send(Rtu(MbRead(16, 3, 12, 2)));
    EXPECT_EQ(Receive(9).size(), 9u);
    // 77.9 ms for the characters plus 16.0 ms for 3.5 characters of silence makes at least 94.0
    // ms.
    EXPECT_GE(MsSince(t0), 17 * 11 * 1000.0 / 2400 + 3.5 * 11 * 1000.0 / 2400);
}

TEST_F(SimVirtualLineTest, DiscardDropsRepliesOnTheirWay) {
    // The late fault holds the reply back, so Discard finds nothing yet. The reply must still
    // never arrive, even with the fault cleared and 150 ms allowed, three times the 50 ms delay.
    pCounter->SetLateDelay(50ms);
    pCounter->AddFault({ESimFault::Late, 1, 0});
    Send(Rtu(MbRead(16, 3, 12, 2)));
    size_t nDropped = 0;
    ASSERT_TRUE(port->Discard(nDropped));
    EXPECT_EQ(nDropped, 0u); // still on its way
    pCounter->ClearFaults();
    SetTimeouts(0, 150);
    EXPECT_TRUE(Receive(9).empty());
}

TEST_F(SimVirtualLineTest, RequestsSplitOverWritesAndRunTogether) {
    const Bytes req = Virs(VirsRead(16, NameHash("ver")));
    // Three bytes per write. min caps the last piece, so the 14-character request goes as 3, 3, 3,
    // 3, 2.
    for (size_t i = 0; i < req.size(); i += 3)
        Send(Bytes(req.begin() + static_cast<std::ptrdiff_t>(i),
                   req.begin() + static_cast<std::ptrdiff_t>(std::min(i + 3, req.size()))));
    EXPECT_EQ(AsText(FromVirs(Receive(22))).substr(4), "00.1");

    const Bytes rtu = Rtu(MbRead(16, 4, 9, 2));
    // The RTU request is split after three bytes, with no wait between the two writes, and must
    // still be answered as one request.
    Send(Bytes(rtu.begin(), rtu.begin() + 3));
    Send(Bytes(rtu.begin() + 3, rtu.end()));
    EXPECT_EQ(AsText(FromRtu(Receive(9))).substr(3), ".100");

    // two ASCII requests in one write: two replies
    Bytes two = Ascii(MbRead(16, 4, 7, 2));
    const Bytes second = Ascii(MbRead(16, 4, 9, 2));
    two.insert(two.end(), second.begin(), second.end());
    Send(two);
    // 38 characters: two 19-character replies, in the order of the requests.
    const Bytes both = Receive(38);
    EXPECT_EQ(AsText(both).substr(0, 19), AsText(Ascii(Hex("10 04 04 4E 52 32 35"))));
    EXPECT_EQ(AsText(both).substr(19), AsText(Ascii(Hex("10 04 04 2E 31 30 30"))));
}

TEST_F(SimVirtualLineTest, UnpluggingKillsOpenPortsAndWakesAWaitingRead) {
    SetTimeouts(0, 10000);
    std::atomic<bool> bDone{false};
    // A plain bool is enough here, because it is read only after join, which orders the read after
    // the reader's write.
    bool bResult = true;
    std::thread reader([&] {
        uint8_t buf[8];
        size_t n = 0;
        bResult = port->Read(buf, sizeof buf, n, tagREAD_LIMITS{SimClock::now() + 10s, {}});
        bDone = true;
    });
    // whether the reader is already waiting or not yet reading, its read fails
    // at once (otherwise it would take the 10 s time-out)
    const auto t0 = SimClock::now();
    pLine->SetPlugged(false);
    reader.join();
    EXPECT_TRUE(bDone);
    EXPECT_FALSE(bResult);
    EXPECT_LT(MsSince(t0), 5000.0);

    size_t n = 0;
    const Bytes req = Rtu(MbRead(16, 3, 0, 1));
    // Writes on the unplugged port fail as well.
    EXPECT_FALSE(port->Write(req.data(), req.size(), n, SimClock::now() + 1s));
    std::string reason;
    EXPECT_FALSE(pLine->OpenPort(reason));
    // While the line is unplugged, opening reports the ENOENT text.
    EXPECT_EQ(reason, GetSystemErrorText(ENOENT));

    pLine->SetPlugged(true);
    // Once plugged back, new ports open, but the old port object stays failed.
    auto again = pLine->OpenPort(reason);
    ASSERT_TRUE(again);
    // the old port stays dead
    EXPECT_FALSE(port->Write(req.data(), req.size(), n, SimClock::now() + 1s));
    // The new port gets its line settings anew; the fixture's 9600 was set on the old port.
    ASSERT_TRUE(again->SetLineSettings({9600}));
    SetTimeouts(0, 500);
    Send(req, again.get());
    // 7 bytes: address, function, byte count, one register and the CRC.
    EXPECT_EQ(Receive(7, again.get()).size(), 7u);
}

TEST_F(SimVirtualLineTest, RejectsLineSettingsNoLineHas) {
    // Zero baud, 6 data bits, and values forced into EParity and EStopBits outside their named
    // ones must all be refused.
    EXPECT_FALSE(port->SetLineSettings({0, 8}));
    EXPECT_FALSE(port->SetLineSettings({9600, 6}));
    EXPECT_FALSE(port->SetLineSettings({9600, 8, static_cast<EParity>(3), EStopBits::One}));
    EXPECT_FALSE(port->SetLineSettings({9600, 8, EParity::None, static_cast<EStopBits>(2)}));
}

// The factory serves its own name itself and passes any other name to the fallback unchanged.
// Without a fallback, an unknown name fails with the ENOENT text.
TEST_F(SimVirtualLineTest, FactoryOpensTheLineByNameAndFallsBack) {
    std::string asked;
    PortFactory fallback = [&](const std::string& name,
                               std::string& reason) -> std::unique_ptr<IPort> {
        asked = name;
        reason = "fallback";
        return nullptr;
    };
    auto factory = MakeVirtualPortFactory(pLine, fallback);
    std::string reason;
    EXPECT_TRUE(factory("sim:virtual", reason));
    // sim:virtual is served without calling the fallback.
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(factory("/dev/ttyUSB0", reason));
    EXPECT_EQ(asked, "/dev/ttyUSB0");
    EXPECT_EQ(reason, "fallback");

    // With no fallback and the name demo, only demo opens the line.
    auto alone = MakeVirtualPortFactory(pLine, {}, "demo");
    EXPECT_TRUE(alone("demo", reason));
    EXPECT_FALSE(alone("sim:virtual", reason));
    EXPECT_EQ(reason, GetSystemErrorText(ENOENT));
}

// Four threads each open their own port and run 50 exchanges while the main thread keeps changing
// U2 and reading the values. Every reply must decode.
TEST_F(SimVirtualLineTest, ManyPortsAndThreadsAtOnce) {
    pCounter->SetPulseRate(1000);
    constexpr int kThreads = 4;
    std::atomic<int> nGood{0}, nBad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::string reason;
            auto p = pLine->OpenPort(reason);
            if (!p || !p->SetLineSettings({9600})) {
                ++nBad;
                return;
            }
            for (int i = 0; i < 50; ++i) {
                // The framing follows t mod 3: thread 0 uses RTU, 1 ASCII, 2 Вирс, and 3 RTU
                // again.
                const Bytes req = t % 3 == 0   ? Rtu(Hex("10 04 00 00 00 06"))
                                  : t % 3 == 1 ? Ascii(Hex("10 04 00 00 00 06"))
                                               : Virs(VirsRead(16, NameHash("Ctr")));
                // Reply sizes for a six-register read: RTU 3 + 12 + 2 = 17, and ASCII 1 + 2 × (15
                // + 1) + 2 = 35. The Вирс reply is 22 characters.
                const size_t want = t % 3 == 0 ? 17 : t % 3 == 1 ? 35 : 22;
                size_t n = 0;
                if (!p->Write(req.data(), req.size(), n, SimClock::now() + 1s)) {
                    ++nBad;
                    continue;
                }
                Bytes r(want);
                if (!p->Read(r.data(), r.size(), n, tagREAD_LIMITS{SimClock::now() + 2s, {}}))
                    n = 0;
                r.resize(n);
                const Bytes body = t % 3 == 0   ? FromRtu(r)
                                   : t % 3 == 1 ? FromAscii(r)
                                                : FromVirs(r);
                (body.empty() ? nBad : nGood)++;
            }
        });
    }
    // meanwhile the counter is changed from this thread
    for (int i = 0; i < 100; ++i) {
        pCounter->SetParameter("U2", i);
        pCounter->GetValues();
    }
    for (auto& th : threads)
        th.join();
    // All 200 exchanges must decode, and no open, settings, write or read call may fail.
    EXPECT_EQ(nGood, kThreads * 50);
    EXPECT_EQ(nBad, 0);
}
