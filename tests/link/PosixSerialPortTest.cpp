// The contract of IPort on a real terminal: CPosixSerialPort over a pty. A pty
// takes the baud rate and the stop bits but refuses parity and 7 data bits, so
// the line here is 8 bits without parity. The time-out tests measure with the
// steady clock and allow a generous margin above, never below.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "LinkTestUtil.h"
#include "link/PosixSerialPort.h"
#include "link/Protocol.h"
#include "model/ErrnoText.h"
#include "model/Parameters.h"
#include "model/PortSettings.h"
#include "support/Timing.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A pty whose master this test drives; the slave stays open here too, so its
// settings can be read whatever the port under test does.
struct Pty {
    Pty() {
        std::string strReason;
        master = CPosixSerialPort::OpenPtyMaster(path, strReason);
        EXPECT_GE(master, 0) << strReason;
        slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(slave, 0);
    }
    ~Pty() { Close(); }
    void Close() {
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
        slave = master = -1;
    }
    void Send(const ByteVec& bytes) const {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Whatever the port wrote, waiting up to a deadline for nCount bytes.
    ByteVec Receive(size_t nCount, std::chrono::milliseconds limit = 2000ms) const {
        ByteVec got;
        const auto deadline = Clock::now() + limit;
        while (got.size() < nCount && Clock::now() < deadline) {
            pollfd pfd{master, POLLIN, 0};
            if (::poll(&pfd, 1, 20) > 0) {
                uint8_t buf[256];
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0)
                    got.insert(got.end(), buf, buf + n);
            }
        }
        return got;
    }
    int master = -1;
    int slave = -1;
    std::string path;
};

std::unique_ptr<CPosixSerialPort> OpenPort(const std::string& path) {
    std::string strReason;
    auto port = CPosixSerialPort::Open(path, strReason);
    EXPECT_TRUE(port) << strReason;
    if (port) {
        EXPECT_TRUE(port->SetLineSettings({9600})) << port->GetLastErrorText();
    }
    return port;
}

// Waits until the port's side has input, so that a purge sees it.
bool WaitReadable(int fd) {
    pollfd pfd{fd, POLLIN, 0};
    return ::poll(&pfd, 1, 2000) > 0;
}

struct Timed {
    bool bOk = false;
    size_t nRead = 0;
    Clock::duration elapsed{};
};
// A read given dWithin from now as its deadline, and a gap.
Timed TimedRead(IPort& port, uint8_t* p, size_t n, Clock::duration within,
                std::chrono::milliseconds gap = std::chrono::milliseconds(0)) {
    Timed r;
    const auto t0 = Clock::now();
    r.bOk = port.Read(p, n, r.nRead, tagREAD_LIMITS{t0 + within, gap});
    r.elapsed = Clock::now() - t0;
    return r;
}
} // namespace

TEST(PosixSerialPort, OpenFailuresGiveTheSystemsReason) {
    std::string strReason;
    EXPECT_FALSE(CPosixSerialPort::Open("/dev/rn52-no-such-port", strReason));
    EXPECT_EQ(strReason, GetSystemErrorText(ENOENT));
    EXPECT_FALSE(CPosixSerialPort::Open("/dev/null", strReason)); // not a terminal
    EXPECT_EQ(strReason, GetSystemErrorText(ENOTTY));
    EXPECT_FALSE(OpenSystemPort("None", strReason));
}

TEST(PosixSerialPort, OpensExclusively) {
    Pty pty;
    auto port = OpenPort(pty.path);
    ASSERT_TRUE(port);
    int nExclusive = 0;
    ASSERT_EQ(::ioctl(pty.slave, TIOCGEXCL, &nExclusive), 0);
    EXPECT_EQ(nExclusive, 1);
    if (::geteuid() != 0) { // root may open an exclusive terminal anyway
        std::string strReason;
        EXPECT_FALSE(CPosixSerialPort::Open(pty.path, strReason));
        EXPECT_EQ(strReason, "Device or resource busy");
    }
    // A pty has neither RS-485 mode nor modem lines: the port works without RTS.
    EXPECT_FALSE(port->UsesDriverRts());
    EXPECT_FALSE(port->UsesManualRts());
}

TEST(PosixSerialPort, TakesEveryBaudRateOfTheTableAndTheStopBits) {
    Pty pty;
    auto port = OpenPort(pty.path);
    ASSERT_TRUE(port);
    for (uint32_t dwBaud : kBaudTable) {
        for (EStopBits eStop : {EStopBits::One, EStopBits::Two}) {
            SCOPED_TRACE(std::to_string(dwBaud) + " stop " + std::to_string(StopBitCount(eStop)));
            ASSERT_TRUE(port->SetLineSettings({dwBaud, 8, EParity::None, eStop}))
                << port->GetLastErrorText();
            tagLINE_SETTINGS s;
            ASSERT_TRUE(CPosixSerialPort::ReadLineSettings(pty.slave, s));
            EXPECT_EQ(s.dwBaud, dwBaud);
            EXPECT_EQ(s.byDataBits, 8);
            EXPECT_EQ(s.eParity, EParity::None);
            EXPECT_EQ(s.eStopBits, eStop);
        }
    }
}

TEST(PosixSerialPort, RefusesWhatTheDriverDoesNotTake) {
    Pty pty;
    auto port = OpenPort(pty.path);
    ASSERT_TRUE(port);
    const tagLINE_SETTINGS refused[] = {
        {9600, 8, EParity::Even}, // a pty keeps no parity
        {9600, 8, EParity::Odd},
        {9600, 7}, // nor 7 bits
        {9600, 9}, // not a setting at all
        {9600, 8, static_cast<EParity>(3)},
        {9600, 8, EParity::None, static_cast<EStopBits>(2)}, // one and a half stop bits
        {0, 8},
    };
    for (const tagLINE_SETTINGS& s : refused) {
        SCOPED_TRACE(std::to_string(s.byDataBits) + "/" + std::to_string(int(s.eParity)) + "/" +
                     std::to_string(int(s.eStopBits)) + " at " + std::to_string(s.dwBaud));
        EXPECT_FALSE(port->SetLineSettings(s));
        EXPECT_EQ(port->GetLastErrorText(), GetSystemErrorText(EINVAL));
    }
}

TEST(PosixSerialPort, ReadReturnsWhenTheCountArrived) {
    Pty pty;
    auto port = OpenPort(pty.path);
    ASSERT_TRUE(port);
    pty.Send(Bytes("01 02 03 04 05"));
    uint8_t buf[16];
    const Timed r = TimedRead(*port, buf, 5, 5000ms);
    EXPECT_TRUE(r.bOk);
    EXPECT_EQ(r.nRead, 5u);
    EXPECT_EQ(Hex({buf, 5}), "01 02 03 04 05");
    EXPECT_LT(r.elapsed, rn52test::Slack(2000ms));

    // Bytes that come later, before the deadline.
    std::thread late([&] {
        std::this_thread::sleep_for(100ms); // the counter's response time
        pty.Send(Bytes("0A 0B 0C"));
    });
    const Timed r2 = TimedRead(*port, buf, 3, 5000ms);
    late.join();
    EXPECT_EQ(r2.nRead, 3u);
    EXPECT_GE(r2.elapsed, 90ms);
    EXPECT_LT(r2.elapsed, rn52test::Slack(3000ms));
}

TEST(PosixSerialPort, ReadEndsAtAGapLongerThanAsked) {
    Pty pty;
    auto port = OpenPort(pty.path);
    ASSERT_TRUE(port);
    pty.Send(Bytes("10 83 02 90 F4"));
    uint8_t buf[16];
    const Timed r = TimedRead(*port, buf, 9, 10000ms, 100ms);
    EXPECT_TRUE(r.bOk);
    EXPECT_EQ(r.nRead, 5u);
    EXPECT_GE(r.elapsed, 100ms);
    EXPECT_LT(r.elapsed, rn52test::Slack(5000ms)); // far before the deadline

    // The gap does not run before the first byte.
    std::thread late([&] {
        std::this_thread::sleep_for(300ms);
        pty.Send(Bytes("01 02"));
    });
    const Timed r2 = TimedRead(*port, buf, 9, 10000ms, 100ms);
    late.join();
    EXPECT_EQ(r2.nRead, 2u);
    EXPECT_GE(r2.elapsed, 300ms);
}

TEST(PosixSerialPort, ReadEndsAtTheDeadline) {
    Pty pty;
    auto port = OpenPort(pty.path);
    ASSERT_TRUE(port);
    uint8_t buf[16];
    Timed r = TimedRead(*port, buf, 10, 150ms);
    EXPECT_TRUE(r.bOk);
    EXPECT_EQ(r.nRead, 0u); // a short read is a result, not an error
    EXPECT_GE(r.elapsed, 150ms);
    EXPECT_LT(r.elapsed, rn52test::Slack(2000ms));

    // The deadline also ends a trickle of bytes, each of which restarts the gap. The gap
    // is longer than the deadline and the count more than the trickle sends, so however
    // late the trickle runs only the deadline can end the read.
    std::atomic<bool> bStop{false};
    std::thread trickle([&] {
        const auto until = Clock::now() + 30s;
        while (!bStop && Clock::now() < until) {
            pty.Send(Bytes("01"));
            std::this_thread::sleep_for(10ms);
        }
    });
    uint8_t big[4096];
    r = TimedRead(*port, big, sizeof big, 200ms, 1000ms);
    bStop = true;
    trickle.join();
    EXPECT_GE(r.nRead, 1u);
    EXPECT_GE(r.elapsed, 150ms);
    EXPECT_LT(r.elapsed, rn52test::Slack(2000ms));
}

TEST(PosixSerialPort, ReadAfterTheDeadlineTakesWhatIsThere) {
    Pty pty;
    auto port = OpenPort(pty.path);
    ASSERT_TRUE(port);
    uint8_t buf[16];
    Timed r = TimedRead(*port, buf, 10, -1ms);
    EXPECT_TRUE(r.bOk);
    EXPECT_EQ(r.nRead, 0u);
    EXPECT_LT(r.elapsed, rn52test::Slack(500ms));
    pty.Send(Bytes("01 02"));
    ASSERT_TRUE(WaitReadable(port->GetHandle()));
    r = TimedRead(*port, buf, 10, 0ms);
    EXPECT_EQ(r.nRead, 2u);
}

TEST(PosixSerialPort, WriteDiscardAndHangUp) {
    Pty pty;
    auto port = OpenPort(pty.path);
    ASSERT_TRUE(port);

    const ByteVec request = Text("#HGHGTMOHPGMO\r");
    size_t nWritten = 0;
    ASSERT_TRUE(port->Write(request.data(), request.size(), nWritten, Clock::now() + 1000ms));
    EXPECT_EQ(nWritten, request.size());
    EXPECT_EQ(pty.Receive(request.size()), request); // raw: the CR stays a CR

    // Input that arrived before a discard is gone.
    pty.Send(Bytes("55 AA 55"));
    ASSERT_TRUE(WaitReadable(port->GetHandle()));
    size_t nDropped = 0;
    ASSERT_TRUE(port->Discard(nDropped));
    EXPECT_EQ(nDropped, 3u);
    uint8_t buf[16];
    Timed r = TimedRead(*port, buf, 3, 150ms);
    EXPECT_EQ(r.nRead, 0u);

    // The far end goes away: reads and writes fail at once instead of waiting.
    pty.Close();
    r = TimedRead(*port, buf, 3, 5000ms);
    EXPECT_FALSE(r.bOk);
    EXPECT_LT(r.elapsed, rn52test::Slack(2000ms));
    EXPECT_FALSE(port->GetLastErrorText().empty());
    EXPECT_FALSE(port->Write(request.data(), request.size(), nWritten, Clock::now() + 1000ms));
}

TEST(PosixSerialPort, FailedRtsCallFailsTheWrite) {
    // A pty takes no modem-control calls: raising RTS by hand fails, and the
    // write must say so instead of sending a request nobody drives onto the line.
    Pty pty;
    const int fd = ::dup(pty.slave);
    ASSERT_GE(fd, 0);
    auto port = CPosixSerialPort::FromDescriptor(fd, true);
    ASSERT_TRUE(port->SetLineSettings({9600})) << port->GetLastErrorText();
    const ByteVec request = Bytes("10 03 00 0C 00 02 07 49");
    size_t nWritten = 0;
    EXPECT_FALSE(port->Write(request.data(), request.size(), nWritten, Clock::now() + 100ms));
    EXPECT_EQ(nWritten, 0u);
    EXPECT_EQ(port->GetLastErrorText(), GetSystemErrorText(ENOTTY));
    EXPECT_TRUE(pty.Receive(1, 50ms).empty());
    // Without RTS by hand the same port writes.
    auto plain = CPosixSerialPort::FromDescriptor(::dup(pty.slave), false);
    ASSERT_TRUE(plain->Write(request.data(), request.size(), nWritten, Clock::now() + 100ms));
    EXPECT_EQ(pty.Receive(request.size()), request);
}

// ---- the engine on a pty -------------------------------------------------------------

namespace {
// Answers every complete request on a pty master with a canned reply.
class CPtyResponder {
public:
    CPtyResponder(int fd, size_t nRequest, ByteVec reply)
        : m_thread([this, fd, nRequest, reply] { Run(fd, nRequest, reply); }) {}
    ~CPtyResponder() {
        m_bStop = true;
        m_thread.join();
    }
    int Answered() const { return m_nAnswered; }

private:
    void Run(int fd, size_t nRequest, const ByteVec& reply) {
        ByteVec got;
        while (!m_bStop) {
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 10) <= 0)
                continue;
            uint8_t buf[256];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                continue;
            got.insert(got.end(), buf, buf + n);
            if (got.size() >= nRequest) {
                got.clear();
                // Counted before writing: the engine may return before this thread runs again.
                ++m_nAnswered;
                if (::write(fd, reply.data(), reply.size()) != ssize_t(reply.size()))
                    --m_nAnswered;
            }
        }
    }
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nAnswered{0};
    std::thread m_thread;
};
} // namespace

TEST(ProtocolOnPty, RtuReadTakesNoTimeoutOnTopOfTheReply) {
    Pty pty;
    CParametersRN52 params;
    CProtocol engine;
    engine.SetParameters(&params);
    // At 2400 bit/s a gap of 68 ms ends an RTU reply.
    ASSERT_EQ(engine.SetupPort(pty.path, kProtocolRtu, {2400}), RC_OK);
    tagLINE_SETTINGS s;
    ASSERT_TRUE(CPosixSerialPort::ReadLineSettings(pty.slave, s));
    EXPECT_EQ(s.dwBaud, 2400u);
    EXPECT_EQ(s.eStopBits, EStopBits::Two); // RTU without parity: two stop bits
    CPtyResponder responder(pty.master, 8, Bytes("10 03 04 42 3F 00 0F 9F 42"));
    std::vector<Clock::duration> times;
    for (int i = 0; i < 15; ++i) {
        const auto t0 = Clock::now();
        ASSERT_EQ(engine.ReadByValue(&params.v.U1, 16), RC_OK);
        times.push_back(Clock::now() - t0);
    }
    EXPECT_EQ(params.v.U1, 999999);
    EXPECT_EQ(responder.Answered(), 15);
    // A complete reply ends the read at once; waiting for the gap would cost
    // every exchange at least 68 ms. Load can only lengthen an exchange, so the
    // fastest one shows it without a bound a busy machine could break.
    EXPECT_LT(*std::min_element(times.begin(), times.end()), 68ms);
}

TEST(ProtocolOnPty, ReopenAfterThePortVanishedAndCameBack) {
    const std::string link =
        (std::filesystem::temp_directory_path() / ("rn52-link-" + std::to_string(::getpid())))
            .string();
    std::filesystem::remove(link);
    CParametersRN52 params;
    CProtocol engine;
    engine.SetParameters(&params);
    const ByteVec request = Text("#HGHGTMOHPGMO\r");
    const ByteVec reply = Text("#HGGKTMOHKHKIKJKKSSVM\r");
    {
        Pty pty;
        std::filesystem::create_symlink(pty.path, link);
        ASSERT_EQ(engine.SetupPort(link, kProtocolVirs, {19200, 8, EParity::None, EStopBits::Two}),
                  RC_OK);
        {
            CPtyResponder responder(pty.master, request.size(), reply);
            ASSERT_EQ(engine.ReadByValue(params.v.dev, 16), RC_OK);
        }
        // Unplugged: the device node goes away.
        std::filesystem::remove(link);
    }
    EXPECT_EQ(engine.ReadByValue(params.v.dev, 16), RC_PORT); // the request cannot go out
    EXPECT_FALSE(engine.Reopen());
    EXPECT_FALSE(engine.Reopen()); // still gone; the name to reopen is kept
    EXPECT_EQ(engine.ReadByValue(params.v.dev, 16), RC_PORT);

    // Plugged in again, possibly as another device behind the same name.
    Pty pty2;
    std::filesystem::create_symlink(pty2.path, link);
    ASSERT_TRUE(engine.Reopen());
    EXPECT_EQ(engine.GetPortName(), link);
    tagLINE_SETTINGS s;
    ASSERT_TRUE(CPosixSerialPort::ReadLineSettings(pty2.slave, s));
    EXPECT_EQ(s.dwBaud, 19200u);
    EXPECT_EQ(s.eStopBits, EStopBits::Two);
    {
        std::memcpy(params.v.dev, "xxxx", 4);
        CPtyResponder responder(pty2.master, request.size(), reply);
        EXPECT_EQ(engine.ReadByValue(params.v.dev, 16), RC_OK);
        EXPECT_EQ(Hex({reinterpret_cast<const uint8_t*>(params.v.dev), 4}), "44 43 42 41");
    }
    std::filesystem::remove(link);
}
