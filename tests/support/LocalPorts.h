#pragma once
// TCP ports on 127.0.0.1 for the servers the tests and benchmarks start, and
// where ser2net is installed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace rn52test {

// A port on 127.0.0.1 that nothing listens on right now.
inline uint16_t FreeLocalPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    uint16_t wPort = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        wPort = ntohs(a.sin_port);
    ::close(fd);
    return wPort;
}

// Someone listens on the port. Found without connecting: a trial connection
// would make ser2net open its device and set the line as that accepter says,
// racing with the caller's own connection.
inline bool IsListening(uint16_t wPort) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(wPort);
    const bool bTaken =
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
    ::close(fd);
    return bTaken;
}

// ser2net on PATH or where Debian puts it (/usr/sbin, which a user's PATH may
// lack); empty when it is not installed.
inline std::string Ser2netPath() {
    const char* szPath = std::getenv("PATH");
    std::stringstream dirs(std::string(szPath ? szPath : "") + ":/usr/sbin:/usr/local/sbin");
    for (std::string strDir; std::getline(dirs, strDir, ':');) {
        if (strDir.empty())
            continue;
        const std::string strFile = strDir + "/ser2net";
        if (::access(strFile.c_str(), X_OK) == 0)
            return strFile;
    }
    return {};
}

} // namespace rn52test
