// The collector's configuration reader (ParseWatchConfig) on any bytes.
//
// Besides "no crash": nothing but a refusal or a configuration comes out (an
// exception escapes and aborts); a refusal names the file, a line and a
// column that lie inside the input; a configuration has lines, each with
// counters, names and ports that differ, and addresses a counter can have.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "cli/WatchConfig.h"

namespace {
[[noreturn]] void Fail(const char* szWhat, const std::string& strDetail) {
    std::fprintf(stderr, "fuzz_watch_config: %s: %s\n", szWhat, strDetail.c_str());
    std::abort();
}

// "input:LINE:COLUMN: text" with LINE no further than the input's lines.
void CheckRefusal(std::string_view text, const std::string& strError) {
    const std::string strHead = "input:";
    if (strError.rfind(strHead, 0) != 0)
        Fail("the refusal does not name the file", strError);
    char* pEnd = nullptr;
    const unsigned long nLine = std::strtoul(strError.c_str() + strHead.size(), &pEnd, 10);
    if (*pEnd != ':')
        Fail("the refusal has no line", strError);
    const unsigned long nColumn = std::strtoul(pEnd + 1, &pEnd, 10);
    if (*pEnd != ':' || nLine == 0 || nColumn == 0)
        Fail("the refusal has no column", strError);
    size_t nLines = 1;
    for (const char c : text)
        nLines += c == '\n';
    if (nLine > nLines)
        Fail("the refusal points past the input", strError);
}

void CheckConfig(const tagWATCH_CONFIG& cfg) {
    if (cfg.lines.empty())
        Fail("a configuration without lines", {});
    if (!cfg.bMqtt && !cfg.bCsv)
        Fail("a configuration without outputs", {});
    std::set<std::string> names, ports;
    for (const tagWATCH_LINE& line : cfg.lines) {
        if (line.strName.empty() || line.strName.find_first_of("/+#") != std::string::npos)
            Fail("a line name that cannot be a topic level", line.strName);
        if (!names.insert(line.strName).second || !ports.insert(line.port.strPort).second)
            Fail("two lines with one name or port", line.strName);
        if (line.counters.empty())
            Fail("a line without counters", line.strName);
        std::set<uint16_t> addresses;
        for (const tagWATCH_COUNTER& c : line.counters) {
            if (c.wAddress == 0 || c.wAddress > 2047 || !addresses.insert(c.wAddress).second)
                Fail("an address out of range or twice", std::to_string(c.wAddress));
            if (c.wAddress > 255 && line.port.nProtocol != kProtocolVirs)
                Fail("a Modbus address above 255", std::to_string(c.wAddress));
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const std::string_view text(reinterpret_cast<const char*>(pData), nSize);
    tagWATCH_CONFIG cfg;
    std::string strError;
    if (ParseWatchConfig(text, "input", cfg, strError))
        CheckConfig(cfg);
    else
        CheckRefusal(text, strError);
    return 0;
}
