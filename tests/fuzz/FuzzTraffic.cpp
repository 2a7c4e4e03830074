// The traffic monitor's decoder, fed with any request and reply: the reply
// comes from the line, and the decoder reads it with the engine's frame code.
//
// Input: 3 header bytes, then the request bytes, then the reply bytes.
//   byte 0: bits 0..1 the protocol (3: none chosen); bit 2 11-bit addresses;
//           bit 3 the reply also as its text (the bytes as characters)
//   byte 1: the result code
//   byte 2: the request's length (the rest of the input is the reply)
//
// Beyond "no crash": two lines, each with exactly its eight columns (no tab or
// line break inside one), the hex column two digits per byte, the text column
// printable, and only the rows of the table named.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "link/TrafficDecoder.h"

namespace {
[[noreturn]] void Fail(const char* szWhat) {
    std::fprintf(stderr, "fuzz_traffic: %s\n", szWhat);
    std::abort();
}

void CheckLine(const tagTRAFFIC_LINE& line, size_t nBytes) {
    const std::string s = TrafficLineToTabbed(line);
    size_t nTabs = 0;
    for (char c : s) {
        if (c == '\n' || c == '\r')
            Fail("a line break inside a line");
        nTabs += c == '\t';
    }
    if (nTabs != kTrafficColumnCount - 1)
        Fail("a tab inside a column");
    if (line.strHex.size() != (nBytes ? 3 * nBytes - 1 : 0))
        Fail("hex column of the wrong length");
    for (char c : line.strText)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            Fail("an unprintable character in the text column");
    for (int nRow : line.rows)
        if (nRow < 0 || nRow >= ROW_COUNT)
            Fail("a row outside the table");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize < 3)
        return 0;
    tagTRAFFIC_EXCHANGE x;
    x.nProtocol = pData[0] & 3;
    if (x.nProtocol == 3)
        x.nProtocol = 4; // none chosen
    x.b11Bit = pData[0] & 4;
    x.byResult = pData[1];
    const size_t nRequest = std::min<size_t>(pData[2], nSize - 3);
    x.request.assign(pData + 3, pData + 3 + nRequest);
    x.reply.assign(pData + 3 + nRequest, pData + nSize);
    if (pData[0] & 8)
        x.replyText = x.reply;
    x.strPort = "fuzz";
    CTrafficDecoder decoder;
    std::vector<tagTRAFFIC_LINE> lines;
    // Twice: the second reads with what the first one's reply taught the decoder.
    for (int i = 0; i < 2; ++i) {
        lines.clear();
        decoder.Decode(x, lines);
        if (lines.size() != 2)
            Fail("an exchange is not two lines");
        CheckLine(lines[0], x.request.size());
        CheckLine(lines[1], x.reply.size());
        if (lines[1].strResult.empty() != (x.byResult == 0))
            Fail("a result text for success, or none for a failure");
    }
    return 0;
}
