/*
 * Drives a Linux serial device through a non-blocking descriptor whose every wait is a poll() or
 * sleep bounded by the caller's deadline. Open takes the device exclusively, raises DTR and
 * chooses how RTS is switched: by the kernel's RS-485 mode when the driver offers it, otherwise by
 * Write, which raises RTS, sends, drains and lowers it. SetLineSettings puts the line in raw mode,
 * uses termios2 for rates outside the standard table and reads everything back; the baud rate it
 * records times DrainUntil's character wait.
 */
#include "link/PosixSerialPort.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <thread>

#include "model/ErrnoText.h"

namespace {
using Clock = std::chrono::steady_clock;

// The kernel's termios2 (asm/termbits.h cannot be included beside <termios.h>);
// it carries any baud rate with BOTHER.
struct tagKERNEL_TERMIOS2 {
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed;
    speed_t c_ospeed;
};
// The structure's size is part of these request numbers, so its layout must match the kernel's.
constexpr unsigned long kTcGets2 = _IOR('T', 0x2A, tagKERNEL_TERMIOS2);
constexpr unsigned long kTcSets2 = _IOW('T', 0x2B, tagKERNEL_TERMIOS2);
constexpr tcflag_t kBother = 0010000;
constexpr tcflag_t kCbaud = 0010017;

// Any rate outside this table gives B0, which SetLineSettings takes as the cue to set the rate
// through termios2.
speed_t StandardSpeed(uint32_t dwBaud) {
    switch (dwBaud) {
    case 300:
        return B300;
    case 600:
        return B600;
    case 1200:
        return B1200;
    case 1800:
        return B1800;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    case 921600:
        return B921600;
    default:
        return B0;
    }
}

// Milliseconds from now to a deadline, rounded up so a poll never wakes early.
int MsUntil(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
    // Example: 1.2 ms left is 1200 µs, (1200 + 999) / 1000 = 2 ms; a distant deadline is capped at
    // INT_MAX instead of overflowing.
    return static_cast<int>(
        std::min<long long>((us + 999) / 1000, std::numeric_limits<int>::max()));
}
} // namespace

std::unique_ptr<CPosixSerialPort> CPosixSerialPort::Open(const std::string& strPath,
                                                         std::string& strReason) {
    // O_NONBLOCK makes open return at once and every later read and write return instead of
    // blocking; O_NOCTTY keeps the line from becoming the controlling terminal.
    const int fd = ::open(strPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        strReason = GetSystemErrorText(errno);
        return nullptr;
    }
    termios t{};
    // tcgetattr fails on a path that is not a terminal; TIOCEXCL makes further opens of the device
    // fail with EBUSY for unprivileged callers while this one is open.
    if (::tcgetattr(fd, &t) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        strReason = GetSystemErrorText(errno);
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<CPosixSerialPort> port(new CPosixSerialPort(fd));

    // USB converters otherwise hold every reply back by their latency timer.
    serial_struct ss{};
    if (::ioctl(fd, TIOCGSERIAL, &ss) == 0) {
        ss.flags |= ASYNC_LOW_LATENCY;
        (void)::ioctl(fd, TIOCSSERIAL, &ss);
    }
    int nBits = TIOCM_DTR;
    (void)::ioctl(fd, TIOCMBIS, &nBits);
    port->SetupRts();
    return port;
}

CPosixSerialPort::CPosixSerialPort(int fd) : m_fd(fd) {}

// Wraps a descriptor opened elsewhere, such as a pty master, without exclusivity, low latency or
// RTS probing; bManualRts alone decides whether Write toggles RTS, and the destructor closes fd.
std::unique_ptr<CPosixSerialPort> CPosixSerialPort::FromDescriptor(int fd, bool bManualRts) {
    std::unique_ptr<CPosixSerialPort> port(new CPosixSerialPort(fd));
    port->m_bManualRts = bManualRts;
    return port;
}

CPosixSerialPort::~CPosixSerialPort() {
    ::close(m_fd);
}

// Keeps the text for GetLastErrorText and puts nErr back in errno, which the calls in between may
// have changed; returning false lets callers write return Fail(...).
bool CPosixSerialPort::Fail(int nErr) {
    m_strError = GetSystemErrorText(nErr);
    errno = nErr;
    return false;
}

// With RTS on while sending, off after, and no delays, the driver switches direction itself and
// Write leaves RTS alone. Failing that, readable modem lines make Write switch it by hand; with
// neither, RTS is never touched.
void CPosixSerialPort::SetupRts() {
    serial_rs485 rs{};
    if (::ioctl(m_fd, TIOCGRS485, &rs) == 0) {
        rs.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        rs.flags &= ~static_cast<uint32_t>(SER_RS485_RTS_AFTER_SEND);
        rs.delay_rts_before_send = 0;
        rs.delay_rts_after_send = 0;
        if (::ioctl(m_fd, TIOCSRS485, &rs) == 0) {
            m_bDriverRts = true;
            return;
        }
    }
    int nStatus = 0;
    if (::ioctl(m_fd, TIOCMGET, &nStatus) == 0) {
        m_bManualRts = true;
        // The converter's driver stays off except while this end sends.
        int nRts = TIOCM_RTS;
        (void)::ioctl(m_fd, TIOCMBIC, &nRts);
    }
}

bool CPosixSerialPort::SetLineSettings(const tagLINE_SETTINGS& s) {
    if (!IsValidLine(s))
        return Fail(EINVAL);
    termios t{};
    if (::tcgetattr(m_fd, &t) != 0)
        return Fail(errno);
    // Clearing translation, flow control and break handling lets every byte value pass unchanged
    // in both directions.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK | IGNPAR);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CREAD | CLOCAL | (s.byDataBits == 7 ? CS7 : CS8);
    if (s.eParity != EParity::None) {
        t.c_cflag |= PARENB | (s.eParity == EParity::Odd ? PARODD : 0);
        // A byte with a parity error arrives as 0, so the frame check fails at once.
        t.c_iflag |= INPCK;
    }
    if (s.eStopBits == EStopBits::Two)
        t.c_cflag |= CSTOPB;
    // DrainUntil times one character from this rate.
    m_dwBaud = s.dwBaud;
    // With VMIN and VTIME zero a read returns at once with what is there, leaving all waiting to
    // poll().
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    // A rate such as 250000 gives B0: tcsetattr first takes B38400 so the other settings go in,
    // then termios2 replaces the speed with BOTHER and the exact rate.
    const speed_t speed = StandardSpeed(s.dwBaud);
    ::cfsetispeed(&t, speed != B0 ? speed : B38400);
    ::cfsetospeed(&t, speed != B0 ? speed : B38400);
    if (::tcsetattr(m_fd, TCSANOW, &t) != 0)
        return Fail(errno);
    if (speed == B0) {
        tagKERNEL_TERMIOS2 t2{};
        if (::ioctl(m_fd, kTcGets2, &t2) != 0)
            return Fail(errno);
        t2.c_cflag = (t2.c_cflag & ~kCbaud) | kBother;
        t2.c_ispeed = s.dwBaud;
        t2.c_ospeed = s.dwBaud;
        if (::ioctl(m_fd, kTcSets2, &t2) != 0)
            return Fail(errno);
    }

    // tcsetattr succeeds when any part was taken; a pty silently keeps 8 bits
    // without parity. Check that everything was taken.
    termios back{};
    if (::tcgetattr(m_fd, &back) != 0)
        return Fail(errno);
    // Size, parity and stop bits are compared with what was asked; the speed is checked separately
    // below.
    const tcflag_t kMask = CSIZE | PARENB | PARODD | CSTOPB;
    if ((back.c_cflag & kMask) != (t.c_cflag & kMask))
        return Fail(EINVAL);
    if (speed != B0) {
        if (::cfgetospeed(&back) != speed)
            return Fail(EINVAL);
    } else {
        tagKERNEL_TERMIOS2 t2{};
        if (::ioctl(m_fd, kTcGets2, &t2) != 0)
            return Fail(errno);
        if (t2.c_ospeed != s.dwBaud)
            return Fail(EINVAL);
    }
    return true;
}

bool CPosixSerialPort::Discard(size_t& nDropped) {
    // Read off first, to count; then drop the rest, output included.
    nDropped = 0;
    uint8_t buf[256];
    for (;;) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n > 0) {
            nDropped += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break; // nothing more (EAGAIN), or an error the flush below reports
    }
    // TCIOFLUSH drops input that arrived after the loop and output not sent yet.
    if (::tcflush(m_fd, TCIOFLUSH) != 0)
        return Fail(errno);
    return true;
}

// EAGAIN waits in poll() for room; a passed deadline ends the loop with a short nWritten and true,
// and only a system error or hang-up gives false. RTS is lowered even after a failure.
bool CPosixSerialPort::Write(const uint8_t* pData, size_t nCount, size_t& nWritten,
                             PortTime tpDeadline) {
    nWritten = 0;
    const int nRts = TIOCM_RTS;
    // Without RTS the converter never drives the line: the request would be
    // lost and the exchange end in a time-out that tells nothing.
    if (m_bManualRts && ::ioctl(m_fd, TIOCMBIS, &nRts) != 0)
        return Fail(errno);
    bool bOk = true;
    while (nWritten < nCount) {
        const ssize_t n = ::write(m_fd, pData + nWritten, nCount - nWritten);
        if (n > 0) {
            nWritten += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            bOk = Fail(errno);
            break;
        }
        const int nWait = MsUntil(tpDeadline);
        if (nWait == 0)
            break;
        pollfd pfd{m_fd, POLLOUT, 0};
        const int r = ::poll(&pfd, 1, nWait);
        if (r < 0 && errno != EINTR) {
            bOk = Fail(errno);
            break;
        }
        if (r > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            bOk = Fail(EIO);
            break;
        }
    }
    if (m_bManualRts) {
        // Hold RTS until the last stop bit has left the line.
        if (bOk)
            bOk = DrainUntil(tpDeadline);
        // RTS left up would keep the converter talking over every reply.
        if (::ioctl(m_fd, TIOCMBIC, &nRts) != 0 && bOk)
            bOk = Fail(errno);
    }
    return bOk;
}

bool CPosixSerialPort::DrainUntil(PortTime tpDeadline) {
    // tcdrain has no time limit: a line held by flow control or a stuck
    // driver would hold the engine with it. The output queue is watched
    // instead, then the last character is given its time in the shift register.
    const auto charTime = std::chrono::microseconds(11000000 / std::max<uint32_t>(m_dwBaud, 1));
    for (;;) {
        int nQueued = 0;
        if (::ioctl(m_fd, TIOCOUTQ, &nQueued) != 0)
            return Fail(errno);
        if (nQueued <= 0)
            break;
        if (Clock::now() >= tpDeadline)
            return Fail(ETIMEDOUT);
        // Sleeps about as long as the queued bytes take to send, cut off at the deadline and never
        // under 100 µs so the loop does not spin: 20 bytes at 9600 baud wait about 23 ms.
        const auto wait = std::min<Clock::duration>(charTime * nQueued, tpDeadline - Clock::now());
        std::this_thread::sleep_for(
            std::max<Clock::duration>(wait, std::chrono::microseconds(100)));
    }
    // The last character time, capped to what remains before the deadline, covers the byte still
    // shifting out after the queue reads empty.
    std::this_thread::sleep_for(std::min<Clock::duration>(
        charTime, std::max<Clock::duration>(tpDeadline - Clock::now(), Clock::duration::zero())));
    return true;
}

// Returns true when the buffer fills, the deadline passes or, with a gap set, no byte follows the
// last within the gap. Example: gap 5 ms, six bytes arriving within 20 ms; each wait is cut to 5
// ms after the newest byte, so the call returns about 5 ms after the sixth.
bool CPosixSerialPort::Read(uint8_t* pData, size_t nCount, size_t& nRead,
                            const tagREAD_LIMITS& limits) {
    nRead = 0;
    // An empty buffer returns before any read, even with a past deadline.
    if (nCount == 0)
        return true;
    const bool bGap = limits.gap.count() > 0;
    auto tpLastByte = Clock::now();

    for (;;) {
        const ssize_t n = ::read(m_fd, pData + nRead, nCount - nRead);
        if (n > 0) {
            nRead += static_cast<size_t>(n);
            tpLastByte = Clock::now();
            if (nRead == nCount)
                return true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return Fail(errno);

        // Nothing more for now: wait for the next byte until the deadline and,
        // once bytes came, no longer than the gap.
        int nWait = MsUntil(limits.tpDeadline);
        if (bGap && nRead > 0)
            nWait = std::min(nWait, MsUntil(tpLastByte + limits.gap));
        if (nWait == 0)
            return true;
        pollfd pfd{m_fd, POLLIN, 0};
        const int r = ::poll(&pfd, 1, nWait);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return Fail(errno);
        }
        if (r == 0)
            continue; // the next round sees the time-out
        if (pfd.revents & POLLNVAL)
            return Fail(EBADF);
        // A hang-up with data still waiting is read first; the error comes once the data is gone.
        if ((pfd.revents & (POLLHUP | POLLERR)) && !(pfd.revents & POLLIN))
            return Fail(EIO);
        if (pfd.revents & POLLIN) {
            // Readable but nothing to read: the line hung up.
            const ssize_t m = ::read(m_fd, pData + nRead, nCount - nRead);
            if (m > 0) {
                nRead += static_cast<size_t>(m);
                tpLastByte = Clock::now();
                if (nRead == nCount)
                    return true;
            } else if (m == 0 || (errno != EAGAIN && errno != EINTR)) {
                return Fail(m == 0 ? EIO : errno);
            }
        }
    }
}

// Takes the baud rate from termios2's output speed so a rate set with BOTHER comes back exact; CS5
// to CS7 map to 5 to 7 bits, anything else to 8.
bool CPosixSerialPort::ReadLineSettings(int fd, tagLINE_SETTINGS& s) {
    termios t{};
    tagKERNEL_TERMIOS2 t2{};
    if (::tcgetattr(fd, &t) != 0 || ::ioctl(fd, kTcGets2, &t2) != 0)
        return false;
    s.dwBaud = t2.c_ospeed;
    switch (t.c_cflag & CSIZE) {
    case CS5:
        s.byDataBits = 5;
        break;
    case CS6:
        s.byDataBits = 6;
        break;
    case CS7:
        s.byDataBits = 7;
        break;
    default:
        s.byDataBits = 8;
        break;
    }
    s.eParity = (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? EParity::Odd : EParity::Even)
                                     : EParity::None;
    s.eStopBits = (t.c_cflag & CSTOPB) ? EStopBits::Two : EStopBits::One;
    return true;
}

// Opens a raw-mode pty master and returns its descriptor with the slave's path, or -1 and the
// reason; the caller owns and closes the descriptor.
int CPosixSerialPort::OpenPtyMaster(std::string& strSlavePath, std::string& strReason) {
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        strReason = GetSystemErrorText(errno);
        return -1;
    }
    char szName[128] = {};
    termios t{};
    if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname_r(fd, szName, sizeof szName) != 0 ||
        ::tcgetattr(fd, &t) != 0) {
        strReason = GetSystemErrorText(errno);
        ::close(fd);
        return -1;
    }
    ::cfmakeraw(&t);
    (void)::tcsetattr(fd, TCSANOW, &t);
    strSlavePath = szName;
    return fd;
}

// The device-path branch of the port factory: every name passed here is opened as a serial device.
std::unique_ptr<IPort> OpenSerialPort(const std::string& strName, std::string& strReason) {
    return CPosixSerialPort::Open(strName, strReason);
}
