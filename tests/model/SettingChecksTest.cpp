/*
 * Tests the checks run before a setting is stored. Typed decimal text becomes a scaled integer,
 * and each setting has limits, some of them hanging on others such as the decimal point (dP) and
 * the count mode (inP). Rules between settings name the row to focus, and CheckStoredValue is
 * compared against the per-row limits table. Each check returns a tagCHECK carrying bOk, a message
 * and a focus row.
 */
#include <gtest/gtest.h>

#include "model/SettingChecks.h"

// ParseScaledDecimal multiplies by 10^scale and floors toward minus infinity: "12.345" at scale 2
// gives 1234, and "-2.25" at scale 1 gives -23, not -22. It stops at the first non-digit, so "7x8"
// gives 7. Text with no digits gives 0, and the all-nines input is capped at 10^18.
TEST(SettingChecks, ScaledDecimalIsExactAndFloors) {
    struct Case {
        const char* text;
        int scale;
        int64_t value;
    } cases[] = {
        {"0.53", 2, 53},     {"12.345", 2, 1234},
        {"-2.25", 1, -23},   {"-2.20", 1, -22},
        {"12345", 0, 12345}, {"1.50", 2, 150},
        {"0.00001", 5, 1},   {"", 2, 0},
        {"abc", 3, 0},       {"-", 0, 0},
        {"7x8", 0, 7},       {".5", 1, 5},
        {"-0.001", 2, -1},   {"99999.9", 1, 999999},
        {"1.", 0, 1},        {"99999999999999999999", 0, 1'000'000'000'000'000LL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseScaledDecimal(c.text, c.scale), c.value) << c.text << " scale " << c.scale;
    // CountDecimals counts the digits after the point, so a bare trailing point counts 0.
    // ParseLeadingUnsigned reads leading digits and gives 0 when there are none.
    EXPECT_EQ(CountDecimals("1.50"), 2);
    EXPECT_EQ(CountDecimals("1."), 0);
    EXPECT_EQ(CountDecimals("12"), 0);
    EXPECT_EQ(ParseLeadingUnsigned("70000"), 70000u);
    EXPECT_EQ(ParseLeadingUnsigned(""), 0u);
    EXPECT_EQ(ParseLeadingUnsigned("12ab"), 12u);
}

// The setpoint range comes from dP and inP. With inP 0 and dP 0, it is 0 to 999999. With inP 2 and
// dP 3, it is -99999 to 999999 raw, shown as -99.999 to 999.999. The message names the setpoint
// number and dP.
TEST(SettingChecks, SetpointLimitsFollowDecimalPointAndMode) {
    CParametersRN52 p;
    p.v.inP = 0;
    p.v.dP = 0;
    tagCHECK r = CheckSetpoint(p, ROW_U1, -5);
    EXPECT_FALSE(r.bOk);
    EXPECT_EQ(r.strMessage,
              "Значение уставки 1 должно быть от 0 до 999999\n(при положении точки 0 и "
              "при данном режиме счета)!\nПовторите ввод.");
    p.v.inP = 2;
    p.v.dP = 3;
    r = CheckSetpoint(p, ROW_U2, -100000);
    EXPECT_FALSE(r.bOk);
    EXPECT_EQ(r.strMessage, "Значение уставки 2 должно быть от -99.999 до 999.999\n(при положении "
                            "точки 3 и при данном режиме счета)!\nПовторите ввод.");
    EXPECT_TRUE(CheckSetpoint(p, ROW_U1, -99999).bOk);
    EXPECT_FALSE(CheckSetpoint(p, ROW_U1, 1000000).bOk);
}

// Each multiplier is scaled by its own decimal count before the check. It must lie from 0.00001 up
// to, but not including, 100000: "99999.9" passes, while "100000", "0" and "0.000001" fail.
TEST(SettingChecks, MultiplierTimesAndFilters) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {{"1.50", true},    {"0.00001", true}, {"1.", true},        {"100000", false},
                 {"99999.9", true}, {"0", false},      {"0.000001", false}, {"99999", true}};
    for (const auto& c : cases) {
        const int j = CountDecimals(c.text);
        EXPECT_EQ(CheckMultiplier(ParseScaledDecimal(c.text, j), j).bOk, c.ok) << c.text;
    }
    // The other single-value checks here: an output time of 5 is refused and 15 accepted, and the
    // output time message names its output. Frequency: 0 and 70000 are refused, 50000 accepted.
    // Control time: 0 is refused, 999999 accepted. Response delay: 0 to 45 is accepted, 46
    // refused.
    EXPECT_FALSE(CheckOutputTime(ROW_T1, 5).bOk);
    EXPECT_TRUE(CheckOutputTime(ROW_T1, 15).bOk);
    EXPECT_NE(CheckOutputTime(ROW_T2, 999991).strMessage.find("Время выхода 2"), std::string::npos);
    EXPECT_FALSE(CheckFrequency(0).bOk);
    EXPECT_TRUE(CheckFrequency(50000).bOk);
    EXPECT_FALSE(CheckFrequency(70000).bOk);
    EXPECT_TRUE(CheckControlTime(999999).bOk);
    EXPECT_FALSE(CheckControlTime(0).bOk);
    EXPECT_TRUE(CheckResponseDelay(0).bOk);
    EXPECT_TRUE(CheckResponseDelay(45).bOk);
    EXPECT_FALSE(CheckResponseDelay(46).bOk);
}

// Each refused combination points nFocusRow at the setting that conflicts: count mode 2 against
// oUt 3, count mode 0 against a negative U2, output mode 3 against inP 4, and an address length of
// 0 against Addr 1000.
TEST(SettingChecks, RulesBetweenSettingsNameTheFocus) {
    CParametersRN52 p;
    p.v.oUt = 3;
    tagCHECK r = CheckCountMode(p, 2);
    EXPECT_FALSE(r.bOk);
    EXPECT_EQ(r.nFocusRow, ROW_OUT);
    p.v.oUt = 0;
    p.v.U2 = -10;
    r = CheckCountMode(p, 0);
    EXPECT_FALSE(r.bOk);
    EXPECT_EQ(r.nFocusRow, ROW_U2);
    EXPECT_TRUE(CheckCountMode(p, 3).bOk);
    p.v.inP = 4;
    r = CheckOutputMode(p, 3);
    EXPECT_EQ(r.nFocusRow, ROW_INP);
    p.v.ALen = 1;
    p.v.Addr = 1000;
    r = CheckAddressLength(p, 0);
    EXPECT_EQ(r.nFocusRow, ROW_ADDR);
    // Address 0 is refused. ALen 0 allows up to 254, while ALen 1 allows up to 2047, yet 255 is
    // refused under either.
    struct AddrCase {
        uint16_t alen;
        uint64_t addr;
        bool ok;
    } addrs[] = {{0, 255, false}, {1, 255, false},  {0, 0, false},  {0, 254, true},
                 {1, 2047, true}, {1, 2048, false}, {1, 1000, true}};
    for (const auto& c : addrs) {
        p.v.ALen = c.alen;
        EXPECT_EQ(CheckAddress(p, c.addr).bOk, c.ok) << c.alen << "/" << c.addr;
    }
}

// bPS allows the codes 0 to 8, FdP 0 to 5, and Pass up to 9999. F at 100000 is refused under the
// default FdP but 999999 passes with FdP 1. The counter row Ctr has no stored-value limits here.
TEST(SettingChecks, StoredValuesOfEveryKind) {
    CParametersRN52 p;
    struct Case {
        int row;
        int64_t value;
        bool ok;
    } cases[] = {{ROW_BPS, 8, true},     {ROW_BPS, 9, false},    {ROW_DP, 5, false},
                 {ROW_SIG, -1, false},   {ROW_FDP, 5, true},     {ROW_FDP, 6, false},
                 {ROW_F, 100000, false}, {ROW_PASS, 9999, true}, {ROW_PASS, 10000, false},
                 {ROW_ADDR, 16, true},   {ROW_CTR, 0, false}};
    for (const auto& c : cases)
        EXPECT_EQ(CheckStoredValue(p, c.row, c.value).bOk, c.ok) << c.row << "=" << c.value;
    p.v.FdP = 1;
    EXPECT_TRUE(CheckStoredValue(p, ROW_F, 999999).bOk);
}

// The check of a stored value refuses exactly what lies outside the row's limits
// once the other settings leave the row its whole range.
TEST(SettingChecks, StoredValuesFollowEachRowsLimits) {
    // Each row from bPS to Pass is set up so that no rule between settings narrows its range. inP
    // 2 opens negative setpoints, U1 and U2 are zeroed, ALen is 1, and FdP is 1. With that,
    // CheckStoredValue must agree with IsWithinLimits at min±1, max±1, the excluded value, 0, -1
    // and 10^9.
    for (int nRow = ROW_BPS; nRow <= ROW_PASS; ++nRow) {
        const tagROW_LIMITS* pLimits = GetRowLimits(nRow);
        ASSERT_NE(pLimits, nullptr) << nRow;
        CParametersRN52 p;
        p.v.inP = nRow == ROW_U1 || nRow == ROW_U2 ? 2 : 0; // both directions: negatives too
        p.v.oUt = 0;
        p.v.U1 = p.v.U2 = 0;
        p.v.ALen = 1; // 11-bit addresses
        p.v.Addr = 1;
        p.v.FdP = 1; // a multiplier with decimals
        const int64_t edges[] = {pLimits->nMin - 1,
                                 pLimits->nMin,
                                 pLimits->nMin + 1,
                                 pLimits->nMax - 1,
                                 pLimits->nMax,
                                 pLimits->nMax + 1,
                                 pLimits->nExcluded,
                                 0,
                                 -1,
                                 1'000'000'000LL};
        for (const int64_t v : edges)
            EXPECT_EQ(CheckStoredValue(p, nRow, v).bOk, IsWithinLimits(*pLimits, v))
                << p.GetRow(nRow).szName << " = " << v;
        // A list row offers the choices 0 to nMax, so ListSize is nMax + 1. Any other row gives 0.
        EXPECT_EQ(ListSize(nRow), pLimits->bList ? pLimits->nMax + 1 : 0);
    }
    // GetRowLimits returns null outside the bPS to Pass rows, for example for the counter Ctr.
    EXPECT_EQ(GetRowLimits(ROW_BPS - 1), nullptr);
    EXPECT_EQ(GetRowLimits(ROW_CTR), nullptr);
}
