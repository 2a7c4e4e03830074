#include "model/StdioFile.h"

#ifdef _WIN32
#include "model/WinUtf16.h"

std::FILE* OpenStdioFile(const std::string& strPath, const char* szMode) {
    // Not inherited either: "N" is the Windows runtime's close-on-exec.
    return _wfopen(Utf8ToWide(strPath).c_str(), Utf8ToWide(std::string(szMode) + "N").c_str());
}
#else
std::FILE* OpenStdioFile(const std::string& strPath, const char* szMode) {
    return std::fopen(strPath.c_str(), (std::string(szMode) + "e").c_str());
}
#endif
