#pragma once
// Windows only: the system's text for an error code.
#include <string>

#include "model/WinUtf16.h"

// FormatMessageW's text for dwError (a system or a WSA code), in UTF-8,
// without the line break at its end; a text with the number when the system
// has none.
std::string GetWinErrorText(unsigned long dwError);
