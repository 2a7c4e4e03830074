// Where a Windows program keeps the last-settings file: the user's
// application data folder, since an installed program's own folder is not
// the user's to write.
#include <shlobj.h>
#include <windows.h>

#include "document/LastSettings.h"
#include "model/WinUtf16.h"

// Accepts a name starting with "\\.\" only when something follows it, or "COM" in any letter case
// followed by one or more digits and at most one trailing colon. For example, "com12:" gives nEnd
// 5 and its digits at 3..4 pass, while "COM" or "COM:" stops at nEnd == 3.
bool IsSerialPortName(const std::string& strName) {
    if (strName.rfind("\\\\.\\", 0) == 0)
        return strName.size() > 4;
    if (strName.size() < 4 || (strName[0] != 'C' && strName[0] != 'c') ||
        (strName[1] != 'O' && strName[1] != 'o') || (strName[2] != 'M' && strName[2] != 'm'))
        return false;
    size_t nEnd = strName.size();
    if (strName.back() == ':')
        --nEnd;
    if (nEnd == 3)
        return false;
    for (size_t i = 3; i < nEnd; ++i)
        if (strName[i] < '0' || strName[i] > '9')
            return false;
    return true;
}

std::string GetProgramFolder() {
    // Starts at MAX_PATH and doubles while the result fills the whole buffer, because a full
    // buffer means the path was cut short. It gives up at 32768 characters, and returns empty on
    // failure or when there is no separator.
    std::wstring strExe(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameW(nullptr, strExe.data(), static_cast<DWORD>(strExe.size()));
        if (n == 0)
            return {};
        if (n < strExe.size()) {
            strExe.resize(n);
            break;
        }
        if (strExe.size() >= 32768)
            return {};
        strExe.resize(strExe.size() * 2);
    }
    const size_t nSlash = strExe.find_last_of(L"\\/");
    if (nSlash == std::wstring::npos)
        return {};
    return WideToUtf8(strExe.substr(0, nSlash));
}

std::string GetLastSettingsFolder() {
    std::wstring strBase;
    // The APPDATA variable comes first and the known roaming folder second; when neither gives a
    // path, the settings go next to the program.
    if (const wchar_t* szAppData = ::_wgetenv(L"APPDATA"); szAppData && *szAppData)
        strBase = szAppData;
    else {
        wchar_t* szKnown = nullptr;
        if (::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &szKnown) == S_OK)
            strBase = szKnown;
        ::CoTaskMemFree(szKnown);
    }
    if (strBase.empty())
        return GetProgramFolder();
    // Trailing separators are removed so the folder name is appended after exactly one backslash.
    while (!strBase.empty() && (strBase.back() == L'\\' || strBase.back() == L'/'))
        strBase.pop_back();
    const std::wstring strFolder = strBase + L"\\cfgrn52";
    // A folder that cannot be made only makes the save fail later.
    ::CreateDirectoryW(strFolder.c_str(), nullptr);
    return WideToUtf8(strFolder);
}
