#pragma once
#include <string>
#include <string_view>

// Windows-1251 <-> UTF-8. Bytes or characters without a counterpart become '?'.
std::string Cp1251ToUtf8(std::string_view cp1251);
std::string Utf8ToCp1251(std::string_view utf8);

// UTF-8 <-> UTF-16 code units; malformed input becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// The text with every control character (below U+0020, and U+007F) replaced by
// '?': what a device sends may be shown on a terminal or in a file, never obeyed.
std::string PrintableText(std::string_view utf8);
