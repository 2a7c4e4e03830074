// rn52ctl and rn52sim take their whole numbers the same way: digits only,
// a sign only where the number may have one, nothing around them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cmdline/Number.h"

namespace {

// Each case holds the text, whether it is accepted, and the value expected when it is.
struct tagCASE {
    const char* szText;
    bool bOk;
    int64_t nValue; // when bOk
};

} // namespace

TEST(CmdlineNumber, UnsignedTakesDigitsWithinTheRangeOnly) {
    // These cases run against the range 0..9999. "-0" is refused even though its value is zero,
    // because the unsigned parse takes no sign at all.
    const tagCASE cases[] = {
        {"0", true, 0},
        {"5", true, 5},
        {"007", true, 7},
        {"9999", true, 9999},
        {"10000", false, 0}, // above the range
        {"", false, 0},
        {"+5", false, 0},
        {"-0", false, 0},
        {"-5", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"\t5", false, 0},
        {"0x10", false, 0},
        {"1e3", false, 0},
        {"1.5", false, 0},
        {"5a", false, 0},
        {"+", false, 0},
        {"99999999999999999999", false, 0}, // beyond 64 bits
    };
    for (const tagCASE& c : cases) {
        // The output is preset to 42 so a refused text is seen to leave it untouched.
        uint64_t n = 42;
        EXPECT_EQ(ParseUnsigned(c.szText, 0, 9999, n), c.bOk) << '"' << c.szText << '"';
        EXPECT_EQ(n, c.bOk ? static_cast<uint64_t>(c.nValue) : 42u) << '"' << c.szText << '"';
    }
    uint64_t n = 0;
    // Zero is refused here only because the range starts at 1.
    EXPECT_FALSE(ParseUnsigned("0", 1, 2047, n)) << "below the range";
    // UINT64_MAX itself is accepted, while the next value, ending in 616, does not fit in 64 bits
    // and is refused.
    EXPECT_TRUE(ParseUnsigned("18446744073709551615", 0, UINT64_MAX, n));
    EXPECT_EQ(n, UINT64_MAX);
    EXPECT_FALSE(ParseUnsigned("18446744073709551616", 0, UINT64_MAX, n));
    // These 21 characters have the value 1 but are refused: the digit count is limited to 20
    // however many of them are leading zeros.
    EXPECT_FALSE(ParseUnsigned("000000000000000000001", 0, UINT64_MAX, n)) << "more than 20 digits";
}

TEST(CmdlineNumber, SignedTakesOneSignAtTheMost) {
    // These cases run against the range -100..100. ±100 are accepted and ±101 refused, and only a
    // single + or - directly before the digits is allowed.
    const tagCASE cases[] = {
        {"5", true, 5},     {"+5", true, 5},   {"-5", true, -5},     {"-0", true, 0},
        {"+0", true, 0},    {"+-5", false, 0}, {"-+5", false, 0},    {"--5", false, 0},
        {"++5", false, 0},  {"-", false, 0},   {"+", false, 0},      {"", false, 0},
        {" 5", false, 0},   {"- 5", false, 0}, {"5-", false, 0},     {"0x10", false, 0},
        {"100", true, 100}, {"101", false, 0}, {"-100", true, -100}, {"-101", false, 0},
    };
    for (const tagCASE& c : cases) {
        int64_t n = 42;
        EXPECT_EQ(ParseSigned(c.szText, -100, 100, n), c.bOk) << '"' << c.szText << '"';
        EXPECT_EQ(n, c.bOk ? c.nValue : 42) << '"' << c.szText << '"';
    }
    int64_t n = 0;
    // INT64_MIN is accepted even though its size is one more than INT64_MAX, so the same digits
    // without the sign are refused.
    EXPECT_TRUE(ParseSigned("-9223372036854775808", INT64_MIN, INT64_MAX, n));
    EXPECT_EQ(n, INT64_MIN);
    EXPECT_FALSE(ParseSigned("9223372036854775808", INT64_MIN, INT64_MAX, n));
}

TEST(CmdlineNumber, FractionTakesDigitsAndOnePointOnly) {
    struct tagFRACTION {
        const char* szText;
        bool bOk;
        double dValue; // when bOk
    };
    // These cases run against the range 0.0..10.0. Digits are needed on both sides of at most one
    // point, and signs, exponents, hex, inf, nan and commas are all refused.
    const tagFRACTION cases[] = {
        {"0", true, 0.0},     {"3", true, 3.0},    {"0.25", true, 0.25},  {"10.0", true, 10.0},
        {"10.5", false, 0.0}, // above the range
        {"", false, 0.0},     {".5", false, 0.0},  {"5.", false, 0.0},    {"1.2.3", false, 0.0},
        {"+1", false, 0.0},   {"-0", false, 0.0},  {" 1", false, 0.0},    {"1e1", false, 0.0},
        {"inf", false, 0.0},  {"nan", false, 0.0}, {"0x1p1", false, 0.0}, {"1,5", false, 0.0},
    };
    for (const tagFRACTION& c : cases) {
        double d = 42.0;
        EXPECT_EQ(ParseFraction(c.szText, 0.0, 10.0, d), c.bOk) << '"' << c.szText << '"';
        // Each expected value is exactly representable as a double, so exact equality can be used.
        EXPECT_EQ(d, c.bOk ? c.dValue : 42.0) << '"' << c.szText << '"';
    }
}
