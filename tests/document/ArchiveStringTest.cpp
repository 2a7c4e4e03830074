/*
 * Tests how strings are written to and read from the byte archive, with a few tests of the
 * archive's own number reads and writes. The global allocation operators are replaced so that
 * every allocation in the test program records its size in a shared maximum. That lets one test
 * show that reading a huge forged length reserves no memory. The helpers round-trip strings
 * through a CByteArchive and report how many bytes remain unread, so tests can check where a read
 * stopped. The test tables give the exact prefix bytes for each length form, so their edges can be
 * traced against the reader.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "DocTestUtil.h"
#include "document/ArchiveErrors.h"
#include "document/ArchiveString.h"
#include "document/ByteArchive.h"

// The largest single allocation made by this program since the last reset, so
// that a test can show that a forged length costs no memory.
namespace {
std::atomic<size_t> g_nLargestAlloc{0};

// Raises the shared maximum only when nSize is larger, then allocates with malloc, so the matching
// deletes below must release with free.
void* TrackedAlloc(size_t nSize) {
    size_t nOld = g_nLargestAlloc.load(std::memory_order_relaxed);
    // On failure compare_exchange_weak reloads nOld with the current value, so the loop ends once
    // the stored maximum is at least nSize or this thread stored nSize.
    while (nSize > nOld && !g_nLargestAlloc.compare_exchange_weak(nOld, nSize)) {
    }
    // A zero-byte request still gets one byte, because new must return a unique non-null pointer
    // and malloc(0) may return null.
    if (void* p = std::malloc(nSize ? nSize : 1))
        return p;
    throw std::bad_alloc();
}
} // namespace

// These replace the program-wide operators, so gtest's own allocations are tracked too, not only
// those of the archive code.
void* operator new(size_t nSize) {
    return TrackedAlloc(nSize);
}
void* operator new[](size_t nSize) {
    return TrackedAlloc(nSize);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
// The sized forms ignore the size and free like the unsized ones, because every block comes from
// malloc.
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}

namespace {
// Reads one string from the start of bytes; when pRemaining is given it receives the count of
// bytes left after the string.
std::u16string ReadFrom(const Bytes& bytes, size_t* pRemaining = nullptr) {
    CByteArchive ar(bytes.data(), bytes.size());
    std::u16string str = ReadArchiveString(ar);
    if (pRemaining)
        *pRemaining = ar.GetRemaining();
    return str;
}

Bytes Write(std::u16string_view str) {
    CByteArchive ar;
    WriteArchiveString(ar, str);
    return ar.GetBytes();
}

// Builds nCount UTF-16 little-endian units, each with byLow as its low byte and a zero high byte.
Bytes Utf16Units(size_t nCount, uint8_t byLow) {
    Bytes b;
    for (size_t i = 0; i < nCount; ++i) {
        b.push_back(byLow);
        b.push_back(0);
    }
    return b;
}
} // namespace

TEST(ArchiveString, WritesUtf16WithTheShortestLengthPrefix) {
    struct Case {
        size_t nLen;
        Bytes prefix;
    };
    // Each step up uses an all-FF escape in the smaller field: 254 fits a byte, 255 becomes FF
    // then the 16-bit value FF 00, 0xFFFD still fits 16 bits, and 0xFFFE needs FFFF then a 32-bit
    // length.
    const Case cases[] = {
        {0, Hex("FF FE FF 00")},
        {4, Hex("FF FE FF 04")},
        {254, Hex("FF FE FF FE")},
        {255, Hex("FF FE FF FF FF 00")},
        {0xFFFD, Hex("FF FE FF FF FD FF")},
        {0xFFFE, Hex("FF FE FF FF FF FF FE FF 00 00")},
    };
    for (const Case& c : cases) {
        const Bytes bytes = Write(std::u16string(c.nLen, u'A'));
        ASSERT_EQ(bytes.size(), c.prefix.size() + 2 * c.nLen) << c.nLen;
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(c.prefix.size())),
                  c.prefix)
            << c.nLen;
        // A nonzero start proves ReadFrom actually wrote the remaining count.
        size_t nRemaining = 1;
        EXPECT_EQ(ReadFrom(bytes, &nRemaining), std::u16string(c.nLen, u'A')) << c.nLen;
        EXPECT_EQ(nRemaining, 0u);
    }
}

TEST(ArchiveString, WritesCharactersAsUtf16LittleEndian) {
    EXPECT_EQ(Write(u"COM4"), Hex("FF FE FF 04 43 00 4F 00 4D 00 34 00"));
    // The length counts UTF-16 units, not bytes: two characters give 02 and four bytes of data.
    EXPECT_EQ(Write(u"Я€"), Hex("FF FE FF 02 2F 04 AC 20"));
}

TEST(ArchiveString, ReadsEveryLengthFormOfBothCharacterForms) {
    struct Case {
        const char* szWhat;
        Bytes bytes;
        std::u16string expected;
    };
    // Cases without the FF FE FF marker hold one byte per character; the cp1251 case shows such
    // bytes are mapped to Cyrillic rather than copied.
    const Case cases[] = {
        {"8-bit, byte length", Hex("03 41 42 43"), u"ABC"},
        {"8-bit, empty", Hex("00"), u""},
        {"8-bit, 16-bit length", Hex("FF 03 00 41 42 43"), u"ABC"},
        {"8-bit, 32-bit length", Hex("FF FF FF 03 00 00 00 41 42 43"), u"ABC"},
        {"8-bit, 64-bit length", Hex("FF FF FF FF FF FF FF 03 00 00 00 00 00 00 00 41 42 43"),
         u"ABC"},
        {"8-bit, cp1251", Hex("04 CF F0 E8 E2"), u"Прив"},
        {"UTF-16, byte length", Hex("FF FE FF 02 41 00 1F 04"), u"AП"},
        {"UTF-16, empty", Hex("FF FE FF 00"), u""},
        {"UTF-16, 16-bit length", Hex("FF FE FF FF 02 00 41 00 1F 04"), u"AП"},
        {"UTF-16, 32-bit length", Hex("FF FE FF FF FF FF 02 00 00 00 41 00 1F 04"), u"AП"},
        {"UTF-16, 64-bit length",
         Hex("FF FE FF FF FF FF FF FF FF FF 02 00 00 00 00 00 00 00 41 00 1F 04"), u"AП"},
    };
    for (const Case& c : cases) {
        size_t nRemaining = 99;
        EXPECT_EQ(ReadFrom(c.bytes, &nRemaining), c.expected) << c.szWhat;
        EXPECT_EQ(nRemaining, 0u) << c.szWhat;
    }
}

TEST(ArchiveString, SixteenBitLengthFFFEIsALengthOnlyAfterTheMarker) {
    // After the marker FFFE is the largest 16-bit length; before it, it is the marker.
    const Bytes wide = Concat({Hex("FF FE FF FF FE FF"), Utf16Units(0xFFFE, 'x')});
    // 0xFFFE units of 'x' read back in full, so the reader treats FF FE here as a length value
    // rather than a second marker.
    EXPECT_EQ(ReadFrom(wide), std::u16string(0xFFFE, u'x'));
    EXPECT_EQ(ReadFrom(Hex("FF FE FF 01 5A 00")), u"Z");
}

TEST(ArchiveString, ReadingStopsExactlyAtTheStringsEnd) {
    // The two bytes after the single unit belong to whatever follows, so the reader must consume
    // only the prefix and 2 × length bytes.
    const Bytes bytes = Hex("FF FE FF 01 41 00 99 88");
    size_t nRemaining = 0;
    EXPECT_EQ(ReadFrom(bytes, &nRemaining), u"A");
    EXPECT_EQ(nRemaining, 2u);
}

TEST(ArchiveString, FailureKinds) {
    struct Case {
        const char* szWhat;
        Bytes bytes;
        CArchiveException::EKind eKind;
    };
    // Lengths of 2^31 or more are rejected as kGeneric; smaller lengths that run past the data end
    // as kEndOfFile once the reader runs out of bytes.
    const Case cases[] = {
        {"nothing", Hex(""), CArchiveException::kEndOfFile},
        {"marker cut", Hex("FF FE"), CArchiveException::kEndOfFile},
        {"no length after the marker", Hex("FF FE FF"), CArchiveException::kEndOfFile},
        {"16-bit length cut", Hex("FF 05"), CArchiveException::kEndOfFile},
        {"characters missing", Hex("05 41 42"), CArchiveException::kEndOfFile},
        {"half a UTF-16 unit", Hex("FF FE FF 01 41"), CArchiveException::kEndOfFile},
        {"32-bit length beyond the data", Hex("FF FF FF FE FF FF 7F 41"),
         CArchiveException::kEndOfFile},
        {"64-bit length below 2^31 beyond the data",
         Hex("FF FE FF FF FF FF FF FF FF FF FF FF FF 7F 00 00 00 00 41 00"),
         CArchiveException::kEndOfFile},
        {"64-bit length of 2^31", Hex("FF FF FF FF FF FF FF 00 00 00 80 00 00 00 00"),
         CArchiveException::kGeneric},
        {"64-bit length of 2^64-1", Hex("FF FE FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF"),
         CArchiveException::kGeneric},
        {"32-bit length above 2^31", Hex("FF FF FF 00 00 00 90 41"), CArchiveException::kGeneric},
    };
    for (const Case& c : cases) {
        try {
            ReadFrom(c.bytes);
            ADD_FAILURE() << c.szWhat << ": no failure";
        } catch (const CArchiveException& e) {
            EXPECT_EQ(e.GetKind(), c.eKind) << c.szWhat;
        }
    }
}

TEST(ArchiveString, ForgedLengthCostsNoMemory) {
    // 0x7FFFFFFF UTF-16 characters would be 4 GiB; only a few bytes follow.
    const Bytes bytes = Hex("FF FE FF FF FF FF FF FF FF 7F 41 00 42 00");
    // The maximum is reset right before the read, so only allocations made while reading count.
    g_nLargestAlloc = 0;
    EXPECT_THROW(ReadFrom(bytes), CArchiveEndOfFile);
    // Under 1 MiB holds only if the reader checks the declared length against the bytes left
    // before it reserves room for the characters.
    EXPECT_LT(g_nLargestAlloc.load(), 1024u * 1024u);
}

TEST(ByteArchive, ShortReadThrowsAndLeavesTheValueUntouched) {
    const Bytes bytes = Hex("01 02 03");
    CByteArchive ar(bytes.data(), bytes.size());
    uint32_t dwValue = 0xAABBCCDD;
    // A short read must throw without a partial copy into dwValue and without moving the read
    // position.
    EXPECT_THROW(ar.Read(&dwValue, 4), CArchiveEndOfFile);
    EXPECT_EQ(dwValue, 0xAABBCCDDu);
    EXPECT_EQ(ar.GetRemaining(), 3u);
    // The three bytes are still unread, so the next word is 01 02 taken little-endian.
    EXPECT_EQ(ReadWord(ar), 0x0201);
}

TEST(ByteArchive, NumbersAreLittleEndian) {
    CByteArchive out;
    WriteByte(out, 0x01);
    WriteWord(out, 0x0302);
    WriteDword(out, 0x07060504);
    WriteQword(out, 0x0F0E0D0C0B0A0908);
    // Each value is written low byte first, so the sequence of bytes counts up across all four
    // widths.
    EXPECT_EQ(out.GetBytes(), Hex("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"));
    CByteArchive in(out.GetBytes().data(), out.GetBytes().size());
    EXPECT_EQ(ReadByte(in), 0x01);
    EXPECT_EQ(ReadWord(in), 0x0302);
    EXPECT_EQ(ReadDword(in), 0x07060504u);
    EXPECT_EQ(ReadQword(in), 0x0F0E0D0C0B0A0908u);
}
