/*
 * Implements CByteArchive, a CArchive over bytes in memory that either reads a caller's buffer
 * with a position or appends to its own vector, plus the little-endian number helpers that work on
 * any CArchive. The helpers go through the archive's Read and Write, so a short read throws from
 * Read before any value is built.
 */
#include "document/ByteArchive.h"

#include <cstring>
#include <stdexcept>

#include "document/ArchiveErrors.h"

CByteArchive::CByteArchive(const uint8_t* pData, size_t nSize)
    : m_bStoring(false), m_pData(pData), m_nSize(pData ? nSize : 0) {}

CByteArchive::CByteArchive() : m_bStoring(true) {}

void CByteArchive::Read(void* pData, size_t nCount) {
    if (m_bStoring)
        throw std::logic_error("read from a storing archive");
    // Checked before copying, so a failing Read leaves both the destination and the position
    // unchanged.
    if (nCount > GetRemaining())
        throw CArchiveEndOfFile();
    // Skipping a zero-byte copy keeps a null source or destination away from memcpy.
    if (nCount != 0)
        std::memcpy(pData, m_pData + m_nPos, nCount);
    m_nPos += nCount;
}

void CByteArchive::Write(const void* pData, size_t nCount) {
    if (!m_bStoring)
        throw std::logic_error("write to a loading archive");
    const auto* p = static_cast<const uint8_t*>(pData);
    m_out.insert(m_out.end(), p, p + nCount);
}

namespace {
// Builds the value from the last byte down. Example for uint16_t: bytes 2C 01 give 0x01, then
// 0x012C = 300. The cast drops the bits that integer promotion shifts past the type.
template <typename T> T ReadLe(CArchive& ar) {
    uint8_t b[sizeof(T)];
    ar.Read(b, sizeof(T));
    T value = 0;
    for (size_t i = sizeof(T); i-- > 0;)
        value = static_cast<T>((value << 8) | b[i]);
    return value;
}

template <typename T> void WriteLe(CArchive& ar, T value) {
    uint8_t b[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i)
        b[i] = static_cast<uint8_t>(value >> (8 * i));
    ar.Write(b, sizeof(T));
}
} // namespace

uint8_t ReadByte(CArchive& ar) {
    return ReadLe<uint8_t>(ar);
}
uint16_t ReadWord(CArchive& ar) {
    return ReadLe<uint16_t>(ar);
}
uint32_t ReadDword(CArchive& ar) {
    return ReadLe<uint32_t>(ar);
}
uint64_t ReadQword(CArchive& ar) {
    return ReadLe<uint64_t>(ar);
}
void WriteByte(CArchive& ar, uint8_t byValue) {
    WriteLe(ar, byValue);
}
void WriteWord(CArchive& ar, uint16_t wValue) {
    WriteLe(ar, wValue);
}
void WriteDword(CArchive& ar, uint32_t dwValue) {
    WriteLe(ar, dwValue);
}
void WriteQword(CArchive& ar, uint64_t qwValue) {
    WriteLe(ar, qwValue);
}
