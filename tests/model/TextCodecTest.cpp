/*
 * Tests conversion between UTF-8, CP1251 and UTF-16, including the replacement given for
 * characters that have no mapping or arrive malformed.
 */
#include <gtest/gtest.h>

#include "model/TextCodec.h"

TEST(TextCodec, Cp1251RoundTrip) {
    const std::string utf8 = "Конфигурация РН52 ёЁ №";
    const std::string cp = Utf8ToCp1251(utf8);
    // Each of the 22 characters, Cyrillic or not, takes one byte in CP1251.
    EXPECT_EQ(cp.size(), 22u);
    EXPECT_EQ(static_cast<unsigned char>(cp[0]), 0xCA); // К
    EXPECT_EQ(Cp1251ToUtf8(cp), utf8);
}

// Unmappable or truncated input becomes "?". A lone surrogate becomes U+FFFD, and an emoji takes
// two UTF-16 units.
TEST(TextCodec, UnmappableAndMalformed) {
    EXPECT_EQ(Utf8ToCp1251("日"), "?");
    EXPECT_EQ(Utf8ToCp1251("\xd0"), "?"); // truncated sequence
    EXPECT_EQ(Cp1251ToUtf8("\x98"), "?"); // the one byte without a character
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("a€😀")), "a€😀");
    EXPECT_EQ(Utf8ToUtf16("😀").size(), 2u);
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}
