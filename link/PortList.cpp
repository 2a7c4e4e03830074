/*
 * Orders port names with NaturalLess and, off Windows, lists the serial devices sysfs shows with a
 * driver, sorted that way and joined to the device folder.
 */
#include "link/PortList.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

// Characters compare as unsigned bytes, digit runs as numbers: "ttyS2" sorts before "ttyS10" since
// 2 has fewer digits, and "a1" before "a01" since equal values with more zeros sort later. When
// one string runs out, the one with less left is smaller, so equal strings are not less.
bool NaturalLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool bDigitA = a[i] >= '0' && a[i] <= '9';
        const bool bDigitB = b[j] >= '0' && b[j] <= '9';
        if (bDigitA && bDigitB) {
            size_t ei = i, ej = j;
            while (ei < a.size() && a[ei] >= '0' && a[ei] <= '9')
                ++ei;
            while (ej < b.size() && b[ej] >= '0' && b[ej] <= '9')
                ++ej;
            // Compare the numbers without leading zeros by length, then by digits.
            size_t si = i, sj = j;
            // Stripping stops at the run's last digit, so an all-zero run keeps one and compares
            // as 0.
            while (si + 1 < ei && a[si] == '0')
                ++si;
            while (sj + 1 < ej && b[sj] == '0')
                ++sj;
            if (ei - si != ej - sj)
                return ei - si < ej - sj;
            const int c = a.compare(si, ei - si, b, sj, ej - sj);
            if (c != 0)
                return c < 0;
            if (ei - i != ej - j)
                return ei - i < ej - j;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

#ifndef _WIN32 // Windows: WinPortList.cpp
bool ListSerialPorts(std::vector<std::string>& list, const std::string& strSysfsRoot,
                     const std::string& strDevDir) {
    std::error_code ec;
    fs::directory_iterator it(strSysfsRoot, ec);
    if (ec)
        return false;
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return false;
        const fs::path entry = it->path();
        std::error_code e2;
        // An entry without a device/driver link is skipped; one whose type file is missing or
        // unreadable keeps nType at -1 and stays listed.
        if (!fs::exists(entry / "device" / "driver", e2))
            continue;
        // A legacy 8250 slot reports type 0 when no UART answers there.
        std::ifstream type(entry / "type");
        int nType = -1;
        if (type >> nType && nType == 0)
            continue;
        names.push_back(entry.filename().string());
    }
    std::sort(names.begin(), names.end(), NaturalLess);
    // The caller's list is replaced only here, so a failed folder read leaves it as it was.
    list.clear();
    for (const std::string& name : names)
        list.push_back((fs::path(strDevDir) / name).string());
    return true;
}
#endif
