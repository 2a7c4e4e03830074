/*
 * Converts between UTF-16 wide strings and UTF-8 with the Windows conversion calls, each in two
 * passes: the first, without an output buffer, returns the needed length, the second fills a
 * string of exactly that size. Empty input returns at once without calling the system.
 */
#include "model/WinUtf16.h"

#include <windows.h>

std::string WideToUtf8(const std::wstring& str) {
    if (str.empty())
        return std::string();
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, str.data(), static_cast<int>(str.size()),
                                        nullptr, 0, nullptr, nullptr);
    // A length of 0 or less means the conversion failed; the result is then empty.
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, str.data(), static_cast<int>(str.size()), out.data(), n,
                              nullptr, nullptr);
    return out;
}

std::wstring Utf8ToWide(const std::string& str) {
    if (str.empty())
        return std::wstring();
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, str.data(), static_cast<int>(str.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, str.data(), static_cast<int>(str.size()), out.data(), n);
    return out;
}
