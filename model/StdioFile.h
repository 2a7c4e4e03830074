#pragma once
#include <cstdio>
#include <string>

// fopen for a UTF-8 path, the descriptor kept from programs this one starts.
// szMode is one of C's own modes ("wb", "ab", "a+b"): glibc's close-on-exec
// flag is added here, since Windows' C runtime refuses modes it does not know,
// and there the path goes to the wide-character call, so a Cyrillic name
// opens whatever the process code page is.
std::FILE* OpenStdioFile(const std::string& strPath, const char* szMode);

// Writes strText to the file at strPath: replacing it, or with bAppend after
// what it holds, strHeader first when it is new or empty. False with the
// user's message ("Не удалось открыть/записать файл «…».\nREASON") in strError.
bool WriteTextFile(const std::string& strPath, const std::string& strText, std::string& strError,
                   bool bAppend = false, const std::string& strHeader = {});
