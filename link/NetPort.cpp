#include "link/NetPort.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "link/NameLookup.h"
#include "link/NetSocket.h"
#include "link/SystemPort.h"
#include "model/NetAddress.h"

namespace {
using namespace std::chrono;

// Telnet (RFC 854) and its COM port control option (RFC 2217).
constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                  kSe = 240;
constexpr uint8_t kOptBinary = 0, kOptSga = 3, kOptComPort = 44;
constexpr uint8_t kSetBaud = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4;
constexpr uint8_t kServerOffset = 100; // the server's answer to command N is N + 100
constexpr uint32_t kAllConfirmed =
    1u << kSetBaud | 1u << kSetDataSize | 1u << kSetParity | 1u << kSetStopSize;
// Received data nobody reads is dropped beyond this: a babbling server cannot
// make the port grow without end.
constexpr size_t kMaxPending = 64 * 1024;

bool Supported(uint8_t byOption) {
    return byOption == kOptBinary || byOption == kOptSga || byOption == kOptComPort;
}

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
                continue;
            }
            if (r == 0)
                continue;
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
    int nErr = kNetTimedOut;
    for (size_t i = 0; i < list.size() && fd == kNoSocket && PortClock::now() < tpDeadline; ++i)
        fd = ConnectOne(list[i], tpDeadline, nErr);
    if (fd == kNoSocket) {
        strReason = GetNetErrorText(nErr);
        return nullptr;
    }
    TuneNetConnection(fd, kNetUserTimeout);

    const EPortKind eKind = addr.eScheme == ENetScheme::Rfc2217     ? EPortKind::Rfc2217
                            : addr.eScheme == ENetScheme::ModbusTcp ? EPortKind::ModbusTcp
                                                                    : EPortKind::Stream;
    std::unique_ptr<CNetPort> port(new CNetPort(fd, eKind));
    if (eKind == EPortKind::Rfc2217) {
        // Binary both ways, so CR and 0x00 pass as they are; no go-ahead.
        const uint8_t offer[] = {kIac,       kWill,   kOptComPort, kIac,       kWill,
                                 kOptBinary, kIac,    kDo,         kOptBinary, kIac,
                                 kWill,      kOptSga, kIac,        kDo,        kOptSga};
        for (uint8_t o : {kOptComPort, kOptBinary, kOptSga})
            port->m_bTelnetWill[o] = true;
        for (uint8_t o : {kOptBinary, kOptSga})
            port->m_bTelnetDo[o] = true;
        if (!port->SendRaw(offer, sizeof offer, tpDeadline)) {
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
        const int nErr = r < 0 ? GetNetError() : 0;
        if (r < 0 && nErr == kNetInterrupted)
            continue;
        if (r < 0 && nErr != kNetWouldBlock)
            return Fail(nErr);
        const int nWait = MsUntil(tpDeadline);
        if (nWait == 0)
            return Fail(kNetTimedOut);
        pollfd pfd{m_fd, POLLOUT, 0};
        if (PollNet(&pfd, 1, nWait) < 0 && GetNetError() != kNetInterrupted)
            return Fail(GetNetError());
    }
    return true;
}

bool CNetPort::Receive(PortTime tpUntil) {
    uint8_t buf[4096];
    for (;;) {
        const long n = RecvNet(m_fd, buf, sizeof buf, kNetRecvFlags);
        if (n > 0) {
            Decode(buf, static_cast<size_t>(n));
            if (!m_reply.empty()) {
                // Option answers are a few bytes; a full buffer here means the
                // connection is stuck, which the next write reports.
                std::vector<uint8_t> reply;
                reply.swap(m_reply);
                (void)SendRaw(reply.data(), reply.size(), PortClock::now() + milliseconds(100));
            }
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
    auto put = [this](uint8_t c) {
        if (m_rx.size() - m_nRxPos < kMaxPending)
            m_rx.push_back(c);
    };
    if (m_eKind != EPortKind::Rfc2217) {
        for (size_t i = 0; i < n; ++i)
            put(p[i]);
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        switch (m_eTelnet) {
        case ETelnet::Data:
            if (c == kIac)
                m_eTelnet = ETelnet::Iac;
            else
                put(c);
            break;
        case ETelnet::Iac:
            m_eTelnet = ETelnet::Data;
            if (c == kIac) {
                put(c);
            } else if (c >= kWill && c <= kDont) {
                m_byCommand = c;
                m_eTelnet = ETelnet::Command;
            } else if (c == kSb) {
                m_sub.clear();
                m_eTelnet = ETelnet::Sub;
            } // any other command (NOP, GA...) carries nothing for us
            break;
        case ETelnet::Command:
            OnTelnetCommand(m_byCommand, c);
            m_eTelnet = ETelnet::Data;
            break;
        case ETelnet::Sub:
            if (c == kIac)
                m_eTelnet = ETelnet::SubIac;
            else if (m_sub.size() < 64)
                m_sub.push_back(c);
            break;
        case ETelnet::SubIac:
            if (c == kIac) {
                if (m_sub.size() < 64)
                    m_sub.push_back(c);
                m_eTelnet = ETelnet::Sub;
            } else {
                if (c == kSe)
                    OnSubnegotiation();
                m_eTelnet = ETelnet::Data;
            }
            break;
        }
    }
}

void CNetPort::OnTelnetCommand(uint8_t byCommand, uint8_t byOption) {
    // Answer only what changes our side's state, so two ends never loop.
    auto answer = [this, byOption](uint8_t byVerb) {
        m_reply.insert(m_reply.end(), {kIac, byVerb, byOption});
    };
    switch (byCommand) {
    case kDo:
        if (!Supported(byOption))
            answer(kWont);
        else if (!m_bTelnetWill[byOption])
            m_bTelnetWill[byOption] = true, answer(kWill);
        break;
    case kDont:
        if (m_bTelnetWill[byOption])
            m_bTelnetWill[byOption] = false, answer(kWont);
        break;
    case kWill:
        if (byOption != kOptBinary && byOption != kOptSga)
            answer(kDont);
        else if (!m_bTelnetDo[byOption])
            m_bTelnetDo[byOption] = true, answer(kDo);
        break;
    case kWont:
        if (m_bTelnetDo[byOption])
            m_bTelnetDo[byOption] = false, answer(kDont);
        break;
    default:
        break;
    }
}

void CNetPort::OnSubnegotiation() {
    if (m_sub.size() < 2 || m_sub[0] != kOptComPort)
        return;
    const uint8_t byCode = m_sub[1];
    if (byCode <= kServerOffset || byCode > kServerOffset + kSetStopSize)
        return;
    const unsigned nCommand = byCode - kServerOffset;
    uint32_t dwValue = 0;
    for (size_t i = 2; i < m_sub.size() && i < 6; ++i)
        dwValue = dwValue << 8 | m_sub[i];
    m_nConfirmed |= 1u << nCommand;
    m_dwConfirmedValue[nCommand] = dwValue;
}

namespace {
// RFC 2217 values as the user knows them.
std::string ComValueText(uint8_t byCommand, uint32_t dwValue) {
    if (byCommand == kSetParity) {
        static const char* const kParity[] = {"?", "нет", "нечет", "чет", "маркер", "пробел"};
        return dwValue < 6 ? kParity[dwValue] : std::to_string(dwValue);
    }
    return std::to_string(dwValue);
}
} // namespace

bool CNetPort::SetLineSettings(const tagLINE_SETTINGS& s) {
    if (!IsValidLine(s))
        return Fail(kNetInvalid);
    if (m_eKind != EPortKind::Rfc2217)
        return true;
    std::vector<uint8_t> out;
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
    sub(kSetBaud, {static_cast<uint8_t>(b >> 24), static_cast<uint8_t>(b >> 16),
                   static_cast<uint8_t>(b >> 8), static_cast<uint8_t>(b)});
    sub(kSetDataSize, {s.byDataBits});
    sub(kSetParity, {byParity});
    sub(kSetStopSize, {byStopSize});
    const PortTime tpDeadline = PortClock::now() + kConfirmTimeout;
    m_nConfirmed = 0;
    if (!SendRaw(out.data(), out.size(), tpDeadline))
        return false;
    // The next request must not reach the line before the settings do.
    while (m_nConfirmed != kAllConfirmed) {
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
        if (m_dwConfirmedValue[c] == asked[c])
            continue;
        m_strError = std::string("Сервер не установил ") + kSetting[c] + ": запрошено " +
                     ComValueText(c, asked[c]) + ", у сервера " +
                     ComValueText(c, m_dwConfirmedValue[c]) + ".";
        errno = EINVAL;
        return false;
    }
    return true;
}

bool CNetPort::Discard(size_t& nDropped) {
    nDropped = m_rx.size() - m_nRxPos;
    m_rx.clear();
    m_nRxPos = 0;
    // What the socket holds now, read off and dropped; a server that keeps
    // sending leaves the rest for the reads, which have deadlines.
    for (int nRound = 0; nRound < 64 && nDropped < kMaxPending; ++nRound) {
        const size_t nBefore = m_rx.size();
        uint8_t probe = 0;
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
        if (m_eKind == EPortKind::Rfc2217 && pData[i] == kIac)
            out.push_back(kIac);
    }
    if (!SendRaw(out.data(), out.size(), tpDeadline))
        return false;
    nWritten = nCount;
    return true;
}

bool CNetPort::Read(uint8_t* pData, size_t nCount, size_t& nRead, const tagREAD_LIMITS& limits) {
    nRead = 0;
    if (nCount == 0)
        return true;
    const bool bGap = limits.gap.count() > 0;
    PortTime tpLastByte = PortClock::now();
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
