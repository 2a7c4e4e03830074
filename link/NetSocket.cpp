/*
 * Gives the Winsock and POSIX socket calls one shape, with each function mapping to its platform's
 * call and Windows starting Winsock once per process first. Sockets come out non-blocking and not
 * inherited by child processes. A failure leaves its code where GetNetError reads it, so callers
 * test for kNoSocket or a negative count and then ask for the code.
 */
#include "link/NetSocket.h"

#ifdef _WIN32
#include <mstcpip.h>

#include <algorithm>

#include "link/WinErrorText.h"
#else
#include <netdb.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include "model/ErrnoText.h"
#endif

#ifdef _WIN32
// The function-local static runs WSAStartup on the first call only, and C++ runs that
// initialisation once even when threads reach it together.
void StartNetSockets() {
    // Never cleaned up: sockets may be in use until the process ends.
    static const bool bStarted = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)bStarted;
}

int GetNetError() {
    return ::WSAGetLastError();
}

std::string GetNetErrorText(int nErr) {
    return GetWinErrorText(static_cast<unsigned long>(nErr));
}

std::string GetLookupErrorText(int nGai, int) {
    // getaddrinfo answers with WSA codes, whose text the system has.
    return GetWinErrorText(static_cast<unsigned long>(nGai));
}

NetSocket OpenNetSocket(int nFamily, int nType, int nProtocol) {
    StartNetSockets();
    // WSA_FLAG_NO_HANDLE_INHERIT keeps child processes from inheriting the socket, as SOCK_CLOEXEC
    // does on POSIX.
    const NetSocket s =
        ::WSASocketW(nFamily, nType, nProtocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == kNoSocket)
        return s;
    u_long nNonBlocking = 1;
    if (::ioctlsocket(s, FIONBIO, &nNonBlocking) != 0) {
        // The code is saved before closesocket and put back after it, so GetNetError reports why
        // non-blocking mode failed, not the close's result.
        const int nErr = ::WSAGetLastError();
        ::closesocket(s);
        ::WSASetLastError(nErr);
        return kNoSocket;
    }
    return s;
}

void CloseNetSocket(NetSocket s) {
    ::closesocket(s);
}

NetSocket AcceptNetSocket(NetSocket sListen) {
    const NetSocket s = ::accept(sListen, nullptr, nullptr);
    if (s == kNoSocket)
        return s;
    u_long nNonBlocking = 1;
    (void)::ioctlsocket(s, FIONBIO, &nNonBlocking);
    (void)::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return s;
}

int PollNet(pollfd* pFds, size_t nCount, int nTimeoutMs) {
    return ::WSAPoll(pFds, static_cast<ULONG>(nCount), nTimeoutMs);
}

// Winsock lengths are int, so one call passes at most 1 << 30 bytes; a larger buffer comes back as
// a short count the caller continues from.
long SendNet(NetSocket s, const void* p, size_t n, int nFlags) {
    return ::send(s, static_cast<const char*>(p), static_cast<int>(std::min<size_t>(n, 1 << 30)),
                  nFlags);
}

long RecvNet(NetSocket s, void* p, size_t n, int nFlags) {
    return ::recv(s, static_cast<char*>(p), static_cast<int>(std::min<size_t>(n, 1 << 30)), nFlags);
}

// SO_ERROR holds the outcome of the non-blocking connect; if getsockopt itself fails, its own
// error code is returned, so neither case reads as 0.
int GetConnectResult(NetSocket s) {
    int nErr = 0;
    int nLen = sizeof nErr;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&nErr), &nLen) != 0)
        nErr = ::WSAGetLastError();
    return nErr;
}

// Every setsockopt result is ignored, so a refused option leaves the system default. The
// retransmission limit takes whole seconds, rounded up: 5000 ms gives 5, 5001 ms gives 6.
void TuneNetConnection(NetSocket s, std::chrono::milliseconds userTimeout) {
    auto set = [s](int nLevel, int nName, DWORD dwValue) {
        (void)::setsockopt(s, nLevel, nName, reinterpret_cast<const char*>(&dwValue),
                           sizeof dwValue);
    };
    // Options of Windows 10 that older headers lack; an older system refuses
    // them, which costs only the refinement.
    constexpr int kTcpMaxRt = 5, kTcpKeepCnt = 16;
    set(IPPROTO_TCP, TCP_NODELAY, 1);
    set(SOL_SOCKET, SO_KEEPALIVE, 1);
    tcp_keepalive keep{1, 5000, 2000}; // on, idle and interval in ms
    DWORD dwReturned = 0;
    (void)::WSAIoctl(s, SIO_KEEPALIVE_VALS, &keep, sizeof keep, nullptr, 0, &dwReturned, nullptr,
                     nullptr);
    set(IPPROTO_TCP, kTcpKeepCnt, 3);
    // Retransmissions give up after this many seconds (Windows has no
    // millisecond user time-out).
    set(IPPROTO_TCP, kTcpMaxRt,
        static_cast<DWORD>(std::chrono::ceil<std::chrono::seconds>(userTimeout).count()));
}
#else
void StartNetSockets() {}

int GetNetError() {
    return errno;
}

std::string GetNetErrorText(int nErr) {
    return GetSystemErrorText(nErr);
}

std::string GetLookupErrorText(int nGai, int nErrno) {
    return nGai == EAI_SYSTEM ? GetSystemErrorText(nErrno) : GetResolverErrorText(nGai);
}

NetSocket OpenNetSocket(int nFamily, int nType, int nProtocol) {
    // The type flags make the socket non-blocking and close-on-exec in the same call that creates
    // it, so no exec in between can inherit it.
    return ::socket(nFamily, nType | SOCK_NONBLOCK | SOCK_CLOEXEC, nProtocol);
}

void CloseNetSocket(NetSocket s) {
    ::close(s);
}

NetSocket AcceptNetSocket(NetSocket sListen) {
    // accept4 gives the accepted socket the same two flags at once.
    return ::accept4(sListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

int PollNet(pollfd* pFds, size_t nCount, int nTimeoutMs) {
    return ::poll(pFds, nCount, nTimeoutMs);
}

long SendNet(NetSocket s, const void* p, size_t n, int nFlags) {
    return ::send(s, p, n, nFlags);
}

long RecvNet(NetSocket s, void* p, size_t n, int nFlags) {
    return ::recv(s, p, n, nFlags);
}

int GetConnectResult(NetSocket s) {
    int nErr = 0;
    socklen_t nLen = sizeof nErr;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &nErr, &nLen) != 0)
        nErr = errno;
    return nErr;
}

// Linux takes keep-alive times in seconds and TCP_USER_TIMEOUT in milliseconds: after 5 s idle, 3
// probes 2 s apart drop a silent peer after about 11 s.
void TuneNetConnection(NetSocket s, std::chrono::milliseconds userTimeout) {
    auto set = [s](int nLevel, int nName, int nValue) {
        (void)::setsockopt(s, nLevel, nName, &nValue, sizeof nValue);
    };
    set(IPPROTO_TCP, TCP_NODELAY, 1);
    set(SOL_SOCKET, SO_KEEPALIVE, 1);
    set(IPPROTO_TCP, TCP_KEEPIDLE, 5);
    set(IPPROTO_TCP, TCP_KEEPINTVL, 2);
    set(IPPROTO_TCP, TCP_KEEPCNT, 3);
    set(IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(userTimeout.count()));
}
#endif
