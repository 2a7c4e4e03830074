#include "model/NetAddress.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {
struct tagSCHEME {
    const char* szPrefix;
    ENetScheme eScheme;
};
// No prefix begins another, so at most one scheme matches a name.
constexpr tagSCHEME kSchemes[] = {
    {"tcp://", ENetScheme::Tcp},
    {"rfc2217://", ENetScheme::Rfc2217},
    {"mbtcp://", ENetScheme::ModbusTcp},
};

} // namespace

bool IsNetPortName(const std::string& strName) {
    return std::any_of(std::begin(kSchemes), std::end(kSchemes),
                       [&](const tagSCHEME& s) { return strName.rfind(s.szPrefix, 0) == 0; });
}

bool ParseNetAddress(const std::string& strName, tagNET_ADDRESS& addr) {
    const tagSCHEME* pScheme = nullptr;
    for (const auto& s : kSchemes)
        if (strName.rfind(s.szPrefix, 0) == 0)
            pScheme = &s;
    if (!pScheme)
        return false;
    const std::string strRest = strName.substr(std::strlen(pScheme->szPrefix));
    const size_t nColon = strRest.rfind(':');
    if (nColon == std::string::npos || nColon == 0)
        return false;
    std::string strHost = strRest.substr(0, nColon);
    const std::string strPort = strRest.substr(nColon + 1);
    // strHost is non-empty here because nColon is at least 1.
    if (strHost.front() == '[') {
        if (strHost.size() < 3 || strHost.back() != ']')
            return false;
        strHost = strHost.substr(1, strHost.size() - 2);
        if (strHost.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
            return false;
    } else if (strHost.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                         "0123456789.-_") != std::string::npos) {
        return false; // a bare IPv6 address, a path, a space, a user@ prefix...
    }
    // At most five digits keeps stoul from overflowing or throwing. "99999" passes this check but
    // fails the range check below.
    if (strPort.empty() || strPort.size() > 5 ||
        strPort.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long nPort = std::stoul(strPort);
    if (nPort == 0 || nPort > 65535)
        return false;
    // addr is written only on success.
    addr.eScheme = pScheme->eScheme;
    addr.strHost = strHost;
    addr.wPort = static_cast<uint16_t>(nPort);
    return true;
}

const char* GetNetAddressForms() {
    return "tcp://ХОСТ:ПОРТ\nrfc2217://ХОСТ:ПОРТ\nmbtcp://ХОСТ:ПОРТ";
}
