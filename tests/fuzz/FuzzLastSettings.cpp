// The last-settings loader (ParseLastSettings) on any bytes.
//
// Besides "no crash, nothing read outside the input": it never throws (an
// exception escapes and aborts); what it gives is already corrected (correcting
// it again changes nothing), survives saving and parsing again unchanged, and
// holds no NUL in the port name; no bytes at all give the defaults.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "document/LastSettings.h"

namespace {
[[noreturn]] void Fail(const char* szWhat) {
    std::fprintf(stderr, "fuzz_last_settings: %s\n", szWhat);
    std::abort();
}

bool Same(const PortSettings& a, const PortSettings& b) {
    return a.nProtocol == b.nProtocol && a.wAddress == b.wAddress && a.wAddrLen == b.wAddrLen &&
           a.strPort == b.strPort && a.wBaudIndex == b.wBaudIndex && a.wDataBits == b.wDataBits &&
           a.wStopBits == b.wStopBits && a.wParity == b.wParity;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const PortSettings s = ParseLastSettings(pData, nSize);
    if (nSize == 0 && !Same(s, GetDefaultPortSettings()))
        Fail("no bytes did not give the defaults");
    PortSettings corrected = s;
    CorrectPortSettings(corrected);
    if (!Same(corrected, s))
        Fail("the result was not corrected");
    if (s.strPort.find('\0') != std::string::npos)
        Fail("a NUL in the port name");
    const std::vector<uint8_t> bytes = StoreLastSettings(s);
    if (!Same(ParseLastSettings(bytes.data(), bytes.size()), s))
        Fail("the settings did not survive saving and parsing");
    return 0;
}
