// The line settings and the codes the port settings, LastCfg.dat and the
// counter's "bPS", "Len", "PrtY" and "Sbit" keep them in.
#include <gtest/gtest.h>

#include "model/LineSettings.h"
#include "model/Parameters.h"
#include "model/PortSettings.h"

namespace {

// Formats a line with LineText, so a failure shows it as, for example, "9600 8N1" rather than as
// raw fields.
std::string Show(const tagLINE_SETTINGS& s) {
    return LineText(s);
}

} // namespace

// Each case pairs the four codes (baud index, data bits, parity, stop bits) with the line they
// decode to. A brace-initialised line leaves its later fields at their defaults: {9600} is 9600
// 8N1. An out-of-range field falls back to its own usual setting while the other fields still
// decode, so {2, 1, 3, 0} gives 9600 8N1. bValid is false whenever any one field is out of range.
TEST(LineSettings, EveryCodeGivesItsLineAndOutOfRangeCodesTheUsualOne) {
    const struct {
        tagLINE_CODES codes;
        tagLINE_SETTINGS line;
        bool bValid;
    } cases[] = {
        {{2, 1, 0, 0}, {9600, 8, EParity::None, EStopBits::One}, true},
        {{0, 1, 0, 0}, {2400}, true},
        {{1, 1, 0, 0}, {4800}, true},
        {{3, 1, 0, 0}, {14400}, true},
        {{4, 1, 0, 0}, {19200}, true},
        {{5, 1, 0, 0}, {28800}, true},
        {{6, 1, 0, 0}, {38400}, true},
        {{7, 1, 0, 0}, {57600}, true},
        {{8, 1, 0, 0}, {115200}, true},
        {{2, 0, 0, 0}, {9600, 7}, true},
        {{2, 1, 1, 0}, {9600, 8, EParity::Even}, true},
        {{2, 1, 2, 0}, {9600, 8, EParity::Odd}, true},
        {{2, 1, 0, 1}, {9600, 8, EParity::None, EStopBits::Two}, true},
        {{4, 0, 2, 1}, {19200, 7, EParity::Odd, EStopBits::Two}, true},
        // Out of range: that field's usual setting.
        {{9, 1, 0, 0}, {9600}, false},
        {{0xFFFF, 1, 0, 0}, {9600}, false},
        {{2, 2, 0, 0}, {9600, 8}, false},
        {{2, 1, 3, 0}, {9600, 8, EParity::None}, false},
        {{2, 1, 0xFFFF, 0}, {9600, 8, EParity::None}, false},
        {{2, 1, 0, 2}, {9600, 8, EParity::None, EStopBits::One}, false},
    };
    // For each case: decode the codes, check them for validity, then round-trip them through a
    // PortSettings. GetLineCodes must return the raw codes even when they are out of range, such
    // as 0xFFFF, while GetLine decodes them with the same fallbacks.
    for (const auto& c : cases) {
        const tagLINE_CODES& k = c.codes;
        // The trace reads like "9/1/0/0", in the same order as the code fields.
        SCOPED_TRACE(std::to_string(k.wBaudIndex) + "/" + std::to_string(k.wDataBits) + "/" +
                     std::to_string(k.wParity) + "/" + std::to_string(k.wStopBits));
        EXPECT_EQ(LineFromCodes(k), c.line) << Show(LineFromCodes(k)) << " for " << Show(c.line);
        EXPECT_EQ(IsValidLineCodes(k), c.bValid);
        // A record with these codes names the same line.
        PortSettings ps;
        SetLineCodes(ps, k);
        EXPECT_EQ(GetLineCodes(ps), k);
        EXPECT_EQ(GetLine(ps), c.line);
    }
}

// Walks every valid code combination, 9 bauds × 2 data widths × 3 parities × 2 stop settings =
// 108. Each must survive codes → line → codes, and SetLine must store it.
TEST(LineSettings, EveryLineWithCodesGoesToThemAndBack) {
    size_t nLines = 0;
    for (uint16_t b = 0; b < 9; ++b)
        for (uint16_t d = 0; d < 2; ++d)
            for (uint16_t p = 0; p < 3; ++p)
                for (uint16_t s = 0; s < 2; ++s) {
                    const tagLINE_CODES codes{b, d, p, s};
                    const tagLINE_SETTINGS line = LineFromCodes(codes);
                    const auto back = CodesFromLine(line);
                    ASSERT_TRUE(back) << Show(line);
                    EXPECT_EQ(*back, codes) << Show(line);
                    // The port and address are given non-default values, so a SetLine that wrote
                    // more than the line codes would show up in the checks below.
                    PortSettings ps;
                    ps.strPort = "/dev/ttyUSB3";
                    ps.wAddress = 200;
                    ASSERT_TRUE(SetLine(ps, line));
                    EXPECT_EQ(GetLineCodes(ps), codes);
                    EXPECT_EQ(ps.strPort, "/dev/ttyUSB3");
                    EXPECT_EQ(ps.wAddress, 200);
                    ++nLines;
                }
    EXPECT_EQ(nLines, 108u);
}

// A line with no codes must be refused as a whole: CodesFromLine returns an empty result, SetLine
// returns false, and the stored codes are left untouched.
TEST(LineSettings, LinesWithoutCodesLeaveTheRecordAlone) {
    const tagLINE_SETTINGS cases[] = {
        {250000}, // not in the baud table
        {0},
        {9600, 6},
        {9600, 9},
    };
    for (const auto& line : cases) {
        SCOPED_TRACE(Show(line));
        EXPECT_FALSE(CodesFromLine(line));
        PortSettings ps;
        // The seeded codes differ in every field from the usual line, so even a partial write by
        // SetLine would change them.
        SetLineCodes(ps, {8, 0, 2, 1});
        EXPECT_FALSE(SetLine(ps, line));
        EXPECT_EQ(GetLineCodes(ps), (tagLINE_CODES{8, 0, 2, 1}));
    }
}

// CounterLineCodes copies bPS, Len, PrtY and Sbit into baud, data, parity and stop codes in that
// order, with no range check.
TEST(LineSettings, TheCounterRowsAreReadAsTheyAre) {
    tagVALUES_RN52 v{};
    v.bPS = 4;
    v.Len = 0;
    v.PrtY = 2;
    v.Sbit = 1;
    EXPECT_EQ(CounterLineCodes(v), (tagLINE_CODES{4, 0, 2, 1}));
    v.PrtY = 7; // unchecked here: IsValidLineCodes says whether the counter can have it
    EXPECT_EQ(CounterLineCodes(v).wParity, 7);
}

// LineText prints the baud, the data bits, the parity letter N, E or O, and the stop bit count.
TEST(LineSettings, TextsAndValidity) {
    EXPECT_EQ(LineText({9600}), "9600 8N1");
    EXPECT_EQ(LineText({19200, 7, EParity::Even, EStopBits::Two}), "19200 7E2");
    EXPECT_EQ(LineText({115200, 8, EParity::Odd}), "115200 8O1");
    EXPECT_STREQ(ParityName(EParity::None), "none");
    EXPECT_STREQ(ParityName(EParity::Even), "even");
    EXPECT_STREQ(ParityName(EParity::Odd), "odd");

    // IsValidLine accepts a baud such as 250000 that has no code. It refuses a zero baud, 6 or 9
    // data bits, and parity or stop values outside their enums.
    EXPECT_TRUE(IsValidLine({250000, 7, EParity::Odd, EStopBits::Two}));
    for (const tagLINE_SETTINGS& bad :
         {tagLINE_SETTINGS{0, 8}, tagLINE_SETTINGS{9600, 6}, tagLINE_SETTINGS{9600, 9},
          tagLINE_SETTINGS{9600, 8, static_cast<EParity>(3)},
          tagLINE_SETTINGS{9600, 8, EParity::None, static_cast<EStopBits>(2)}})
        EXPECT_FALSE(IsValidLine(bad)) << Show(bad);
}
