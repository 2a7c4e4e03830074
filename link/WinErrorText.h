#pragma once
// Windows only: the system's text for an error code.
#include <string>

// FormatMessageW's text for dwError (a system or a WSA code), in UTF-8,
// without the line break at its end; a text with the number when the system
// has none.
std::string GetWinErrorText(unsigned long dwError);
// UTF-16 from the system to UTF-8 and back.
std::string WideToUtf8(const std::wstring& str);
std::wstring Utf8ToWide(const std::string& str);
