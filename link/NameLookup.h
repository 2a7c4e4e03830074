#pragma once
// Host name lookup with a time limit. getaddrinfo has none of its own: with a
// resolver that does not answer it takes the system's retries, many seconds,
// and the port being opened with it.
#include <functional>
#include <string>
#include <vector>

#include "link/NetSocket.h"
#include "link/Port.h"

struct addrinfo;

// One address a name stands for, ready for socket() and connect().
struct tagHOST_ADDRESS {
    int nFamily = 0;
    int nSockType = 0;
    int nProtocol = 0;
    sockaddr_storage addr{};
    socklen_t nLen = 0;
};

// What the lookup calls for a name, in getaddrinfo's shape; it may block for
// as long as it likes. The list it gives is freed with freeaddrinfo.
using NameResolver = std::function<int(const char* szHost, const char* szService,
                                       const addrinfo* pHints, addrinfo** ppList)>;
// Replaces the system's resolver for every later lookup (null: getaddrinfo
// again); for tests, such as a lookup that never returns. Thread-safe.
void SetNameResolver(NameResolver resolver);

// The addresses of strHost for a TCP connection to wPort, by tpDeadline.
// A numeric address is taken as it is, with no lookup. A name is looked up
// on a helper thread, and the caller waits for it no longer than the
// deadline; a lookup of the same name still running from an earlier call is
// waited for, not started again. False with the reason when the name is not
// known, or not known in time.
bool LookUpHost(const std::string& strHost, uint16_t wPort, PortTime tpDeadline,
                std::vector<tagHOST_ADDRESS>& list, std::string& strReason);
