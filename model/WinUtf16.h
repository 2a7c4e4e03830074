#pragma once
// Windows only: UTF-16 from the system to UTF-8 and back. Invalid input gives
// the replacement character, never a failure.
#include <string>

std::string WideToUtf8(const std::wstring& str);
std::wstring Utf8ToWide(const std::string& str);
