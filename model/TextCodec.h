#pragma once
#include <string>
#include <string_view>

// Windows-1251 <-> UTF-8. Bytes or characters without a counterpart become '?'.
std::string Cp1251ToUtf8(std::string_view cp1251);
std::string Utf8ToCp1251(std::string_view utf8);

// UTF-8 <-> UTF-16 code units; malformed input becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
