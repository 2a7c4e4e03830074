#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/Archive.h"

// A CArchive over bytes in memory: either reading a caller's buffer (which must
// outlive the archive) or writing into a growing vector.
class CByteArchive : public CArchive {
public:
    // Loading from nSize bytes at pData (pData may be null when nSize is 0).
    CByteArchive(const uint8_t* pData, size_t nSize);
    // Storing.
    CByteArchive();

    bool IsStoring() const override { return m_bStoring; }
    // Copies nCount bytes, or throws CArchiveEndOfFile without touching pData
    // when fewer remain. std::logic_error on a storing archive.
    void Read(void* pData, size_t nCount) override;
    // Appends nCount bytes. std::logic_error on a loading archive.
    void Write(const void* pData, size_t nCount) override;

    size_t GetPosition() const { return m_nPos; }
    size_t GetRemaining() const { return m_nSize - m_nPos; }
    // What a storing archive has written so far.
    const std::vector<uint8_t>& GetBytes() const { return m_out; }

private:
    bool m_bStoring;
    const uint8_t* m_pData = nullptr;
    size_t m_nSize = 0;
    size_t m_nPos = 0;
    std::vector<uint8_t> m_out;
};

// Little-endian numbers on any archive, independent of the host's byte order.
// The readers throw what the archive's Read throws.
uint8_t ReadByte(CArchive& ar);
uint16_t ReadWord(CArchive& ar);
uint32_t ReadDword(CArchive& ar);
uint64_t ReadQword(CArchive& ar);
void WriteByte(CArchive& ar, uint8_t byValue);
void WriteWord(CArchive& ar, uint16_t wValue);
void WriteDword(CArchive& ar, uint32_t dwValue);
void WriteQword(CArchive& ar, uint64_t qwValue);
