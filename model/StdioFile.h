#pragma once
#include <cstdio>
#include <string>

// fopen for a UTF-8 path, the descriptor kept from programs this one starts.
// szMode is one of C's own modes ("wb", "ab", "a+b"): glibc's close-on-exec
// flag is added here, since Windows' C runtime refuses modes it does not know,
// and there the path goes to the wide-character call, so a Cyrillic name
// opens whatever the process code page is.
std::FILE* OpenStdioFile(const std::string& strPath, const char* szMode);
