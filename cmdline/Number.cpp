/*
 * Accepts a text only when it is decimal digits (with one sign, or one dot, where the function
 * allows it), then converts it with std::from_chars and keeps the value only inside the bounds.
 * Checking the characters first means from_chars cannot stop early on a partial prefix. from_chars
 * itself refuses a value too large for the type, such as 20 digits above the largest uint64_t.
 */
#include "cmdline/Number.h"

#include <charconv>

namespace {
bool AllDigits(std::string_view s) {
    // At most 20 digits, the length of the largest uint64_t, and an empty text is refused.
    if (s.empty() || s.size() > 20)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The whole of s as a T within [tMin, tMax]; s is checked already.
template <typename T> bool Convert(std::string_view s, T tMin, T tMax, T& t) {
    T tValue{};
    const auto res = std::from_chars(s.data(), s.data() + s.size(), tValue);
    // On any refusal t keeps its old value, because only the local copy was written.
    if (res.ec != std::errc() || !(tValue >= tMin && tValue <= tMax))
        return false;
    t = tValue;
    return true;
}
} // namespace

bool ParseUnsigned(std::string_view s, uint64_t nMin, uint64_t nMax, uint64_t& n) {
    return AllDigits(s) && Convert(s, nMin, nMax, n);
}

bool ParseSigned(std::string_view s, int64_t nMin, int64_t nMax, int64_t& n) {
    // One sign at the most: from_chars takes a '-' but no '+'.
    const bool bSign = !s.empty() && (s.front() == '+' || s.front() == '-');
    if (!AllDigits(bSign ? s.substr(1) : s))
        return false;
    // Example: "+42" is checked as "42" and converted as "42", while "-42" is checked as "42" and
    // passed whole to from_chars.
    return Convert(s.front() == '+' ? s.substr(1) : s, nMin, nMax, n);
}

bool ParseFraction(std::string_view s, double dMin, double dMax, double& d) {
    const size_t nDot = s.find('.');
    // Both sides of a dot must be digits, so "1.5" passes and "1." or ".5" fail.
    if (!AllDigits(s.substr(0, nDot)) ||
        (nDot != std::string_view::npos && !AllDigits(s.substr(nDot + 1))))
        return false;
    return Convert(s, dMin, dMax, d);
}
