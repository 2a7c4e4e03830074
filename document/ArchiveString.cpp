/*
 * Reads and writes the length-prefixed strings of the binary files on any CArchive. ReadLength and
 * WriteLength encode the length with the escalating FF prefixes, ReadChars takes the characters in
 * bounded pieces, and ReadArchiveString turns them into UTF-16, from cp1251 when no marker was
 * seen. The writer always emits the UTF-16 marker, so strings written here read back wide.
 */
#include "document/ArchiveString.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "document/ArchiveErrors.h"
#include "document/ByteArchive.h"
#include "model/TextCodec.h"

namespace {
// Checked before the byte count is doubled for wide strings, so nLen * 2 stays at most 0xFFFFFFFE
// and cannot overflow.
constexpr uint64_t kMaxLength = 0x7FFFFFFF;
// Characters are taken in pieces of this many bytes, so that a forged length
// costs no more memory than the data that really follows it.
constexpr size_t kChunk = 64 * 1024;

// Returns the length in characters; bWide tells whether the marker was seen.
uint64_t ReadLength(CArchive& ar, bool& bWide) {
    bWide = false;
    // Each escape is the all-ones value of its width. Example: bytes FF 2C 01 give byLen 0xFF,
    // then wLen 300, below 0xFFFF, so 300 is returned.
    uint8_t byLen = ReadByte(ar);
    if (byLen < 0xFF)
        return byLen;
    uint16_t wLen = ReadWord(ar);
    // The word 0xFFFE after FF is the UTF-16 marker, not a length; the full length prefix then
    // starts again from a single byte.
    if (wLen == 0xFFFE) {
        bWide = true;
        byLen = ReadByte(ar);
        if (byLen < 0xFF)
            return byLen;
        wLen = ReadWord(ar);
    }
    if (wLen < 0xFFFF)
        return wLen;
    const uint32_t dwLen = ReadDword(ar);
    if (dwLen < 0xFFFFFFFF)
        return dwLen;
    return ReadQword(ar);
}

// Stops at 0xFFFE rather than 0xFFFF for the word because a word of 0xFFFE would read back as the
// marker. Example: 65534 is written as FF, FF FF and the dword 0000FFFE.
void WriteLength(CArchive& ar, uint64_t nLen) {
    if (nLen < 0xFF) {
        WriteByte(ar, static_cast<uint8_t>(nLen));
        return;
    }
    WriteByte(ar, 0xFF);
    if (nLen < 0xFFFE) {
        WriteWord(ar, static_cast<uint16_t>(nLen));
        return;
    }
    WriteWord(ar, 0xFFFF);
    if (nLen < 0xFFFFFFFF) {
        WriteDword(ar, static_cast<uint32_t>(nLen));
        return;
    }
    WriteDword(ar, 0xFFFFFFFF);
    WriteQword(ar, nLen);
}

// Grows the buffer one piece before each Read, so a declared length larger than the data costs at
// most one piece beyond the bytes present before the archive's Read fails.
std::vector<uint8_t> ReadChars(CArchive& ar, uint64_t nBytes) {
    std::vector<uint8_t> bytes;
    while (nBytes > 0) {
        const size_t nPiece = static_cast<size_t>(std::min<uint64_t>(nBytes, kChunk));
        const size_t nOld = bytes.size();
        bytes.resize(nOld + nPiece);
        ar.Read(bytes.data() + nOld, nPiece);
        nBytes -= nPiece;
    }
    return bytes;
}
} // namespace

std::u16string ReadArchiveString(CArchive& ar) {
    bool bWide = false;
    const uint64_t nLen = ReadLength(ar, bWide);
    if (nLen > kMaxLength)
        throw CArchiveGeneric("string length out of range");
    const std::vector<uint8_t> bytes = ReadChars(ar, bWide ? nLen * 2 : nLen);
    if (!bWide)
        return Utf8ToUtf16(Cp1251ToUtf8(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    std::u16string str(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < str.size(); ++i)
        str[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return str;
}

void WriteArchiveString(CArchive& ar, std::u16string_view str) {
    // The byte FF and the word FFFE together make the marker bytes FF FE FF, so ReadArchiveString
    // takes the wide branch.
    WriteByte(ar, 0xFF);
    WriteWord(ar, 0xFFFE);
    WriteLength(ar, str.size());
    std::vector<uint8_t> bytes(str.size() * 2);
    for (size_t i = 0; i < str.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(str[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(str[i] >> 8);
    }
    ar.Write(bytes.data(), bytes.size());
}

std::string ReadArchiveStringUtf8(CArchive& ar) {
    return Utf16ToUtf8(ReadArchiveString(ar));
}

void WriteArchiveStringUtf8(CArchive& ar, std::string_view str) {
    WriteArchiveString(ar, Utf8ToUtf16(str));
}
