#include "link/NameLookup.h"

#ifndef _WIN32
#include <netdb.h>
#endif

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {
// Never destroyed: a helper thread still waiting for its resolver may wake
// while the program ends.
std::mutex& g_mutex = *new std::mutex; // guards the resolver and the lookups running
NameResolver& g_resolver = *new NameResolver;

// A lookup on its helper thread; shared by the callers waiting for it.
struct tagLOOKUP {
    std::mutex mutex;
    std::condition_variable done;
    bool bDone = false;
    std::vector<tagHOST_ADDRESS> list;
    std::string strReason;
};
auto& g_pending = *new std::map<std::string, std::shared_ptr<tagLOOKUP>>; // by host and port

addrinfo TcpHints(int nFlags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | nFlags;
    return hints;
}

// Turns getaddrinfo's answer into addresses, or its code into a reason.
bool Collect(int nGai, int nErrno, addrinfo* pList, std::vector<tagHOST_ADDRESS>& list,
             std::string& strReason) {
    if (nGai != 0) {
        strReason = GetLookupErrorText(nGai, nErrno);
        return false;
    }
    for (const addrinfo* p = pList; p; p = p->ai_next) {
        if (!p->ai_addr || p->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        tagHOST_ADDRESS a;
        a.nFamily = p->ai_family;
        a.nSockType = p->ai_socktype;
        a.nProtocol = p->ai_protocol;
        std::memcpy(&a.addr, p->ai_addr, p->ai_addrlen);
        a.nLen = p->ai_addrlen;
        list.push_back(a);
    }
    if (pList)
        ::freeaddrinfo(pList);
    if (list.empty())
        strReason = GetLookupErrorText(EAI_NONAME, 0);
    return !list.empty();
}
} // namespace

void SetNameResolver(NameResolver resolver) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_resolver = std::move(resolver);
}

bool LookUpHost(const std::string& strHost, uint16_t wPort, PortTime tpDeadline,
                std::vector<tagHOST_ADDRESS>& list, std::string& strReason) {
    list.clear();
    StartNetSockets();
    const std::string strPort = std::to_string(wPort);
    // A numeric address: getaddrinfo only parses it and never asks anyone.
    const addrinfo numeric = TcpHints(AI_NUMERICHOST);
    addrinfo* pList = nullptr;
    const int nNumeric = ::getaddrinfo(strHost.c_str(), strPort.c_str(), &numeric, &pList);
    if (nNumeric != EAI_NONAME)
        return Collect(nNumeric, errno, pList, list, strReason);

    std::shared_ptr<tagLOOKUP> pLookup;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const std::string strKey = strHost + '\n' + strPort;
        std::shared_ptr<tagLOOKUP>& pending = g_pending[strKey];
        if (!pending) {
            pending = std::make_shared<tagLOOKUP>();
            NameResolver resolver = g_resolver;
            // Detached: a resolver that never answers must not hold the
            // caller, nor the program's end; the thread owns what it uses.
            std::thread([pLookup = pending, resolver, strKey, strHost, strPort] {
                const addrinfo hints = TcpHints(0);
                addrinfo* pFound = nullptr;
                const int nGai =
                    resolver ? resolver(strHost.c_str(), strPort.c_str(), &hints, &pFound)
                             : ::getaddrinfo(strHost.c_str(), strPort.c_str(), &hints, &pFound);
                const int nErrno = errno;
                {
                    std::lock_guard<std::mutex> lock(g_mutex);
                    auto it = g_pending.find(strKey);
                    if (it != g_pending.end() && it->second == pLookup)
                        g_pending.erase(it);
                }
                std::lock_guard<std::mutex> lock(pLookup->mutex);
                (void)Collect(nGai, nErrno, pFound, pLookup->list, pLookup->strReason);
                pLookup->bDone = true;
                pLookup->done.notify_all();
            }).detach();
        }
        pLookup = pending;
    }
    std::unique_lock<std::mutex> lock(pLookup->mutex);
    if (!pLookup->done.wait_until(lock, tpDeadline, [&] { return pLookup->bDone; })) {
        strReason = "Имя <" + strHost + "> не найдено за время подключения.";
        return false;
    }
    list = pLookup->list;
    strReason = pLookup->strReason;
    return !list.empty();
}
