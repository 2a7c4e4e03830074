// The receiving side of an rfc2217:// port (CTelnetReceiver), fed with bytes a
// server sends. Input: byte 0 chooses where the rest is cut in two (the same
// stream in two pieces must decode as in one), then the stream.
// Beyond "no crash, no read or write outside a buffer":
//   - the data never grows beyond its bound;
//   - a stream without 0xFF is data, byte for byte;
//   - every answer is a whole option answer (IAC, WILL..DONT, option);
//   - the cut changes nothing: data, answers and confirmations alike.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "link/TelnetReceiver.h"

namespace {
constexpr size_t kMaxData = 4096;

[[noreturn]] void Fail(const char* szWhat) {
    std::fprintf(stderr, "fuzz_telnet: %s\n", szWhat);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize == 0)
        return 0;
    const uint8_t* p = pData + 1;
    const size_t n = nSize - 1;
    const size_t nCut = n == 0 ? 0 : pData[0] * n / 256;

    CTelnetReceiver whole, split;
    std::vector<uint8_t> data, dataSplit;
    whole.Decode(p, n, data, kMaxData);
    split.Decode(p, nCut, dataSplit, kMaxData);
    split.Decode(p + nCut, n - nCut, dataSplit, kMaxData);
    const std::vector<uint8_t> replies = whole.TakeReplies();

    if (data.size() > kMaxData)
        Fail("data beyond its bound");
    bool bPlain = true;
    for (size_t i = 0; i < n; ++i)
        bPlain = bPlain && p[i] != telnet::kIac;
    if (bPlain &&
        (data.size() != std::min(n, kMaxData) || !std::equal(data.begin(), data.end(), p)))
        Fail("a stream without IAC is not its own data");
    if (replies.size() % 3 != 0)
        Fail("an answer cut short");
    for (size_t i = 0; i < replies.size(); i += 3)
        if (replies[i] != telnet::kIac || replies[i + 1] < telnet::kWill ||
            replies[i + 1] > telnet::kDont)
            Fail("an answer that is no option answer");
    if (dataSplit != data || split.TakeReplies() != replies)
        Fail("the cut changed the data or the answers");
    for (uint8_t c = telnet::kSetBaud; c <= telnet::kSetStopSize; ++c)
        if (split.ConfirmedValue(c) != whole.ConfirmedValue(c))
            Fail("the cut changed a confirmation");
    if (split.AllConfirmed(telnet::kSetStopSize) != whole.AllConfirmed(telnet::kSetStopSize))
        Fail("the cut changed what is confirmed");
    return 0;
}
