#include <windows.h>

#include <algorithm>

#include "link/PortList.h"
#include "link/WinErrorText.h"

bool ListSerialPorts(std::vector<std::string>& list, const std::string& strUserKey) {
    list.clear();
    HKEY hKey = nullptr;
    const LONG nOpen = strUserKey.empty()
                           ? ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM",
                                             0, KEY_QUERY_VALUE, &hKey)
                           : ::RegOpenKeyExW(HKEY_CURRENT_USER, Utf8ToWide(strUserKey).c_str(), 0,
                                             KEY_QUERY_VALUE, &hKey);
    if (nOpen == ERROR_FILE_NOT_FOUND)
        return true; // the system makes the key with the first port
    if (nOpen != ERROR_SUCCESS)
        return false;
    // Each value: a driver's device name, and the port's name as its data.
    for (DWORD i = 0;; ++i) {
        wchar_t szValue[256];
        DWORD nValue = 256;
        wchar_t szData[64] = {};
        DWORD nData = sizeof szData - sizeof(wchar_t); // room for a terminator
        DWORD dwType = 0;
        const LONG n = ::RegEnumValueW(hKey, i, szValue, &nValue, nullptr, &dwType,
                                       reinterpret_cast<BYTE*>(szData), &nData);
        if (n == ERROR_NO_MORE_ITEMS)
            break;
        if (n != ERROR_SUCCESS || dwType != REG_SZ)
            continue; // a value too long for a port name, or not text
        std::wstring strPort(szData, nData / sizeof(wchar_t));
        while (!strPort.empty() && strPort.back() == L'\0')
            strPort.pop_back();
        if (!strPort.empty())
            list.push_back(WideToUtf8(strPort));
    }
    ::RegCloseKey(hKey);
    std::sort(list.begin(), list.end(), NaturalLess);
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return true;
}
