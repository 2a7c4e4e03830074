/*
 * Turns the stored values of a CParametersRN52 into the texts its settings rows show. List
 * settings pick a fixed entry by value; numbered lists print the value into the entry's "( %d )";
 * fractional values are divided by ten to the power of a decimal-point position and printed with
 * that many decimals; four-byte text fields are converted from Windows-1251. GetValueTextByValue
 * first looks up the row with FindByValue and returns an empty text when it gives a negative row.
 */
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "model/Parameters.h"
#include "model/TextCodec.h"

namespace {
using List = std::initializer_list<const char*>;

// Entry `value` of the list, or the first entry for a value outside it.
std::string Pick(List list, unsigned value) {
    const char* const* p = list.begin();
    // A value past the end shows entry 0, so a bPS of 9 in the nine-entry list reads "2400 ( 0 )"
    // rather than failing.
    return value < list.size() ? p[value] : p[0];
}

// Entries carrying "( %d )": the number printed is the value, 0 outside the list.
std::string PickNumbered(List list, unsigned value) {
    // Kept in step with Pick's fallback, so an out-of-range value prints entry 0 together with the
    // number 0.
    const unsigned shown = value < list.size() ? value : 0;
    const std::string pattern = Pick(list, value);
    char buf[160];
    // The entry itself is the format; each numbered entry holds one %d, and a text longer than 159
    // bytes is cut.
    std::snprintf(buf, sizeof buf, pattern.c_str(), static_cast<int>(shown));
    return buf;
}

std::string Number(long long value) {
    return std::to_string(value);
}

std::string Scaled(double value, int position) {
    const tagDECIMAL_FORMAT fmt = GetDecimalFormat(position);
    // U1 stored as 12345 with dP 2 gives divisor 100 and precision 2, so "123.45".
    return FormatFixed(value / fmt.dDivisor, fmt.nPrecision);
}

const char* OnOff(uint8_t b) {
    return b ? "Вкл" : "Выкл";
}
} // namespace

tagDECIMAL_FORMAT GetDecimalFormat(int nPosition) {
    static constexpr tagDECIMAL_FORMAT kFormats[6] = {{"%.0f", 0, 1},     {"%.1f", 1, 10},
                                                      {"%.2f", 2, 100},   {"%.3f", 3, 1000},
                                                      {"%.4f", 4, 10000}, {"%.5f", 5, 100000}};
    // Positions outside 0..5 show whole numbers with divisor 1.
    return nPosition >= 0 && nPosition <= 5 ? kFormats[nPosition] : kFormats[0];
}

std::string FormatFixed(double dValue, int nPrecision) {
    char buf[64];
    // to_chars does not depend on the locale, so the decimal separator is always '.'.
    const auto res =
        std::to_chars(buf, buf + sizeof buf, dValue, std::chars_format::fixed, nPrecision);
    return std::string(buf, res.ptr);
}

std::string TextFieldToUtf8(const char (&field)[4]) {
    // The field holds no terminator when all four bytes are used, so the scan stops at 4.
    size_t len = 0;
    while (len < 4 && field[len] != '\0')
        ++len;
    // Trailing blank padding is dropped, so "52  " reads "52".
    while (len > 0 && field[len - 1] == ' ')
        --len;
    return Cp1251ToUtf8(std::string_view(field, len));
}

void Utf8ToTextField(const std::string& text, char (&field)[4]) {
    const std::string bytes = Utf8ToCp1251(text);
    // Zero filling leaves a shorter text NUL-padded; Windows-1251 has one byte per character, so
    // cutting at 4 bytes keeps whole characters.
    std::memset(field, 0, 4);
    std::memcpy(field, bytes.data(), std::min<size_t>(4, bytes.size()));
}

std::string CParametersRN52::GetValueText(int nRow) const {
    switch (nRow) {
    case ROW_BPS:
        return Pick({"2400 ( 0 )", "4800 ( 1 )", "9600 ( 2 )", "14400 ( 3 )", "19200 ( 4 )",
                     "28800 ( 5 )", "38400 ( 6 )", "57600 ( 7 )", "115200 ( 8 )"},
                    v.bPS);
    case ROW_LEN:
        return Pick({"7 бит ( 0 )", "8 бит ( 1 )"}, v.Len);
    case ROW_PRTY:
        return Pick({"Нет ( 0 )", "Чет ( 1 )", "Нечет ( 2 )"}, v.PrtY);
    case ROW_SBIT:
        return Pick({"1 стоповый бит ( 0 )", "2 стоповых бита ( 1 )"}, v.Sbit);
    case ROW_ALEN:
        return Pick({"8 бит ( 0 )", "11 бит ( 1 )"}, v.ALen);
    case ROW_ADDR:
        return Number(v.Addr);
    case ROW_RSDL:
        return Number(v.rSdL);
    case ROW_DP:
        // The list ends at position 4, while Scaled also accepts position 5.
        return Pick(
            {"000000 ( 0 )", "00000.0 ( 1 )", "0000.00 ( 2 )", "000.000 ( 3 )", "00.0000 ( 4 )"},
            v.dP);
    case ROW_INP:
        return PickNumbered({"Прямой счет ( %d )", "Обратный счет ( %d )", "Командный счет ( %d )",
                             "Индивидуальный счет ( %d )", "Реверсивный счет ( %d )",
                             "Квадратурный счет ( %d )"},
                            v.inP);
    case ROW_OUT:
        return PickNumbered({"ВУ вкл. после уставки ( %d )", "ВУ вкл. до уставки ( %d )",
                             "ВУ вкл. на время после уставки ( %d )",
                             "ВУ вкл. на время кратно уставке ( %d )"},
                            v.oUt);
    case ROW_SPM:
        return PickNumbered({"Продолжить счет без сброса ( %d )",
                             "Остановить счет до появления сигнала <сброс> ( %d )",
                             "Сбросить счетчик и продолжить счет ( %d )"},
                            v.SPM);
    case ROW_RST:
        return PickNumbered({"Сброс счетчика ( %d )", "Сброс счетчика и выходов ( %d )",
                             "Сброс счетчика и ожидание старта ( %d )",
                             "Сброс счетчика и ожидание стопа ( %d )"},
                            v.rSt);
    case ROW_U1:
        // U1 and U2 use the counting decimal point dP, whereas F below uses its own FdP.
        return Scaled(v.U1, v.dP);
    case ROW_U2:
        return Scaled(v.U2, v.dP);
    case ROW_T1:
        return Number(v.t1);
    case ROW_T2:
        return Number(v.t2);
    case ROW_F:
        return Scaled(v.F, v.FdP);
    case ROW_FREQ:
        return Number(v.FrEq);
    case ROW_CNTT:
        return Number(v.Cntt);
    case ROW_LOCK:
        return PickNumbered({"Блокировка отсутствует ( %d )",
                             "Заблокирован <Сброс> счетчика ( %d )",
                             "Заблокировано изменение уставок ( %d )",
                             "Заблокированы <Сброс> и изменение уставок ( %d )"},
                            v.LoCK);
    case ROW_IND2:
        return Pick({"Уставка 1 ( 0 )", "Уставка 2 ( 1 )"}, v.ind2);
    case ROW_BRHT:
        return Number(v.brHt);
    case ROW_SIG:
        return Pick({"n-P-n ( 0 )", "P-n-P ( 1 )"}, v.SiG);
    case ROW_CTR:
        return Number(v.Ctr);
    case ROW_CEU:
        return Number(v.CEU);
    case ROW_STST:
        // Any value other than 0 reads as stop.
        return v.StSt == 0 ? "Старт" : "Стоп";
    case ROW_CUR:
        // Values above 3 give an empty text.
        switch (v.Cur) {
        case 0:
            return "Режим счета (пароль не требуется)";
        case 1:
            return "Настройка с панели прибора";
        case 2:
            return "Настройка по RS-485";
        case 3:
            return "Режим счета (пароль требуется)";
        default:
            return {};
        }
    case ROW_DEV:
        return TextFieldToUtf8(v.dev);
    case ROW_VER:
        return TextFieldToUtf8(v.ver);
    case ROW_RSTI:
        return OnOff(v.rSti);
    case ROW_LOCI:
        return OnOff(v.Loci);
    case ROW_OST1:
        return OnOff(v.OSt1);
    case ROW_OST2:
        return OnOff(v.OSt2);
    case ROW_RSTC:
        return OnOff(v.rStC);
    default:
        return {}; // FdP, PASS, n.Err, APLY and anything else
    }
}

std::string CParametersRN52::GetValueTextByValue(const void* pValue) const {
    const int row = FindByValue(pValue);
    return row < 0 ? std::string() : GetValueText(row);
}
