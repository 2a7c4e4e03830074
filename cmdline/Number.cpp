#include "cmdline/Number.h"

#include <charconv>

namespace {
bool AllDigits(std::string_view s) {
    if (s.empty() || s.size() > 20)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}
} // namespace

bool ParseUnsigned(std::string_view s, uint64_t nMin, uint64_t nMax, uint64_t& n) {
    uint64_t nValue = 0;
    if (!AllDigits(s))
        return false;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), nValue);
    if (res.ec != std::errc() || nValue < nMin || nValue > nMax)
        return false;
    n = nValue;
    return true;
}

bool ParseSigned(std::string_view s, int64_t nMin, int64_t nMax, int64_t& n) {
    // One sign at the most: from_chars takes a '-' but no '+'.
    const bool bSign = !s.empty() && (s.front() == '+' || s.front() == '-');
    if (!AllDigits(bSign ? s.substr(1) : s))
        return false;
    if (s.front() == '+')
        s.remove_prefix(1);
    int64_t nValue = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), nValue);
    if (res.ec != std::errc() || nValue < nMin || nValue > nMax)
        return false;
    n = nValue;
    return true;
}

bool ParseFraction(std::string_view s, double dMin, double dMax, double& d) {
    const size_t nDot = s.find('.');
    if (!AllDigits(s.substr(0, nDot)) ||
        (nDot != std::string_view::npos && !AllDigits(s.substr(nDot + 1))))
        return false;
    double dValue = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), dValue);
    if (res.ec != std::errc() || !(dValue >= dMin && dValue <= dMax))
        return false;
    d = dValue;
    return true;
}
