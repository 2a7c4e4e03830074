// The simulator served on a pseudo-terminal, talked to through the slave side.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "model/ErrnoText.h"
#include "model/NameHash.h"
#include "sim/SimPtyServer.h"
#include "sim/SimTestClient.h"
#include "sim/SimTty.h"
#include "support/Timing.h"

using namespace simtest;
using namespace std::chrono_literals;

namespace {

// Elapsed time on SimClock as fractional milliseconds, so timing checks can compare against limits
// such as 25.49 ms.
double MsSince(SimClock::time_point t) {
    return std::chrono::duration<double, std::milli>(SimClock::now() - t).count();
}

// A temporary folder, removed with what the test left in it.
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp fills in the Xs in place, so the template must be a writable array.
        char tmpl[] = "/tmp/rn52simXXXXXX";
        path = ::mkdtemp(tmpl);
    }
    // Removes the folder recursively through the shell, and with it the port symlink and anything
    // else the server left there.
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// A client on the slave side of the pty.
struct Client {
    int fd = -1;
    // Opens the slave path, or a link to it, and sets it raw with the given line settings. If
    // either step fails, fd stays -1, which each test checks.
    Client(const std::string& path, tagLINE_SETTINGS line = {9600}) {
        // O_NOCTTY keeps the pty from becoming the test process's controlling terminal.
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0 && !SimSetTtyRaw(fd, line)) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Client() {
        if (fd >= 0)
            ::close(fd);
    }
    bool Send(const Bytes& b) {
        // Counts only a complete write as success; a short write fails.
        return ::write(fd, b.data(), b.size()) == static_cast<ssize_t>(b.size());
    }
    // Up to n bytes, or what came before the deadline.
    Bytes Receive(size_t n, std::chrono::milliseconds wait = 2000ms) {
        Bytes out;
        // There is one deadline for the whole call, so several partial reads together never wait
        // longer than wait.
        const auto deadline = SimClock::now() + wait;
        while (out.size() < n) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SimClock::now());
            if (left.count() <= 0)
                break;
            pollfd p{fd, POLLIN, 0};
            // A poll time-out (0) or error (-1) ends the receive early with what has been
            // gathered.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            uint8_t buf[256];
            // Reads no more than is still wanted, so later bytes stay in the pty for the next
            // Receive.
            const ssize_t k = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
            // 0 means end of file, as on a hung-up pty, and a negative value means an error. Both
            // stop the loop.
            if (k <= 0)
                break;
            out.insert(out.end(), buf, buf + k);
        }
        return out;
    }
};

// Waits until the counter has taken nFrames frames in all.
bool WaitFrames(CSimCounter& c, uint64_t nFrames) {
    // Yields in a loop for up to five seconds. The tests use it to learn that the counter has
    // taken a frame it will not answer, which silence alone cannot show.
    const auto deadline = SimClock::now() + 5s;
    while (SimClock::now() < deadline) {
        if (c.GetStats().nFrames >= nFrames)
            return true;
        std::this_thread::yield();
    }
    return false;
}

// Each test gets a fresh counter and a server whose pty can be reached through the symlink port in
// a temporary folder of its own.
class SimPtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        pCounter = std::make_shared<CSimCounter>();
        pCounter->SetPulseRate(0);
        server = std::make_unique<CSimPtyServer>(pCounter);
        std::string error;
        // If opening fails, the ASSERT in SetUp stops the test before its body runs.
        ASSERT_TRUE(server->Open(dir.path + "/port", error)) << error;
    }

    // dir is declared first, so it is destroyed last, after the server whose symlink lives inside
    // it.
    TempDir dir;
    std::shared_ptr<CSimCounter> pCounter;
    std::unique_ptr<CSimPtyServer> server;
};

} // namespace

// The same read is sent in all three framings, written out by hand rather than built with the
// helpers, and each must get the matching reply.
TEST_F(SimPtyTest, AllThreeProtocolsAnswer) {
    Client c(dir.path + "/port");
    ASSERT_GE(c.fd, 0);
    ASSERT_TRUE(c.Send(Hex("10 03 00 0C 00 02 07 49")));
    EXPECT_EQ(ToHex(c.Receive(9)), ToHex(Rtu(Hex("10 03 04 42 3F 00 0F"))));
    ASSERT_TRUE(c.Send(Text(":1003000C0002DF\r\n")));
    // 19 characters: a colon, 2 × (7 body + 1 check) hex digits, then CR LF. Asking for exactly
    // the reply length leaves nothing over to spoil the next exchange.
    EXPECT_EQ(AsText(c.Receive(19)), AsText(Ascii(Hex("10 03 04 42 3F 00 0F"))));
    ASSERT_TRUE(c.Send(Text("#HGHGTMOHPGMO\r")));
    // 22 characters: a '#', 2 × (8 body + 2 check) letters, then a CR.
    EXPECT_EQ(ToHex(FromVirs(c.Receive(22))), "10 04 D6 81 32 35 4E 52");
}

// Each case sets counter parameters, opens a client with its own line settings, sends one RTU
// read, and expects either a 9-byte reply or silence.
TEST_F(SimPtyTest, ComparesBaudRateAndStopBitsOnly) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, int64_t>> counter;
        tagLINE_SETTINGS client;
        bool answers;
    } cases[] = {
        {"other baud rate", {}, {19200}, false},
        {"14400, not a standard rate", {{"bPS", 3}}, {14400}, true},
        {"one stop bit to a two-stop-bit counter", {{"Sbit", 1}}, {9600}, false},
        {"two stop bits", {{"Sbit", 1}}, {9600, 8, EParity::None, EStopBits::Two}, true},
        {"parity is not on a pty", {{"PrtY", 1}}, {9600}, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        for (const auto& [n, v] : k.counter)
            ASSERT_TRUE(pCounter->SetParameter(n, v));
        Client c(server->GetSlavePath(), k.client);
        ASSERT_GE(c.fd, 0);
        // The frame count is taken before sending, so a silent case can wait for this very frame
        // instead of guessing a delay.
        const uint64_t nBefore = pCounter->GetStats().nFrames;
        ASSERT_TRUE(c.Send(Rtu(MbRead(16, 4, 7, 2))));
        if (k.answers) {
            EXPECT_EQ(c.Receive(9).size(), 9u);
        } else {
            ASSERT_TRUE(WaitFrames(*pCounter, nBefore + 1));
            // Once the counter has taken the frame, the short 50 ms receive shows the frame was
            // heard and not answered.
            EXPECT_TRUE(c.Receive(9, 50ms).empty());
        }
        // Puts bPS back to 2, which matches the 9600 bit/s the later clients use, and the other
        // parameters back to 0, so each case starts from the same counter.
        for (const auto& [n, v] : k.counter)
            ASSERT_TRUE(pCounter->SetParameter(n, n == std::string("bPS") ? 2 : 0));
    }
    // Exactly two cases go unanswered for their line: the other baud rate and the one-stop-bit
    // client. The parity case is answered and does not count.
    EXPECT_EQ(pCounter->GetStats().nOtherLine, 2u);
}

TEST_F(SimPtyTest, RtuFramesEndWithSilence) {
    Client c(server->GetSlavePath());
    ASSERT_GE(c.fd, 0);
    // a function without a fixed request form is known only by the silence after it
    ASSERT_TRUE(c.Send(Rtu(Hex("10 2B 0E 01 00"))));
    // 5 bytes: three body bytes and the CRC. The function byte 2B comes back as AB, with its top
    // bit set.
    EXPECT_EQ(ToHex(FromRtu(c.Receive(5))), "10 AB 01");
    // a pause far longer than 3.5 characters inside a request cuts it in two
    const Bytes req = Rtu(MbRead(16, 4, 7, 2));
    // The first four bytes go out alone. Waiting until the counter counts them as a frame shows
    // that the pause ended the request there.
    ASSERT_TRUE(c.Send(Bytes(req.begin(), req.begin() + 4)));
    const uint64_t n = pCounter->GetStats().nFrames;
    ASSERT_TRUE(WaitFrames(*pCounter, n + 1));
    ASSERT_TRUE(c.Send(Bytes(req.begin() + 4, req.end())));
    // The rest of the request becomes a second frame. Neither half passes its check, so nothing is
    // answered and both count as garbled.
    ASSERT_TRUE(WaitFrames(*pCounter, n + 2));
    EXPECT_TRUE(c.Receive(9, 50ms).empty());
    EXPECT_EQ(pCounter->GetStats().nGarbled, 2u);
}

// With wire timing on, a reply must not come sooner than the bytes would take on a real line,
// counted at 11 bits per character.
TEST_F(SimPtyTest, WireTimingNeverAnswersSooner) {
    pCounter->SetWireTiming(true);
    struct Case {
        uint16_t bps;
        uint32_t baud;
        Bytes req;
        size_t reply;
        bool rtu;
    } cases[] = {
        {2, 9600, Rtu(MbRead(16, 3, 12, 2)), 9, true},
        {2, 9600, Ascii(MbRead(16, 3, 12, 2)), 19, false},
        {2, 9600, Virs(VirsRead(16, NameHash("U1"))), 22, false},
        {8, 115200, Rtu(MbRead(16, 3, 12, 2)), 9, true},
        {8, 115200, Virs(VirsRead(16, NameHash("U1"))), 22, false},
    };
    for (const auto& k : cases) {
        ASSERT_TRUE(pCounter->SetParameter("bPS", k.bps));
        // rS.dL of 2 is the +2 ms in the limit below.
        ASSERT_TRUE(pCounter->SetParameter("rS.dL", 2));
        Client c(server->GetSlavePath(), {k.baud});
        ASSERT_GE(c.fd, 0);
        // Example for RTU at 9600: (8 + 9) × 11 × 1000 / 9600 = 19.48 ms, plus 2 gives 21.48, plus
        // 4.01 ms for 3.5 characters gives 25.49 ms.
        double limit = (k.req.size() + k.reply) * 11 * 1000.0 / k.baud + 2;
        if (k.rtu)
            limit += k.baud > 19200 ? 1.75 : 3.5 * 11 * 1000.0 / k.baud;
        const auto t0 = SimClock::now();
        ASSERT_TRUE(c.Send(k.req));
        EXPECT_EQ(c.Receive(k.reply).size(), k.reply);
        const double ms = MsSince(t0);
        EXPECT_GE(ms, limit) << k.baud << " " << AsText(k.req);
        EXPECT_LT(ms, limit + 500 * rn52test::kTimeScale) << k.baud;
    }
}

TEST_F(SimPtyTest, LateReplyKeepsTheLineServed) {
    // The fault is expected to hit only the second request: the first reply comes in under the 300
    // ms delay, and the second not before it.
    pCounter->SetLateDelay(300ms);
    pCounter->AddFault({ESimFault::Late, 2, 0});
    Client c(server->GetSlavePath());
    ASSERT_GE(c.fd, 0);
    const Bytes req = Virs(VirsRead(16, NameHash("dev")));
    auto t0 = SimClock::now();
    ASSERT_TRUE(c.Send(req));
    // Receive waits up to its default 2 s, long enough to collect a reply held back 300 ms.
    EXPECT_EQ(c.Receive(22).size(), 22u);
    EXPECT_LT(MsSince(t0), 300.0);
    t0 = SimClock::now();
    ASSERT_TRUE(c.Send(req));
    EXPECT_EQ(c.Receive(22).size(), 22u);
    EXPECT_GE(MsSince(t0), 300.0);
}

// Close must remove the symlink and hang up the slave side. Reopen must bring up a pty again
// behind the same link name.
TEST_F(SimPtyTest, CloseAndReopenUnderTheSameSymlink) {
    const std::string link = dir.path + "/port";
    auto target = [&] {
        char buf[PATH_MAX] = {};
        // One byte is left for the terminating zero. A missing link gives an empty string.
        const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    };
    EXPECT_EQ(target(), server->GetSlavePath());
    {
        Client c(link);
        ASSERT_GE(c.fd, 0);
        ASSERT_TRUE(c.Send(Rtu(MbRead(16, 4, 7, 2))));
        EXPECT_EQ(c.Receive(9).size(), 9u);

        server->Close();
        EXPECT_FALSE(server->IsOpen());
        struct stat st {};
        EXPECT_NE(::lstat(link.c_str(), &st), 0); // the symlink is gone
        // the client's port is dead: a read ends at once with an error or end of file
        pollfd p{c.fd, POLLIN, 0};
        // A hung-up pty must report readable at once rather than wait out the 2 s poll.
        ASSERT_EQ(::poll(&p, 1, 2000), 1);
        uint8_t b;
        EXPECT_LE(::read(c.fd, &b, 1), 0);
        // With the link gone, opening it by name fails too.
        EXPECT_LT(::open(link.c_str(), O_RDWR | O_NOCTTY), 0);
    }
    std::string error;
    ASSERT_TRUE(server->Reopen(error)) << error;
    // After Reopen the link names the current slave again.
    EXPECT_EQ(target(), server->GetSlavePath());
    Client again(link);
    ASSERT_GE(again.fd, 0);
    ASSERT_TRUE(again.Send(Rtu(MbRead(16, 4, 7, 2))));
    EXPECT_EQ(again.Receive(9).size(), 9u);
}

// Open may replace a symlink, even a dangling one, but must refuse a regular file at the link path
// and leave it as it was.
TEST_F(SimPtyTest, SymlinkReplacesOnlyASymlink) {
    server->Close();
    const std::string stale = dir.path + "/stale";
    ASSERT_EQ(::symlink("/nonexistent", stale.c_str()), 0);
    std::string error;
    EXPECT_TRUE(server->Open(stale, error)) << error;
    server->Close();

    const std::string file = dir.path + "/file";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("keep", f);
    std::fclose(f);
    EXPECT_FALSE(server->Open(file, error));
    EXPECT_NE(error.find(GetSystemErrorText(EEXIST)), std::string::npos) << error;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The file still holds 4 bytes, the length of "keep", so it was neither truncated nor
    // replaced.
    EXPECT_EQ(st.st_size, 4);
    EXPECT_FALSE(server->IsOpen());
}

TEST_F(SimPtyTest, ServesWithoutASymlink) {
    // A second server on the fixture's counter, opened with an empty link path and reached only
    // through its slave path.
    CSimPtyServer plain(pCounter);
    std::string error;
    ASSERT_TRUE(plain.Open("", error)) << error;
    Client c(plain.GetSlavePath());
    ASSERT_GE(c.fd, 0);
    ASSERT_TRUE(c.Send(Virs(VirsRead(16, NameHash("dev")))));
    EXPECT_EQ(c.Receive(22).size(), 22u);
}

// Two threads reopen and close the same server ten times each while a third keeps calling its
// getters. Every Reopen is expected to succeed, even when the other thread has just opened the
// server.
TEST_F(SimPtyTest, OpenAndCloseFromSeveralThreads) {
    std::atomic<bool> bStop{false};
    std::thread watcher([&] {
        while (!bStop) {
            server->IsOpen();
            server->GetSlavePath();
            server->GetLinkPath();
        }
    });
    std::vector<std::thread> openers;
    for (int t = 0; t < 2; ++t)
        openers.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                std::string error;
                EXPECT_TRUE(server->Reopen(error)) << error;
                server->Close();
            }
        });
    for (auto& th : openers)
        th.join();
    bStop = true;
    watcher.join();
    // Every thread ends with Close, so the server is left closed whichever thread ran last.
    EXPECT_FALSE(server->IsOpen());
    std::string error;
    // Reopen uses the link path given in SetUp again, since the client opens dir/port.
    ASSERT_TRUE(server->Reopen(error)) << error;
    Client c(dir.path + "/port");
    ASSERT_GE(c.fd, 0);
    ASSERT_TRUE(c.Send(Rtu(MbRead(16, 4, 7, 2))));
    EXPECT_EQ(c.Receive(9).size(), 9u);
}
