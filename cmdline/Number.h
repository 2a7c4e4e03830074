#pragma once
#include <cstdint>
#include <string_view>

// The whole numbers of rn52ctl's and rn52sim's command lines, of a port in an
// address and of a typed password: decimal digits and nothing around them (no
// space, no "0x"), at most 20 of them, within [nMin, nMax]. False leaves n as it was.
bool ParseUnsigned(std::string_view s, uint64_t nMin, uint64_t nMax, uint64_t& n);
// The same with one '+' or '-' allowed in front.
bool ParseSigned(std::string_view s, int64_t nMin, int64_t nMax, int64_t& n);
// A number with a fraction, as rn52sim's rates: digits, or digits, a '.' and
// digits (no sign, no exponent), within [dMin, dMax].
bool ParseFraction(std::string_view s, double dMin, double dMax, double& d);
