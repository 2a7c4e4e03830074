/*
 * Opens a TCP connection named by a network address and serves it as a port of one of three kinds:
 * a raw stream, Modbus TCP, or RFC 2217, which runs on Telnet. Open looks up the name and connects
 * under one shared deadline. Write escapes IAC bytes for RFC 2217 and sends through SendRaw. Read
 * takes bytes from m_rx starting at m_nRxPos and calls Receive for more; Receive reads the socket,
 * passes the bytes through Decode and sends back any Telnet option answers. Failures go through
 * Fail, which sets m_strError and errno together.
 */
#include "link/NetPort.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "link/NameLookup.h"
#include "link/NetSocket.h"
#include "link/SystemPort.h"
#include "link/TelnetReceiver.h"
#include "model/NetAddress.h"

namespace {
using namespace std::chrono;

using namespace telnet;
// Received data nobody reads is dropped beyond this: a babbling server cannot
// make the port grow without end.
constexpr size_t kMaxPending = 64 * 1024;

// Rounds up, so a deadline 0.2 ms away gives 1 ms rather than 0. A 0 would make poll return at
// once and the callers treat the deadline as passed. The result is clamped to the int range and is
// 0 only once the deadline has passed.
int MsUntil(PortTime tp) {
    const auto left = tp - PortClock::now();
    if (left <= PortClock::duration::zero())
        return 0;
    const auto us = duration_cast<microseconds>(left).count();
    return static_cast<int>(
        std::min<long long>((us + 999) / 1000, std::numeric_limits<int>::max()));
}

// Connects one address within the deadline; the socket, or kNoSocket with
// the error code in nErr.
NetSocket ConnectOne(const tagHOST_ADDRESS& a, PortTime tpDeadline, int& nErr) {
    const NetSocket fd = OpenNetSocket(a.nFamily, a.nSockType, a.nProtocol);
    nErr = 0;
    if (fd == kNoSocket) {
        nErr = GetNetError();
        return kNoSocket;
    }
    // A connect still in progress is waited out by polling for writability until the deadline.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.nLen) != 0) {
        nErr = GetNetError();
        while (nErr == kNetInProgress || nErr == kNetInterrupted) {
            const int nWait = MsUntil(tpDeadline);
            if (nWait == 0) {
                nErr = kNetTimedOut;
                break;
            }
            pollfd pfd{fd, POLLOUT, 0};
            const int r = PollNet(&pfd, 1, nWait);
            if (r < 0) {
                nErr = GetNetError();
                // A poll error becomes nErr; the loop carries on only if that error is itself an
                // interruption.
                continue;
            }
            // A poll that ran out of time loops again; MsUntil then gives 0 and the attempt ends
            // with kNetTimedOut.
            if (r == 0)
                continue;
            // Writability only means the attempt has ended; GetConnectResult tells whether it
            // succeeded.
            nErr = GetConnectResult(fd);
            break;
        }
    }
    if (nErr != 0) {
        CloseNetSocket(fd);
        return kNoSocket;
    }
    return fd;
}
} // namespace

std::unique_ptr<CNetPort> CNetPort::Open(const tagNET_ADDRESS& addr, milliseconds connectTimeout,
                                         std::string& strReason) {
    // The name's lookup and the connection share one limit.
    const PortTime tpDeadline = PortClock::now() + connectTimeout;
    std::vector<tagHOST_ADDRESS> list;
    if (!LookUpHost(addr.strHost, addr.wPort, tpDeadline, list, strReason))
        return nullptr;
    NetSocket fd = kNoSocket;
    // Starts as a timeout, so an empty list or a deadline that passes before any try reports a
    // timeout.
    int nErr = kNetTimedOut;
    // Tries the addresses in order until one connects; a failure reports the error of the last
    // try.
    for (size_t i = 0; i < list.size() && fd == kNoSocket && PortClock::now() < tpDeadline; ++i)
        fd = ConnectOne(list[i], tpDeadline, nErr);
    if (fd == kNoSocket) {
        strReason = GetNetErrorText(nErr);
        return nullptr;
    }
    TuneNetConnection(fd, kNetUserTimeout);

    // Any scheme other than RFC 2217 or Modbus TCP becomes a plain stream.
    const EPortKind eKind = addr.eScheme == ENetScheme::Rfc2217     ? EPortKind::Rfc2217
                            : addr.eScheme == ENetScheme::ModbusTcp ? EPortKind::ModbusTcp
                                                                    : EPortKind::Stream;
    std::unique_ptr<CNetPort> port(new CNetPort(fd, eKind));
    // The Telnet offer goes out at once, under the same deadline. If it fails, the port is
    // dropped, and its destructor closes the socket.
    if (eKind == EPortKind::Rfc2217) {
        const std::vector<uint8_t> offer = CTelnetReceiver::Offer();
        if (!port->SendRaw(offer.data(), offer.size(), tpDeadline)) {
            strReason = port->m_strError;
            return nullptr;
        }
    }
    return port;
}

CNetPort::CNetPort(NetSocket fd, EPortKind eKind) : m_fd(fd), m_eKind(eKind) {}

CNetPort::~CNetPort() {
    CloseNetSocket(m_fd);
}

// Returns false so that callers can end with return Fail(...).
bool CNetPort::Fail(int nErr) {
    m_strError = GetNetErrorText(nErr);
    errno = nErr;
    return false;
}

bool CNetPort::SendRaw(const uint8_t* p, size_t n, PortTime tpDeadline) {
    size_t nDone = 0;
    while (nDone < n) {
        const long r = SendNet(m_fd, p + nDone, n - nDone, kNetSendFlags);
        if (r > 0) {
            nDone += static_cast<size_t>(r);
            continue;
        }
        // A send that returns 0 or would block waits below for the socket to become writable
        // before it tries again.
        const int nErr = r < 0 ? GetNetError() : 0;
        if (r < 0 && nErr == kNetInterrupted)
            continue;
        if (r < 0 && nErr != kNetWouldBlock)
            return Fail(nErr);
        const int nWait = MsUntil(tpDeadline);
        if (nWait == 0)
            return Fail(kNetTimedOut);
        pollfd pfd{m_fd, POLLOUT, 0};
        // Any poll result that is not an error just loops back to try the send again.
        if (PollNet(&pfd, 1, nWait) < 0 && GetNetError() != kNetInterrupted)
            return Fail(GetNetError());
    }
    return true;
}

// Stops after one chunk has arrived, or returns true with nothing once tpUntil passes; false only
// on an error or when the server closes the connection.
bool CNetPort::Receive(PortTime tpUntil) {
    uint8_t buf[4096];
    for (;;) {
        const long n = RecvNet(m_fd, buf, sizeof buf, kNetRecvFlags);
        if (n > 0) {
            Decode(buf, static_cast<size_t>(n));
            const std::vector<uint8_t> reply = m_telnet.TakeReplies();
            // Option answers are a few bytes; a full buffer here means the
            // connection is stuck, which the next write reports.
            if (!reply.empty())
                (void)SendRaw(reply.data(), reply.size(), PortClock::now() + milliseconds(100));
            return true;
        }
        if (n == 0)
            return Fail(kNetReset); // the server closed the connection
        const int nErr = GetNetError();
        if (nErr == kNetInterrupted)
            continue;
        if (nErr != kNetWouldBlock)
            return Fail(nErr);
        const int nWait = MsUntil(tpUntil);
        // A tpUntil already in the past makes this a check that does not wait, as Read and Discard
        // use it.
        if (nWait == 0)
            return true;
        pollfd pfd{m_fd, POLLIN, 0};
        const int r = PollNet(&pfd, 1, nWait);
        if (r < 0 && GetNetError() != kNetInterrupted)
            return Fail(GetNetError());
        if (r == 0)
            return true;
    }
}

void CNetPort::Decode(const uint8_t* p, size_t n) {
    // The limit counts from m_nRxPos, so only unread bytes are capped at kMaxPending; the rest of
    // a chunk beyond it is dropped.
    const size_t nMax = m_nRxPos + kMaxPending;
    if (m_eKind == EPortKind::Rfc2217) {
        m_telnet.Decode(p, n, m_rx, nMax);
        return;
    }
    for (size_t i = 0; i < n && m_rx.size() < nMax; ++i)
        m_rx.push_back(p[i]);
}

namespace {
// RFC 2217 values as the user knows them.
std::string ComValueText(uint8_t byCommand, uint32_t dwValue) {
    if (byCommand == kSetParity) {
        // Indexed by the RFC 2217 parity value: 1 none, 2 odd, 3 even, 4 mark, 5 space; 0 is shown
        // as "?".
        static const char* const kParity[] = {"?", "нет", "нечет", "чет", "маркер", "пробел"};
        return dwValue < 6 ? kParity[dwValue] : std::to_string(dwValue);
    }
    return std::to_string(dwValue);
}
} // namespace

bool CNetPort::SetLineSettings(const tagLINE_SETTINGS& s) {
    if (!IsValidLine(s))
        return Fail(kNetInvalid);
    // Raw and Modbus TCP connections have no serial line to set, so settings that are valid
    // succeed without sending anything.
    if (m_eKind != EPortKind::Rfc2217)
        return true;
    std::vector<uint8_t> out;
    // Each setting is one Telnet subnegotiation, IAC SB, the COM port option, the command, the
    // value with any IAC byte doubled, then IAC SE.
    auto sub = [&out](uint8_t byCommand, std::initializer_list<uint8_t> value) {
        out.insert(out.end(), {kIac, kSb, kOptComPort, byCommand});
        for (uint8_t v : value) {
            out.push_back(v);
            if (v == kIac)
                out.push_back(v);
        }
        out.insert(out.end(), {kIac, kSe});
    };
    const uint32_t b = s.dwBaud;
    // RFC 2217 parity: 1 none, 2 odd, 3 even; stop size: 1 one, 2 two.
    const uint8_t byParity = s.eParity == EParity::Odd ? 2 : s.eParity == EParity::Even ? 3 : 1;
    const uint8_t byStopSize = static_cast<uint8_t>(StopBitCount(s.eStopBits));
    // What is asked, by command; the server's confirmation must carry the same.
    const uint32_t asked[] = {0, b, s.byDataBits, byParity, byStopSize};
    // The baud rate goes high byte first: 9600 = 0x00002580 is sent as 00 25 80 after a leading
    // 00.
    sub(kSetBaud, {static_cast<uint8_t>(b >> 24), static_cast<uint8_t>(b >> 16),
                   static_cast<uint8_t>(b >> 8), static_cast<uint8_t>(b)});
    sub(kSetDataSize, {s.byDataBits});
    sub(kSetParity, {byParity});
    sub(kSetStopSize, {byStopSize});
    const PortTime tpDeadline = PortClock::now() + kConfirmTimeout;
    // Confirmations from an earlier call are cleared first so they cannot count for this one.
    m_telnet.ForgetConfirmations();
    if (!SendRaw(out.data(), out.size(), tpDeadline))
        return false;
    // The next request must not reach the line before the settings do.
    while (!m_telnet.AllConfirmed(kSetStopSize)) {
        if (PortClock::now() >= tpDeadline)
            return Fail(kNetTimedOut);
        if (!Receive(tpDeadline))
            return false;
    }
    // A server that cannot take a value confirms with the one it keeps: the
    // line would run at a setting nobody chose.
    static const char* const kSetting[] = {"", "скорость", "число бит данных", "четность",
                                           "число стоповых бит"};
    for (uint8_t c = kSetBaud; c <= kSetStopSize; ++c) {
        // Compares each command's confirmed value with asked, which is indexed by command number
        // from kSetBaud to kSetStopSize.
        if (m_telnet.ConfirmedValue(c) == asked[c])
            continue;
        m_strError = std::string("Сервер не установил ") + kSetting[c] + ": запрошено " +
                     ComValueText(c, asked[c]) + ", у сервера " +
                     ComValueText(c, m_telnet.ConfirmedValue(c)) + ".";
        errno = EINVAL;
        return false;
    }
    return true;
}

bool CNetPort::Discard(size_t& nDropped) {
    // Counts the unread bytes before dropping them.
    nDropped = m_rx.size() - m_nRxPos;
    m_rx.clear();
    m_nRxPos = 0;
    // What the socket holds now, read off and dropped; a server that keeps
    // sending leaves the rest for the reads, which have deadlines.
    for (int nRound = 0; nRound < 64 && nDropped < kMaxPending; ++nRound) {
        const size_t nBefore = m_rx.size();
        uint8_t probe = 0;
        // Peeks at one byte without taking it. Would-block means nothing is waiting; a closed
        // connection or waiting data falls through to Receive, which reports a closure as a
        // failure.
        const long n = RecvNet(m_fd, &probe, 1, MSG_PEEK | kNetRecvFlags);
        if (n < 0 && (GetNetError() == kNetWouldBlock || GetNetError() == kNetInterrupted))
            break;
        if (!Receive(PortClock::now()))
            return false;
        nDropped += m_rx.size() - nBefore;
        m_rx.clear();
    }
    return true;
}

bool CNetPort::Write(const uint8_t* pData, size_t nCount, size_t& nWritten, PortTime tpDeadline) {
    nWritten = 0;
    std::vector<uint8_t> out;
    out.reserve(nCount + 8);
    for (size_t i = 0; i < nCount; ++i) {
        out.push_back(pData[i]);
        // A data byte equal to IAC is doubled so the server does not read it as a Telnet command.
        if (m_eKind == EPortKind::Rfc2217 && pData[i] == kIac)
            out.push_back(kIac);
    }
    if (!SendRaw(out.data(), out.size(), tpDeadline))
        return false;
    // Reports the caller's byte count, not the escaped length that went out.
    nWritten = nCount;
    return true;
}

bool CNetPort::Read(uint8_t* pData, size_t nCount, size_t& nRead, const tagREAD_LIMITS& limits) {
    nRead = 0;
    if (nCount == 0)
        return true;
    // With a gap set, the read also ends once that long has passed since the last byte. For
    // example, with a 1 s deadline and a 50 ms gap, the read ends 50 ms after the latest byte once
    // any byte has come.
    const bool bGap = limits.gap.count() > 0;
    PortTime tpLastByte = PortClock::now();
    // Copies as much as fits from m_rx starting at m_nRxPos, and clears the buffer once it is
    // drained so it does not grow.
    auto take = [&] {
        const size_t nTake = std::min(nCount - nRead, m_rx.size() - m_nRxPos);
        if (nTake == 0)
            return;
        std::memcpy(pData + nRead, m_rx.data() + m_nRxPos, nTake);
        m_nRxPos += nTake;
        nRead += nTake;
        tpLastByte = PortClock::now();
        if (m_nRxPos == m_rx.size()) {
            m_rx.clear();
            m_nRxPos = 0;
        }
    };
    for (;;) {
        take();
        if (nRead == nCount)
            return true;
        PortTime tpUntil = limits.tpDeadline;
        if (bGap && nRead > 0)
            tpUntil = std::min(tpUntil, tpLastByte + limits.gap);
        if (PortClock::now() >= tpUntil) {
            // One last look at what has come, and no more: a server that
            // keeps sending cannot hold the read past its limit.
            if (!Receive(PortClock::now()))
                return false;
            take();
            // Returns true even when the data is short; the caller sees the shortfall in nRead.
            return true;
        }
        if (!Receive(tpUntil))
            return false;
    }
}

std::unique_ptr<IPort> OpenSystemPort(const std::string& strName, std::string& strReason) {
    if (strName == "None") {
        strReason = "no port";
        return nullptr;
    }
    // A network name has to parse into an address; any other name goes to the serial port.
    if (IsNetPortName(strName)) {
        tagNET_ADDRESS addr;
        if (!ParseNetAddress(strName, addr)) {
            strReason = std::string("Адрес записывается так:\n") + GetNetAddressForms();
            return nullptr;
        }
        return CNetPort::Open(addr, kNetConnectTimeout, strReason);
    }
    return OpenSerialPort(strName, strReason);
}
