#pragma once
// The few socket calls that differ between POSIX and Winsock, so that one
// network port (NetPort.cpp) and one name lookup serve both systems. Error
// codes are the system's own (errno, or the WSA code on Windows); the
// constants below name the ones the port acts on.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#endif

#include <chrono>
#include <cstddef>
#include <string>

#ifdef _WIN32
using NetSocket = SOCKET;
inline constexpr NetSocket kNoSocket = INVALID_SOCKET;
inline constexpr int kNetWouldBlock = WSAEWOULDBLOCK;
inline constexpr int kNetInProgress = WSAEWOULDBLOCK; // a connect under way
inline constexpr int kNetInterrupted = WSAEINTR;
inline constexpr int kNetTimedOut = WSAETIMEDOUT;
inline constexpr int kNetReset = WSAECONNRESET;
inline constexpr int kNetRefused = WSAECONNREFUSED;
inline constexpr int kNetInvalid = WSAEINVAL;
// The socket is non-blocking, and Windows raises no signal on a closed peer.
inline constexpr int kNetSendFlags = 0;
inline constexpr int kNetRecvFlags = 0;
#else
using NetSocket = int;
inline constexpr NetSocket kNoSocket = -1;
inline constexpr int kNetWouldBlock = EAGAIN;
inline constexpr int kNetInProgress = EINPROGRESS;
inline constexpr int kNetInterrupted = EINTR;
inline constexpr int kNetTimedOut = ETIMEDOUT;
inline constexpr int kNetReset = ECONNRESET;
inline constexpr int kNetRefused = ECONNREFUSED;
inline constexpr int kNetInvalid = EINVAL;
inline constexpr int kNetSendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;
inline constexpr int kNetRecvFlags = MSG_DONTWAIT;
#endif

// Starts the socket library where the system needs it (once per process);
// every function here calls it, LookUpHost too.
void StartNetSockets();
// The code of the last failed socket call on this thread.
int GetNetError();
// The system's text for a socket error code, in UTF-8.
std::string GetNetErrorText(int nErr);
// The text for getaddrinfo's result nGai (nErrno: errno right after it).
std::string GetLookupErrorText(int nGai, int nErrno);

// A non-blocking socket that child processes do not inherit; kNoSocket with
// GetNetError() set on failure.
NetSocket OpenNetSocket(int nFamily, int nType, int nProtocol);
void CloseNetSocket(NetSocket s);
// The next connection waiting on a listening socket, non-blocking and not
// inherited; kNoSocket with GetNetError() set when none is there or on failure.
NetSocket AcceptNetSocket(NetSocket sListen);
// poll() on sockets.
int PollNet(pollfd* pFds, size_t nCount, int nTimeoutMs);
long SendNet(NetSocket s, const void* p, size_t n, int nFlags);
long RecvNet(NetSocket s, void* p, size_t n, int nFlags);
// The result of a connect that poll() reported done: 0 or the error code.
int GetConnectResult(NetSocket s);
// No delay for small writes, and keep-alive probes that end a connection
// whose peer is gone, or whose sent data went unacknowledged for
// userTimeout, within seconds. Each option is a refinement; a system without
// it still works.
void TuneNetConnection(NetSocket s, std::chrono::milliseconds userTimeout);
