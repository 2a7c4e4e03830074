// Several simulated counters on one line: only the addressed one answers, two
// at one address collide, and the command line puts them there.
#include <gtest/gtest.h>

#include "model/NameHash.h"
#include "sim/SimCodec.h"
#include "sim/SimOptions.h"
#include "sim/SimPtyServer.h"
#include "sim/SimTestClient.h"
#include "sim/SimTty.h"
#include "sim/SimVirtualLine.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace simtest;
using namespace std::chrono_literals;

namespace {

// A counter at an address whose U1 tells it apart from the others.
std::shared_ptr<CSimCounter> Counter(uint16_t wAddr, int64_t nU1) {
    // The pulse rate is set to zero before the parameters. A refused SetParameter only marks the
    // test failed, and the counter is still returned with whatever it kept.
    auto p = std::make_shared<CSimCounter>();
    p->SetPulseRate(0);
    EXPECT_TRUE(p->SetParameter("Addr", wAddr));
    EXPECT_TRUE(p->SetParameter("U1", nU1));
    return p;
}

// The last four bytes of a Вирс read reply, most significant first.
int64_t VirsValue(const Bytes& frame) {
    // Anything shorter than eight bytes gives -1. Every caller expects a non-negative value, so a
    // short frame always fails the comparison.
    if (frame.size() < 8)
        return -1;
    const size_t n = frame.size();
    // The first byte is widened to uint32 before the shift by 24 so a set top bit cannot overflow
    // int, and the int32 cast then restores the sign: FF FF FF FB gives 0xFFFFFFFB, which reads as
    // -5.
    return static_cast<int32_t>(static_cast<uint32_t>(frame[n - 4]) << 24 | frame[n - 3] << 16 |
                                frame[n - 2] << 8 | frame[n - 1]);
}

// An empty result from a decoder means it refused the bytes, so this is false only when none of
// the RTU, ASCII or Вирс decoders accepts them.
bool DecodesInAnyProtocol(const Bytes& b) {
    return !FromRtu(b).empty() || !FromAscii(b).empty() || !FromVirs(b).empty();
}

class SimLineTest : public ::testing::Test {
protected:
    // Replaces both the line and the port, so one test can call it again with another set of
    // counters, as the two-at-one-address test does on each pass.
    void Open(SimCounterList counters) {
        pLine = CSimVirtualLine::Create(std::move(counters));
        std::string reason;
        port = pLine->OpenPort(reason);
        ASSERT_TRUE(port) << reason;
        // 9600 is the speed the counters made by Counter hear unless one of them is set otherwise,
        // as the line-settings test shows.
        ASSERT_TRUE(port->SetLineSettings({9600}));
    }

    // What comes back for a request: all the characters up to 30 ms of quiet.
    Bytes Ask(const Bytes& request, std::chrono::milliseconds within = 500ms) {
        size_t n = 0;
        // A failed write only marks the test failed; the read still follows.
        EXPECT_TRUE(port->Write(request.data(), request.size(), n, SimClock::now() + 1s));
        Bytes b(256);
        size_t nRead = 0;
        // The read ends at `within` or after 30 ms without a new character, and the buffer is then
        // cut to what arrived, so an empty result means nothing came before `within`.
        EXPECT_TRUE(port->Read(b.data(), b.size(), nRead, {SimClock::now() + within, 30ms}));
        b.resize(nRead);
        return b;
    }

    std::shared_ptr<CSimVirtualLine> pLine;
    std::unique_ptr<IPort> port;
};

} // namespace

TEST(SimLineReply, CollidingRepliesNeverMakeACleanFrame) {
    // The body has the shape of a Modbus read reply: address 16, function 4, a count of 4 and four
    // data bytes.
    const Bytes body = {16, 4, 4, 0x42, 0x3F, 0x00, 0x0F};
    Bytes weaker = body; // its bits a subset of the other's: OR-ing alone would leave a clean frame
    weaker[3] = 0x40;
    const std::pair<const char*, ByteVec (*)(const ByteVec&)> protocols[] = {
        {"rtu", SimEncodeRtu}, {"ascii", SimEncodeAscii}, {"virs", SimEncodeVirs}};
    // Six cases: each encoder with two identical replies, and with one whose 0x40 has only bits
    // that the other's 0x42 also has.
    for (const auto& [name, encode] : protocols) {
        for (const Bytes& other : {body, weaker}) {
            const auto t0 = SimClock::now();
            // The second reply is due 3 ms earlier, and the merged reply must go out at that
            // earlier time, t0 + 2 ms.
            tagSIM_REPLY a{encode(body), t0 + 5ms};
            tagSIM_REPLY b{encode(other), t0 + 2ms};
            // The third, empty reply is a counter that stays silent; it must neither add bytes nor
            // change the send time.
            const tagSIM_REPLY out = SimLineReply({a, b, tagSIM_REPLY{}});
            EXPECT_FALSE(out.bytes.empty()) << name;
            // Even two identical replies must come out as something no decoder accepts, flagged
            // with a bad check.
            EXPECT_FALSE(DecodesInAnyProtocol(out.bytes)) << name << ": " << ToHex(out.bytes);
            EXPECT_TRUE(out.bBadCheck) << name;
            EXPECT_EQ(out.tpSendAt, t0 + 2ms) << name;
        }
    }
    // one answer passes as it is; none is silence
    const tagSIM_REPLY one{SimEncodeRtu(body), SimClock::now()};
    EXPECT_EQ(SimLineReply({tagSIM_REPLY{}, one}).bytes, one.bytes);
    EXPECT_TRUE(SimLineReply({tagSIM_REPLY{}, tagSIM_REPLY{}}).bytes.empty());
}

TEST_F(SimLineTest, OnlyTheAddressedCounterAnswers) {
    // Each counter's U1 is ten times its address (10, 160, 170, 2000, 2540), so the value in a
    // Вирс reply shows which counter answered.
    const uint16_t addrs[] = {1, 16, 17, 200, 254};
    SimCounterList counters;
    for (uint16_t a : addrs)
        counters.push_back(Counter(a, a * 10));
    Open(counters);
    for (uint16_t a : addrs) {
        // The Вирс read names the parameter by its hash, and the reply's first byte must be the
        // address asked.
        const Bytes virs = FromVirs(Ask(Virs(VirsRead(a, NameHash("U1")))));
        ASSERT_FALSE(virs.empty()) << a;
        EXPECT_EQ(virs[0], a);
        EXPECT_EQ(VirsValue(virs), a * 10);
        // All these addresses fit in one byte, so the cast to the Modbus address keeps them
        // unchanged.
        const auto b8 = static_cast<uint8_t>(a);
        // substr(3) drops the first three bytes of the decoded reply, leaving the text of the two
        // registers read from 7, which is the same for every counter.
        EXPECT_EQ(AsText(FromRtu(Ask(Rtu(MbRead(b8, 4, 7, 2))))).substr(3), "NR25") << a;
        EXPECT_EQ(AsText(FromAscii(Ask(Ascii(MbRead(b8, 4, 7, 2))))).substr(3), "NR25") << a;
    }
    // nobody at 18, and a Modbus broadcast read gets no answer
    EXPECT_TRUE(Ask(Rtu(MbRead(18, 4, 7, 2)), 100ms).empty());
    // Address 0 is the Modbus broadcast. A 100 ms limit is enough because silence is the expected
    // outcome.
    EXPECT_TRUE(Ask(Rtu(MbRead(0, 4, 7, 2)), 100ms).empty());
    // Three answers each: one Вирс read, one RTU read and one ASCII read. The request to 18 and
    // the broadcast add nothing.
    for (const auto& c : counters)
        EXPECT_EQ(c->GetStats().nAnswered, 3u);
    // a Вирс group write reaches every counter and nobody answers it
    EXPECT_TRUE(Ask(Virs(VirsWrite(255, NameHash("U2"), 77, 4)), 100ms).empty());
    // The value sent to address 255 reached all five counters, although the line stayed silent.
    for (const auto& c : counters) {
        int64_t v = 0;
        EXPECT_TRUE(c->GetParameter("U2", v));
        EXPECT_EQ(v, 77);
    }
}

TEST_F(SimLineTest, TwoCountersAtOneAddressAnswerWithGarbage) {
    // the same settings (identical replies) and different ones
    for (int64_t nOtherU1 : {160, 161}) {
        Open({Counter(16, 160), Counter(16, nOtherU1), Counter(17, 170)});
        for (const Bytes& req : {Rtu(MbRead(16, 4, 7, 2)), Ascii(MbRead(16, 4, 7, 2)),
                                 Virs(VirsRead(16, NameHash("U1")))}) {
            const Bytes reply = Ask(req);
            EXPECT_FALSE(reply.empty()) << AsText(req);
            // Every protocol's reply must arrive and must not decode, whether the two replies were
            // equal or not.
            EXPECT_FALSE(DecodesInAnyProtocol(reply)) << ToHex(reply);
        }
        // The counter at 17 still answers correctly right after the clash.
        EXPECT_EQ(VirsValue(FromVirs(Ask(Virs(VirsRead(17, NameHash("U1")))))), 170);
    }
}

TEST_F(SimLineTest, EachCounterHearsWithItsOwnLineSettings) {
    auto pSlow = Counter(20, 1);
    ASSERT_TRUE(pSlow->SetParameter("bPS", 1)); // 4800
    // The port starts at 9600. The counter at 16 hears it and the one set to 4800 does not, so
    // only 16 answers at first.
    Open({Counter(16, 1), pSlow});
    EXPECT_FALSE(FromRtu(Ask(Rtu(MbRead(16, 4, 7, 2)))).empty());
    EXPECT_TRUE(Ask(Rtu(MbRead(20, 4, 7, 2)), 100ms).empty());
    // Once the port moves to 4800, the counter at 20 hears the same request and answers.
    ASSERT_TRUE(port->SetLineSettings({4800}));
    EXPECT_FALSE(FromRtu(Ask(Rtu(MbRead(20, 4, 7, 2)))).empty());
}

TEST(SimLineServers, APtyCarriesSeveralCounters) {
    const SimCounterList counters = {Counter(16, 1), Counter(17, 2), Counter(17, 3)};
    CSimPtyServer pty(counters);
    std::string error;
    ASSERT_TRUE(pty.Open("", error)) << error;
    const int fd = ::open(pty.GetSlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SimSetTtyRaw(fd, {9600}));
    // Waits up to 2 s for the first bytes, then up to `quiet` between later chunks. A timeout, a
    // poll or read error, or end of file ends the reply.
    auto ask = [fd](const Bytes& req, std::chrono::milliseconds quiet) {
        EXPECT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
        Bytes out;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(out.empty() ? 2000 : quiet.count())) <= 0)
                return out;
            uint8_t buf[256];
            const ssize_t k = ::read(fd, buf, sizeof buf);
            if (k <= 0)
                return out;
            out.insert(out.end(), buf, buf + k);
        }
    };
    EXPECT_EQ(AsText(FromRtu(ask(Rtu(MbRead(16, 4, 7, 2)), 50ms))).substr(3), "NR25");
    // Both counters at 17 answer, so bytes must arrive on the pty yet decode in no protocol.
    const Bytes clash = ask(Rtu(MbRead(17, 4, 7, 2)), 50ms);
    EXPECT_FALSE(clash.empty());
    EXPECT_FALSE(DecodesInAnyProtocol(clash)) << ToHex(clash);
    ::close(fd);
    // The server is closed before the stats are read. The first counter at 17 counts its answer
    // even though the clash garbled it on the line.
    pty.Close();
    EXPECT_EQ(counters[0]->GetStats().nAnswered, 1u);
    EXPECT_EQ(counters[1]->GetStats().nAnswered, 1u);
}

// Options before the first --addr apply to every counter, options after an --addr apply to that
// counter only, and --wire-timing applies to the whole line wherever it stands.
TEST(SimLineOptions, EachAddrPutsACounterOnTheLine) {
    const char* argv[] = {"rn52sim", "--baud", "19200", "--addr",       "16",      "--addr",
                          "17",      "--set",  "U1=5",  "--fault",      "silence", "--addr",
                          "200",     "--cur",  "1",     "--wire-timing"};
    tagSIM_OPTIONS opts;
    std::string error;
    ASSERT_TRUE(ParseSimOptions(static_cast<int>(std::size(argv)), argv, opts, error)) << error;
    SimCounterList counters;
    ASSERT_TRUE(MakeSimCounters(opts, counters, error)) << error;
    ASSERT_EQ(counters.size(), 3u);
    const uint16_t addrs[] = {16, 17, 200};
    int64_t nDefaultU1 = 0;
    // The default U1 is read from a freshly built counter, so the test does not depend on its
    // value.
    ASSERT_TRUE(CSimCounter().GetParameter("U1", nDefaultU1));
    const int64_t u1[] = {nDefaultU1, 5, nDefaultU1};
    const int64_t cur[] = {0, 0, 1};
    for (size_t i = 0; i < 3; ++i) {
        auto& c = *counters[i];
        int64_t v = 0;
        EXPECT_EQ(c.GetActiveAddress(), addrs[i]);
        EXPECT_EQ(c.GetActiveLine().dwBaud, 19200u) << i; // given before the first --addr
        EXPECT_TRUE(c.GetWireTiming()) << i;              // a line option
        EXPECT_TRUE(c.GetParameter("U1", v));
        EXPECT_EQ(v, u1[i]) << i;
        EXPECT_TRUE(c.GetParameter("Cur", v));
        EXPECT_EQ(v, cur[i]) << i;
    }
    // the fault is the second counter's only
    auto pLine = CSimVirtualLine::Create(counters);
    std::string reason;
    auto port = pLine->OpenPort(reason);
    ASSERT_TRUE(port && port->SetLineSettings({19200}));
    // Requests are only written, never read back. The stats checked next are expected to be
    // updated by the time Write returns.
    for (uint8_t a : {16, 17}) {
        const Bytes req = Rtu(MbRead(a, 4, 7, 2));
        size_t n = 0;
        ASSERT_TRUE(port->Write(req.data(), req.size(), n, SimClock::now() + 1s));
    }
    EXPECT_EQ(counters[0]->GetStats().nAnswered, 1u);
    EXPECT_EQ(counters[1]->GetStats().nAnswered, 0u);
    // With no frequency given, the silence fault took the very first request to 17 and counted it
    // as a fault instead of an answer.
    EXPECT_EQ(counters[1]->GetStats().nFaults, 1u);

    // a later counter's error names it
    const char* bad[] = {"rn52sim", "--addr", "16", "--addr", "300"};
    tagSIM_OPTIONS badOpts;
    // This line parses. Address 300 is refused only when counters are made, and the message
    // numbers counters from 1.
    ASSERT_TRUE(ParseSimOptions(5, bad, badOpts, error));
    EXPECT_FALSE(MakeSimCounters(badOpts, counters, error));
    EXPECT_EQ(error, "счетчик 2: адрес 300 требует --addr-len 11");
}
