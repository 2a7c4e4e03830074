// The network port names: what the engine, the last-settings file and the
// port dialog accept.
#include <gtest/gtest.h>

#include "model/NetAddress.h"

namespace {

// Each case gives a name, whether ParseNetAddress accepts it, and for accepted names the scheme,
// host and port it fills. Accepted names have a lower-case tcp, rfc2217 or mbtcp scheme, a host
// and a decimal port from 1 to 65535. An IPv6 host needs brackets, which are stripped from
// strHost. Refused: port 0 or 65536, an empty host or port, user info, spaces, other schemes,
// upper case, and device paths.
TEST(NetAddress, FormsAcceptedAndRefused) {
    struct tagCASE {
        const char* szName;
        bool bOk;
        ENetScheme eScheme;
        const char* szHost;
        uint16_t wPort;
    };
    const tagCASE cases[] = {
        {"tcp://192.168.1.20:4001", true, ENetScheme::Tcp, "192.168.1.20", 4001},
        {"rfc2217://gw-3.plant.local:2217", true, ENetScheme::Rfc2217, "gw-3.plant.local", 2217},
        {"mbtcp://[fe80::1]:502", true, ENetScheme::ModbusTcp, "fe80::1", 502},
        {"mbtcp://localhost:65535", true, ENetScheme::ModbusTcp, "localhost", 65535},
        {"tcp://host:0", false, {}, "", 0},
        {"tcp://host:65536", false, {}, "", 0},
        {"tcp://host:", false, {}, "", 0},
        {"tcp://:502", false, {}, "", 0},
        {"tcp://host", false, {}, "", 0},
        {"tcp://fe80::1:502", false, {}, "", 0}, // IPv6 needs brackets
        {"tcp://user@host:502", false, {}, "", 0},
        {"tcp://host:50x", false, {}, "", 0},
        {"tcp://ho st:502", false, {}, "", 0},
        {"udp://host:502", false, {}, "", 0},
        {"TCP://host:502", false, {}, "", 0},
        {"/dev/ttyUSB0", false, {}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        tagNET_ADDRESS a;
        ASSERT_EQ(ParseNetAddress(c.szName, a), c.bOk);
        // The address is compared only for accepted names.
        if (!c.bOk)
            continue;
        EXPECT_EQ(a.eScheme, c.eScheme);
        EXPECT_EQ(a.strHost, c.szHost);
        EXPECT_EQ(a.wPort, c.wPort);
    }
    EXPECT_TRUE(IsNetPortName("tcp://nonsense"));
    EXPECT_FALSE(IsNetPortName("/dev/ttyS0"));
}

} // namespace
