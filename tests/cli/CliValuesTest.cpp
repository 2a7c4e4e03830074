// Values as rn52ctl prints and takes them: signedness by kind, field limits,
// tab-separated lines, JSON, the terminal form of a log line.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "cli/CliValues.h"
#include "device/DeviceOps.h"
#include "model/TextCodec.h"

// Reading depends on the field's kind: signed four-byte fields give negatives, F gives values
// above INT32_MAX, and both ROW_APLY and row -1 read as 0.
TEST(CliValues, NumbersAreSignedOrUnsignedByTheirKind) {
    CParametersRN52 p;
    p.v.U1 = -1500;
    p.v.F = 4294967295u;
    p.v.FrEq = 65535;
    p.v.Cntt = INT32_MIN;
    p.v.OSt1 = 255;
    EXPECT_EQ(GetStoredValue(p, ROW_U1), -1500);
    EXPECT_EQ(GetStoredValue(p, ROW_F), 4294967295LL) << "F is the one unsigned four-byte value";
    EXPECT_EQ(GetStoredValue(p, ROW_FREQ), 65535);
    EXPECT_EQ(GetStoredValue(p, ROW_CNTT), INT32_MIN);
    EXPECT_EQ(GetStoredValue(p, ROW_OST1), 255);
    EXPECT_EQ(GetStoredValue(p, ROW_APLY), 0);
    EXPECT_EQ(GetStoredValue(p, -1), 0);
}

TEST(CliValues, StoringRefusesWhatTheFieldCannotHold) {
    struct tagCASE {
        int nRow;
        int64_t nValue;
        bool bFits;
    };
    // Cases sit on each field's edge. bPS takes 65535 but not 65536 or -1. U1 takes both INT32
    // limits but not 2^31. F takes 2^32-1 but not 2^32 or -1. rSTC takes 1 but not 256. dev and
    // Aply refuse any value.
    const tagCASE cases[] = {
        {ROW_BPS, 65535, true},      {ROW_BPS, 65536, false},      {ROW_BPS, -1, false},
        {ROW_U1, INT32_MIN, true},   {ROW_U1, INT32_MAX, true},    {ROW_U1, 2147483648LL, false},
        {ROW_F, 4294967295LL, true}, {ROW_F, 4294967296LL, false}, {ROW_F, -1, false},
        {ROW_RSTC, 1, true},         {ROW_RSTC, 256, false},       {ROW_DEV, 1, false},
        {ROW_APLY, 0, false},
    };
    for (const tagCASE& c : cases) {
        CParametersRN52 p;
        const tagVALUES_RN52 before = p.v;
        EXPECT_EQ(SetStoredValue(p, c.nRow, c.nValue), c.bFits) << c.nRow << " " << c.nValue;
        // On refusal the whole value block is compared bytewise with the copy taken before, so a
        // stray write to any neighbouring field would also fail.
        if (c.bFits)
            EXPECT_EQ(GetStoredValue(p, c.nRow), c.nValue);
        else
            EXPECT_EQ(std::memcmp(&before, &p.v, sizeof before), 0) << "nothing stored";
    }
}

TEST(CliValues, SettingsLinesAndJson) {
    // With dP = 2, U1 = -1500 is shown as -15.00. The quote put into ver checks escaping in the
    // JSON form.
    CParametersRN52 p;
    p.v.dP = 2;
    p.v.U1 = -1500;
    Utf8ToTextField("1.0\"", p.v.ver);
    // Each line is name, tab, value, tab, text. FdP has an empty text, so its line ends in the
    // tab. dev, a text field, shows its text in both columns.
    EXPECT_EQ(FormatSettings(p, {ROW_BPS, ROW_U1, ROW_FDP, ROW_DEV}, false),
              "bPS\t2\t9600 ( 2 )\nU1\t-1500\t-15.00\nFdP\t0\t\ndev\tнет\tнет\n");
    // In JSON a text field's value is the string itself, with its quote escaped, while numeric
    // fields keep a bare number; an empty list gives an empty object.
    EXPECT_EQ(FormatSettings(p, {ROW_U1, ROW_VER}, true),
              "{\"U1\": {\"value\": -1500, \"text\": \"-15.00\"}, "
              "\"ver\": {\"value\": \"1.0\\\"\", \"text\": \"1.0\\\"\"}}\n");
    EXPECT_EQ(FormatSettings(p, {}, true), "{}\n");
    // A device's text reaches the terminal without its control characters
    // (JSON carries them escaped).
    Utf8ToTextField("\a\x1b[2", p.v.ver);
    // Bell and escape each become '?' in the terminal form, while the printable "[2" passes.
    EXPECT_EQ(FormatSettings(p, {ROW_VER}, false), "ver\t??[2\t??[2\n");
    EXPECT_EQ(TextOrNumber(p, ROW_FDP), "0") << "an empty text gives way to the number";
    EXPECT_EQ(TextOrNumber(p, ROW_U1), "-15.00");
}

TEST(CliValues, JsonStringEscapesWhatJsonRequires) {
    EXPECT_EQ(JsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(JsonString("x\ny\tz\r"), "\"x\\ny\\tz\\r\"");
    EXPECT_EQ(JsonString(std::string("\x01\x1f", 2)), "\"\\u0001\\u001f\"");
    EXPECT_EQ(JsonString("Счет"), "\"Счет\"") << "UTF-8 passes as it is";
}

// The layout every JSON line of rn52ctl has; bytes from a port or a counter
// that are no UTF-8 must not end the program.
TEST(CliValues, JsonTextKeepsOneLayoutAndNeverThrows) {
    // One layout throughout: ", " between items, ": " after keys, members in insertion order, and
    // 64-bit extremes printed in full.
    EXPECT_EQ(JsonText(nlohmann::ordered_json::array()), "[]");
    EXPECT_EQ(JsonText(std::vector<std::string>{"/dev/ttyS0", "/dev/ttyUSB0"}),
              "[\"/dev/ttyS0\", \"/dev/ttyUSB0\"]");
    EXPECT_EQ(
        JsonText({{"z", INT64_MIN},
                  {"a", {{"b", 4294967295LL}, {"c", nlohmann::ordered_json::array({1, 2})}}}}),
        "{\"z\": -9223372036854775808, \"a\": {\"b\": 4294967295, \"c\": [1, 2]}}")
        << "members in the order given";
    EXPECT_EQ(JsonString("A\xff"), "\"A\xef\xbf\xbd\"") << "replaced by U+FFFD";
    EXPECT_EQ(JsonString("\xd0"), "\"\xef\xbf\xbd\"") << "a sequence cut short";
}

TEST(CliValues, IndicatorsInTableOrder) {
    CParametersRN52 p;
    p.v.dP = 2;
    p.v.CEU = 125;
    p.v.Ctr = -3;
    p.v.StSt = 7;
    p.v.Cur = 4;
    p.v.OSt2 = 1;
    // The texts are computed from the values first and handed in alongside the parameters.
    const tagOPERATING_TEXTS t = CDeviceOps::ComputeOperatingTexts(p.v);
    // Rows come in table order, not assignment order. CEU 125 with dP 2 shows as 1.25, while Ctr
    // -3 stays -3.
    EXPECT_EQ(FormatIndicators(p, t, false),
              "Ctr\t-3\nCEU\t1.25\nStSt\tСтоп\nCur\tНеопределенное состояние\nrSti\tВыкл\n"
              "Loci\tВыкл\nOSt1\tВыкл\nOSt2\tВкл\n");
    const std::string json = FormatIndicators(p, t, true);
    // rfind at position 0 checks only the prefix; the find below checks that OSt2 closes both the
    // object and the line.
    EXPECT_EQ(json.rfind("{\"Ctr\": {\"value\": -3, \"text\": \"-3\"}, \"CEU\": {\"value\": 125, "
                         "\"text\": \"1.25\"}, ",
                         0),
              0u)
        << json;
    EXPECT_NE(json.find("\"OSt2\": {\"value\": 1, \"text\": \"Вкл\"}}\n"), std::string::npos)
        << json;
}

TEST(CliValues, LogLineOnTheTerminalIsUtf8WithoutTheCarriageReturn) {
    // tm_year counts years since 1900 and tm_mon counts from zero; the expected line prints them
    // as two-digit fields.
    std::tm when{};
    when.tm_year = 124;
    when.tm_mon = 0;
    when.tm_mday = 2;
    when.tm_hour = 3;
    when.tm_min = 4;
    when.tm_sec = 5;
    CParametersRN52 p;
    const std::string strLog =
        CDeviceOps::BuildLogLine(when, CDeviceOps::ComputeOperatingTexts(p.v));
    const std::string strLine = LogLineForTerminal(strLog);
    EXPECT_EQ(strLine,
              "02.01.24 03:04:05; Счетчик = 0; Импульсы = 0; <Сброс> = Выкл; <Блокировка> = Выкл; "
              "ВУ1 = Выкл; ВУ2 = Выкл; Режим = Счет; Старт/стоп = Старт \n");
    // The stored log line is CP1251 ending in CR LF. Converting the terminal form back without its
    // LF and adding CR LF must reproduce it byte for byte.
    EXPECT_EQ(Utf8ToCp1251(strLine.substr(0, strLine.size() - 1)) + "\r\n", strLog);
}
