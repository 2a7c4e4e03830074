/*
 * Checks how CParametersRN52 turns stored values into display text: what each row shows after
 * construction, what it shows at value limits and for out-of-range choices, and the printf format
 * and divisor that GetDecimalFormat returns for each decimal-point position. GetValueText takes a
 * row constant, while GetValueTextByValue takes a pointer into the value block.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "model/Parameters.h"

TEST(ValueText, Defaults) {
    CParametersRN52 p;
    struct Case {
        int row;
        const char* text;
    } cases[] = {
        {ROW_BPS, "9600 ( 2 )"}, {ROW_LEN, "8 бит ( 1 )"},
        {ROW_ADDR, "16"},        {ROW_OUT, "ВУ вкл. на время после уставки ( 2 )"},
        {ROW_U1, "999999"},      {ROW_F, "1"},
        {ROW_FREQ, "50000"},     {ROW_BRHT, "3"},
        {ROW_STST, "Старт"},     {ROW_CUR, "Режим счета (пароль не требуется)"},
        {ROW_RSTI, "Выкл"},      {ROW_FDP, ""},
        {ROW_PASS, ""},          {ROW_NERR, ""},
        {ROW_APLY, ""},          {99, ""},
    };
    // Streaming the row into the assertion names the failing case; the action rows and row 99 all
    // expect empty text.
    for (const auto& c : cases)
        EXPECT_EQ(p.GetValueText(c.row), c.text) << c.row;
}

TEST(ValueText, Edges) {
    CParametersRN52 p;
    // dP changes the ROW_DP text and the U1 scaling together: the default 999999 divided by
    // 100000, with five decimals, reads 9.99999.
    p.v.dP = 5;
    EXPECT_EQ(p.GetValueText(ROW_DP), "000000 ( 0 )");
    EXPECT_EQ(p.GetValueText(ROW_U1), "9.99999");
    p.v.dP = 3;
    EXPECT_EQ(p.GetValueText(ROW_U1), "999.999");
    p.v.dP = 2;
    p.v.U1 = -1500;
    EXPECT_EQ(p.GetValueText(ROW_U1), "-15.00");
    // The largest 32-bit unsigned value must print in full, without turning negative.
    p.v.F = 4294967295u;
    EXPECT_EQ(p.GetValueText(ROW_F), "4294967295");
    // An out-of-range inP falls back to the first choice with index 0, while StSt 7 and OSt2 200
    // still map to Стоп and Вкл, and Cur 9 gives empty text.
    p.v.inP = 9;
    EXPECT_EQ(p.GetValueText(ROW_INP), "Прямой счет ( 0 )");
    p.v.inP = 5;
    EXPECT_EQ(p.GetValueText(ROW_INP), "Квадратурный счет ( 5 )");
    p.v.StSt = 7;
    EXPECT_EQ(p.GetValueText(ROW_STST), "Стоп");
    p.v.Cur = 9;
    EXPECT_EQ(p.GetValueText(ROW_CUR), "");
    std::memcpy(p.v.dev, "RN52", 4);
    EXPECT_EQ(p.GetValueText(ROW_DEV), "RN52");
    // The trailing blank in the four-byte field is trimmed from the text.
    std::memcpy(p.v.ver, "1.2 ", 4);
    EXPECT_EQ(p.GetValueText(ROW_VER), "1.2");
    p.v.OSt2 = 200;
    EXPECT_EQ(p.GetValueText(ROW_OST2), "Вкл");
    // A pointer outside the value block yields empty text; a pointer to a field gives the same
    // text as that field's row.
    int outside = 0;
    EXPECT_EQ(p.GetValueTextByValue(&outside), "");
    EXPECT_EQ(p.GetValueTextByValue(&p.v.OSt2), "Вкл");
}

TEST(ValueText, DecimalFormats) {
    const char* formats[] = {"%.0f", "%.1f", "%.2f", "%.3f", "%.4f", "%.5f", "%.0f", "%.0f"};
    const double divisors[] = {1, 10, 100, 1000, 10000, 100000, 1, 1};
    const int positions[] = {0, 1, 2, 3, 4, 5, 6, -1};
    // Positions 0 to 5 give that many decimals with divisor 10^n; 6 and -1 fall back to no
    // decimals and divisor 1.
    for (int i = 0; i < 8; ++i) {
        EXPECT_STREQ(GetDecimalFormat(positions[i]).szFormat, formats[i]);
        EXPECT_EQ(GetDecimalFormat(positions[i]).dDivisor, divisors[i]);
    }
}
