#pragma once
// Windows: the wake pipe of WakePipe.h as a UDP socket on 127.0.0.1 sent to
// itself, so that a thread waiting in WSAPoll on its sockets wakes the same way
// (Windows has no pipe that WSAPoll takes). The same members as on POSIX;
// ReadFd() gives the socket to poll.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <thread>

class CWakePipe {
public:
    static constexpr char kStop = 'x';

    CWakePipe() = default;
    CWakePipe(const CWakePipe&) = delete;
    CWakePipe& operator=(const CWakePipe&) = delete;
    ~CWakePipe() { Close(); }

    // True when the socket is open (already, or now); false with
    // WSAGetLastError set.
    bool Open() {
        if (m_s != INVALID_SOCKET)
            return true;
        static const bool bStarted = [] {
            WSADATA data;
            return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
        }();
        if (!bStarted)
            return false;
        const SOCKET s =
            ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
        if (s == INVALID_SOCKET)
            return false;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int nLen = sizeof addr;
        u_long nNonBlocking = 1;
        if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0 ||
            ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::ioctlsocket(s, FIONBIO, &nNonBlocking) != 0) {
            const int nErr = ::WSAGetLastError();
            ::closesocket(s);
            ::WSASetLastError(nErr);
            return false;
        }
        m_s = s;
        return true;
    }
    void Close() {
        if (m_s != INVALID_SOCKET)
            ::closesocket(m_s);
        m_s = INVALID_SOCKET;
    }
    // The socket to poll for POLLRDNORM; INVALID_SOCKET while closed.
    SOCKET ReadFd() const { return m_s; }
    // Sends cWhy; any thread, a console control handler too.
    void Wake(char cWhy = kStop) const {
        if (m_s == INVALID_SOCKET)
            return;
        const int nSaved = ::WSAGetLastError();
        ::send(m_s, &cWhy, 1, 0);
        ::WSASetLastError(nSaved);
    }
    // As on POSIX: wakes the thread with kStop and joins it; false when none runs.
    bool StopThread(std::mutex& mutex, std::thread& thread) const {
        std::thread stopping;
        {
            std::lock_guard lock(mutex);
            if (!thread.joinable())
                return false;
            Wake();
            stopping = std::move(thread);
        }
        stopping.join();
        return true;
    }
    // Empties the socket; true when kStop was among what it held.
    bool Drain() const { return Drain(m_s); }
    static bool Drain(SOCKET s) {
        bool bStop = false;
        char buf[64];
        int n = 0;
        while (s != INVALID_SOCKET && (n = ::recv(s, buf, sizeof buf, 0)) > 0)
            for (int i = 0; i < n; ++i)
                bStop |= buf[i] == kStop;
        return bStop;
    }

private:
    SOCKET m_s = INVALID_SOCKET;
};
