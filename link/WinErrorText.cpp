#include "link/WinErrorText.h"

#include <windows.h>

std::string WideToUtf8(const std::wstring& str) {
    if (str.empty())
        return std::string();
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, str.data(), static_cast<int>(str.size()),
                                        nullptr, 0, nullptr, nullptr);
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

std::string GetWinErrorText(unsigned long dwError) {
    wchar_t* pText = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, dwError, 0, reinterpret_cast<wchar_t*>(&pText), 0, nullptr);
    std::wstring str = n > 0 && pText ? std::wstring(pText, n) : std::wstring();
    if (pText)
        ::LocalFree(pText);
    while (!str.empty() && (str.back() == L'\r' || str.back() == L'\n' || str.back() == L' '))
        str.pop_back();
    if (str.empty())
        return "Системная ошибка " + std::to_string(dwError) + ".";
    return WideToUtf8(str);
}
