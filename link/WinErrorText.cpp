/*
 * Turns a Windows error code into UTF-8 text through FormatMessageW, falling back to a text with
 * the number.
 */
#include "link/WinErrorText.h"

#include <windows.h>

std::string GetWinErrorText(unsigned long dwError) {
    wchar_t* pText = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, dwError, 0, reinterpret_cast<wchar_t*>(&pText), 0, nullptr);
    std::wstring str = n > 0 && pText ? std::wstring(pText, n) : std::wstring();
    if (pText)
        ::LocalFree(pText);
    // Trailing CR, LF and spaces go; a message of only those takes the fallback.
    while (!str.empty() && (str.back() == L'\r' || str.back() == L'\n' || str.back() == L' '))
        str.pop_back();
    if (str.empty())
        return "Системная ошибка " + std::to_string(dwError) + ".";
    return WideToUtf8(str);
}
