/*
 * Serves simulated counters to one TCP client at a time. Open binds a listening socket and starts
 * Serve on a thread; Close stops that thread through the wake pipe, and DropClient sends a 'd'
 * byte into the same pipe to hang up only the client. Serve waits on the wake pipe, the listener
 * and the client. In Stream mode it frames the raw bytes with CSimFramer; in ModbusTcp mode it
 * cuts MBAP frames, turns each into an RTU request and converts the reply back. Replies are queued
 * by send time. A close reply, a failed send, end of stream or a new connection drops the client
 * together with everything queued for it.
 */
#include "sim/SimTcpServer.h"

#ifndef _WIN32
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "cmdline/Number.h"
#include "sim/SimCodec.h"

namespace {
// The Modbus TCP header: transaction id, protocol id and length (2 bytes each), then the unit id.
// The length counts the unit id plus the PDU.
constexpr size_t kMbapSize = 7;

// A bClose entry with no bytes means hanging up at tp instead of sending.
struct tagPENDING {
    SimClock::time_point tp;
    ByteVec bytes;
    bool bClose = false;
};

std::string Errno(const std::string& strWhat) {
    return strWhat + ": " + GetNetErrorText(GetNetError());
}

void CloseFd(NetSocket& fd) {
    if (fd != kNoSocket)
        CloseNetSocket(fd);
    fd = kNoSocket;
}

// Waits for the sockets until due at the latest: to the nanosecond on Linux,
// to the millisecond (rounded up) where only poll() is there.
int WaitSockets(pollfd* pFds, size_t nCount, SimClock::time_point due) {
#ifdef _WIN32
    // Rounds the wait up to whole milliseconds, so it never wakes before due; e.g. 1.2 ms left
    // waits 2 ms. A due of max() waits forever (-1).
    int nTimeoutMs = -1;
    if (due != SimClock::time_point::max())
        nTimeoutMs = static_cast<int>(std::clamp<int64_t>(
            std::chrono::ceil<std::chrono::milliseconds>(due - SimClock::now()).count(), 0,
            INT32_MAX));
    return PollNet(pFds, nCount, nTimeoutMs);
#else
    timespec ts{};
    return ::ppoll(pFds, nCount, PollTimeout(due, SimClock::now(), ts), nullptr);
#endif
}

// Writes all bytes, giving up after a second of a full buffer or when told to stop.
bool SendAll(NetSocket fd, NetSocket fdWake, const ByteVec& bytes) {
    size_t nDone = 0;
    const auto giveUp = SimClock::now() + std::chrono::seconds(1);
    while (nDone < bytes.size()) {
        const long n = SendNet(fd, bytes.data() + nDone, bytes.size() - nDone, kNetSendFlags);
        if (n > 0) {
            nDone += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && GetNetError() == kNetInterrupted)
            continue;
        // A hard error or timeout returns false, and the caller then hangs up on the client.
        if ((n < 0 && GetNetError() != kNetWouldBlock) || SimClock::now() >= giveUp)
            return false;
        pollfd fds[2] = {{fd, POLLOUT, 0}, {fdWake, POLLIN, 0}};
        PollNet(fds, 2, 50);
        // The reply is abandoned on a wake byte, and Serve's next wait then sees that byte.
        if (fds[1].revents)
            return true;
    }
    return true;
}

// The Modbus TCP form of a reply the counter gave in RTU form, for the
// request with this header; empty when a gateway would send nothing.
ByteVec ToModbusTcp(const tagSIM_REPLY& reply, const uint8_t* pHeader) {
    // Noise bytes at the front (nNoise, capped at the reply's size) are dropped, as a gateway
    // drops junk before a frame.
    ByteVec rtu(reply.bytes.begin() +
                    static_cast<ptrdiff_t>(std::min(reply.nNoise, reply.bytes.size())),
                reply.bytes.end());
    if (reply.bBadCheck || rtu.empty())
        return {};
    // nFullSize, when set, is the length the whole frame should have; fewer bytes present means a
    // cut reply.
    const size_t nFull = reply.nFullSize ? reply.nFullSize : rtu.size();
    const bool bCut = rtu.size() < nFull;
    // A complete reply must decode as RTU, or nothing is sent. The decoded frame itself is not
    // used.
    if (!bCut) {
        ByteVec frame;
        if (!SimDecodeRtu(rtu.data(), rtu.size(), frame))
            return {};
    }
    // Fewer than 4 bytes cannot hold an address, a function code and the 2-byte check.
    if (nFull < 4)
        return {};
    // e.g. a 7-byte RTU reply 01 03 02 00 0A plus its check gives length 5: the unit id 01 and the
    // PDU 03 02 00 0A.
    const size_t nLen = nFull - 2; // unit id and PDU
    // The transaction and protocol ids are copied from the request's header.
    ByteVec out(pHeader, pHeader + 4);
    out.push_back(static_cast<uint8_t>(nLen >> 8));
    out.push_back(static_cast<uint8_t>(nLen));
    // A cut reply: the header promises the whole frame, half of it follows.
    const size_t nSend = bCut ? rtu.size() : nFull - 2;
    out.insert(out.end(), rtu.begin(), rtu.begin() + static_cast<ptrdiff_t>(nSend));
    return out;
}
} // namespace

bool ParseSimListen(const std::string& strText, ESimNetMode& eMode, std::string& strHost,
                    uint16_t& wPort) {
    std::string strRest;
    // rfind at position 0 is a prefix test.
    if (strText.rfind("tcp:", 0) == 0) {
        eMode = ESimNetMode::Stream;
        strRest = strText.substr(4);
    } else if (strText.rfind("mbtcp:", 0) == 0) {
        eMode = ESimNetMode::ModbusTcp;
        strRest = strText.substr(6);
    } else {
        return false;
    }
    const size_t nColon = strRest.rfind(':');
    std::string strPort = strRest;
    strHost = "127.0.0.1";
    if (nColon != std::string::npos) {
        strHost = strRest.substr(0, nColon);
        strPort = strRest.substr(nColon + 1);
        if (strHost.size() > 2 && strHost.front() == '[' && strHost.back() == ']')
            strHost = strHost.substr(1, strHost.size() - 2);
        // An empty host, as in "tcp::502", is refused, as is any character outside letters, digits
        // and ".-_:".
        if (strHost.empty() ||
            strHost.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                      "0123456789.-_:") != std::string::npos)
            return false;
    }
    uint64_t n = 0;
    // Port 0 is accepted; binding then lets the system pick the port.
    if (!ParseUnsigned(strPort, 0, 65535, n))
        return false;
    wPort = static_cast<uint16_t>(n);
    return true;
}

CSimTcpServer::CSimTcpServer(std::shared_ptr<CSimCounter> pCounter, ESimNetMode eMode)
    : m_counters{std::move(pCounter)}, m_eMode(eMode) {}

CSimTcpServer::CSimTcpServer(SimCounterList counters, ESimNetMode eMode)
    : m_counters(std::move(counters)), m_eMode(eMode) {
    if (m_counters.empty())
        m_counters.push_back(std::make_shared<CSimCounter>());
}

CSimTcpServer::~CSimTcpServer() {
    Close();
}

uint16_t CSimTcpServer::GetPort() const {
    std::lock_guard lock(m_mutex);
    return m_wPort;
}

std::string CSimTcpServer::GetPortName() const {
    std::lock_guard lock(m_mutex);
    const bool bV6 = m_strHost.find(':') != std::string::npos;
    return std::string(m_eMode == ESimNetMode::ModbusTcp ? "mbtcp://" : "tcp://") +
           (bV6 ? "[" + m_strHost + "]" : m_strHost) + ":" + std::to_string(m_wPort);
}

bool CSimTcpServer::Open(const std::string& strHost, uint16_t wPort, std::string& strError) {
    std::lock_guard openLock(m_openMutex);
    // Unlike the pty server, a second Open while serving is refused instead of reopening.
    if (m_thread.joinable()) {
        strError = "already serving";
        return false;
    }
    StartNetSockets();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* pList = nullptr;
    const int nGai = ::getaddrinfo(strHost.c_str(), std::to_string(wPort).c_str(), &hints, &pList);
    if (nGai != 0) {
        strError = strHost + ": " + GetLookupErrorText(nGai, errno);
        return false;
    }
    NetSocket fd = kNoSocket;
    std::string strAddr = strHost;
    // Tries each resolved address until one binds and listens; strError keeps the last failure.
    for (addrinfo* p = pList; p && fd == kNoSocket; p = p->ai_next) {
        fd = OpenNetSocket(p->ai_family, p->ai_socktype, p->ai_protocol);
        if (fd == kNoSocket)
            continue;
#ifndef _WIN32 // on Windows it would let another program take the port over
        // SO_REUSEADDR lets a restarted server bind the port while old connections still linger in
        // TIME_WAIT.
        const int nOn = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof nOn);
#endif
        if (::bind(fd, p->ai_addr, static_cast<socklen_t>(p->ai_addrlen)) != 0 ||
            ::listen(fd, 4) != 0) {
            strError = Errno(strHost + ":" + std::to_string(wPort));
            CloseFd(fd);
            continue;
        }
        char szHost[NI_MAXHOST] = {};
        if (::getnameinfo(p->ai_addr, static_cast<socklen_t>(p->ai_addrlen), szHost, sizeof szHost,
                          nullptr, 0, NI_NUMERICHOST) == 0)
            strAddr = szHost;
    }
    ::freeaddrinfo(pList);
    if (fd == kNoSocket)
        return false;
    sockaddr_storage ss{};
    socklen_t nLen = sizeof ss;
    uint16_t wBound = wPort;
    // For port 0 this reads back the port the system chose; if getsockname fails, the requested
    // port is kept.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &nLen) == 0)
        wBound = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(ss).sin6_port
                                                : reinterpret_cast<sockaddr_in&>(ss).sin_port);
    std::lock_guard lock(m_mutex);
    if (!m_wake.Open()) {
        strError = Errno("pipe");
        CloseFd(fd);
        return false;
    }
    m_fdListen = fd;
    m_strHost = strAddr;
    m_wPort = wBound;
    m_thread = std::thread(&CSimTcpServer::Serve, this, fd, m_wake.ReadFd());
    return true;
}

// Serve tells this apart from a stop by the result of CWakePipe::Drain: it hangs up and keeps
// listening.
void CSimTcpServer::DropClient() {
    std::lock_guard lock(m_mutex);
    m_wake.Wake('d');
}

void CSimTcpServer::Close() {
    std::lock_guard openLock(m_openMutex);
    if (!m_wake.StopThread(m_mutex, m_thread))
        return;
    std::lock_guard lock(m_mutex);
    CloseFd(m_fdListen);
    m_wake.Close();
}

void CSimTcpServer::SetServerLine(const tagLINE_SETTINGS& line) {
    std::lock_guard lock(m_mutex);
    m_serverLine = line;
}

void CSimTcpServer::Serve(NetSocket fdListen, NetSocket fdWake) {
#ifndef _WIN32
    ::prctl(PR_SET_TIMERSLACK, 1UL); // replies are paced to the microsecond in wire-timing mode
#endif
    NetSocket fdClient = kNoSocket;
    CSimFramer framer;
    ByteVec pending; // Modbus TCP bytes not yet a whole frame
    std::vector<tagPENDING> replies;
    std::vector<tagSIM_FRAME> frames;
    uint8_t buf[4096];
    // Also discards framer state, partial MBAP bytes and queued replies, so nothing meant for the
    // old client reaches a new one.
    auto hangUp = [&] {
        CloseFd(fdClient);
        framer.Reset();
        pending.clear();
        replies.clear();
    };
    auto queue = [&replies](tagPENDING r) {
        auto it =
            std::upper_bound(replies.begin(), replies.end(), r.tp,
                             [](SimClock::time_point t, const tagPENDING& p) { return t < p.tp; });
        replies.insert(it, std::move(r));
    };
    for (;;) {
        // Copied under the lock on each round, so SetServerLine applies from the next wait onward.
        // Without it, the framer uses the first counter's baud rate.
        std::optional<tagLINE_SETTINGS> serverLine;
        {
            std::lock_guard lock(m_mutex);
            serverLine = m_serverLine;
        }
        const tagLINE_SETTINGS* pLine = serverLine ? &*serverLine : nullptr;
        framer.SetBaud(pLine ? pLine->dwBaud : m_counters.front()->GetActiveLine().dwBaud);
        auto due = framer.NextDeadline();
        if (!replies.empty())
            due = std::min(due, replies.front().tp);
        pollfd fds[3] = {{fdWake, POLLIN, 0}, {fdListen, POLLIN, 0}, {fdClient, POLLIN, 0}};
        // The client slot is left out of the wait when there is no client.
        const int nReady = WaitSockets(fds, fdClient != kNoSocket ? 3 : 2, due);
        if (nReady < 0 && GetNetError() != kNetInterrupted)
            break;
        // The wake pipe is checked first: a stop ends the thread, and any other byte hangs up on
        // the client.
        if (fds[0].revents) {
            if (CWakePipe::Drain(fdWake))
                break;
            hangUp();
            continue;
        }
        // A new connection replaces the old one. The round restarts so that nothing read for the
        // dropped client is handled. TCP_NODELAY sends small replies without delay.
        if (fds[1].revents & POLLIN) {
            const NetSocket fd = AcceptNetSocket(fdListen);
            if (fd != kNoSocket) {
                hangUp();
                fdClient = fd;
                const int nOn = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&nOn),
                             sizeof nOn);
            }
            continue;
        }
        const auto now = SimClock::now();
        if (fdClient != kNoSocket && fds[2].revents) {
            const long n = RecvNet(fdClient, buf, sizeof buf, kNetRecvFlags);
            // Zero means the peer closed. Would-block and interrupt leave the client connected.
            if (n == 0 ||
                (n < 0 && GetNetError() != kNetWouldBlock && GetNetError() != kNetInterrupted)) {
                hangUp();
                continue;
            }
            if (n > 0 && m_eMode == ESimNetMode::Stream) {
                framer.Push(buf, static_cast<size_t>(n), now, frames);
                framer.FlushComplete(frames); // a whole RTU request came in one piece
            } else if (n > 0) {
                pending.insert(pending.end(), buf, buf + n);
                while (pending.size() >= kMbapSize) {
                    // The length is big-endian in bytes 4–5 and the protocol id must be 0. 2..254
                    // covers the unit id plus a function code, up to the largest Modbus PDU.
                    const size_t nLen = static_cast<size_t>(pending[4] << 8 | pending[5]);
                    if (pending[2] != 0 || pending[3] != 0 || nLen < 2 || nLen > 254) {
                        pending.clear(); // not Modbus TCP: nothing more makes sense
                        break;
                    }
                    // Six header bytes come before the part the length counts; e.g. nLen 6 needs
                    // 12 bytes.
                    if (pending.size() < 6 + nLen)
                        break;
                    const ByteVec request =
                        SimEncodeRtu(ByteVec(pending.begin() + 6, pending.begin() + 6 + nLen));
                    // Both times are now, since TCP carries no character timing.
                    const tagSIM_REPLY reply = SimLineRequest(
                        m_counters, request.data(), request.size(), pLine, true, now, now);
                    if (reply.bClose) {
                        queue({reply.tpSendAt, {}, true});
                    } else {
                        // The header is read from the front of pending, which is why the frame is
                        // erased only afterwards.
                        ByteVec out = ToModbusTcp(reply, pending.data());
                        if (!out.empty())
                            queue({reply.tpSendAt, std::move(out), false});
                    }
                    pending.erase(pending.begin(), pending.begin() + 6 + nLen);
                }
            }
        }
        // Collects frames whose end gap has passed, even when no new bytes arrived.
        framer.Flush(now, frames);
        for (const auto& frame : frames) {
            tagSIM_REPLY reply = SimLineRequest(m_counters, frame.text.data(), frame.text.size(),
                                                pLine, true, frame.tpFirst, frame.tpLast);
            // A close reply is queued even with no bytes, so the hang-up happens at its send time.
            if (reply.bClose || !reply.bytes.empty())
                queue({reply.tpSendAt, std::move(reply.bytes), reply.bClose});
        }
        frames.clear();
        while (!replies.empty() && replies.front().tp <= SimClock::now()) {
            tagPENDING r = std::move(replies.front());
            replies.erase(replies.begin());
            // The first close or failed send drops the client. The loop stops because hangUp
            // emptied the queue.
            if (r.bClose || !SendAll(fdClient, fdWake, r.bytes)) {
                hangUp();
                break;
            }
        }
    }
    // The listening socket stays open here; Close closes it.
    CloseFd(fdClient);
}
