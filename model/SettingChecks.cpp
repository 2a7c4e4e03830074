/*
 * Checks values for the counter's configuration rows 0..24 before they are stored. A limits table
 * per row serves as a choice list or a numeric range, and parsers turn entered text into scaled
 * integers. Per-row checks also read other fields of the parameter set, so that count mode, output
 * mode, setpoints, address length and address stay consistent whichever one changes. Each check
 * returns a tagCHECK: a default one accepts, and Refuse carries the message and optionally the row
 * to change first. CheckStoredValue routes a row and value to the right check.
 */
#include "model/SettingChecks.h"

#include <cstdint>
#include <cstdio>
#include <iterator>

namespace {
// Clamp for the text parsers: 10^18 leaves room in int64 for one more decimal digit during
// accumulation.
constexpr int64_t kSaturate = 1'000'000'000'000'000LL;

// nFocusRow stays -1 unless the refusal names another row the user has to change first.
tagCHECK Refuse(std::string text, int nFocusRow = -1) {
    return tagCHECK{false, std::move(text), nFocusRow};
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string Scaled(int64_t v, int nPosition) {
    const tagDECIMAL_FORMAT fmt = GetDecimalFormat(nPosition);
    return FormatFixed(static_cast<double>(v) / fmt.dDivisor, fmt.nPrecision);
}

// The pattern must take two strings and then an int, in that order; longer output is cut at 511
// characters.
std::string Format(const char* pattern, const std::string& a, const std::string& b, int d) {
    char buf[512];
    std::snprintf(buf, sizeof buf, pattern, a.c_str(), b.c_str(), d);
    return buf;
}

// A choice row: items 0..nLast, with the same text for either end.
constexpr tagROW_LIMITS List(int64_t nLast, const char* szRange) {
    return {.nMin = 0, .nMax = nLast, .bList = true, .szBelow = szRange, .szAbove = szRange};
}
constexpr tagROW_LIMITS Range(int64_t nMin, int64_t nMax, const char* szRange = nullptr) {
    return {.nMin = nMin, .nMax = nMax, .szBelow = szRange, .szAbove = szRange};
}

// Rows ROW_BPS..ROW_PASS in order.
constexpr tagROW_LIMITS kRowLimits[] = {
    List(8, "Значение должно быть в пределах 0 - 8."), // bPS
    List(1, "Значение должно быть в пределах 0 - 1."), // Len
    List(2, "Значение должно быть в пределах 0 - 2."), // PrtY
    List(1, "Значение должно быть в пределах 0 - 1."), // Sbit
    List(1, "Значение должно быть в пределах 0 - 1."), // A.Len
    {.nMin = 1,                                        // Addr; 255 is the Вирс group address
     .nMax = 2047,
     .nExcluded = 255,
     .szBelow = "Значение должно быть больше 0.",
     .szAbove = "Значение должно быть меньше 2048.",
     .szExcluded = "Значение не должно быть 255 (групповой адрес для протокола Вирс)."},
    Range(0, 45, "Значение должно быть в пределах 0 - 45."), // rS.dL
    List(4, "Значение должно быть в пределах 0 - 4."),       // dP
    List(5, "Значение должно быть в пределах 0 - 5."),       // inP
    List(3, "Значение должно быть в пределах 0 - 3."),       // oUt
    List(2, "Значение должно быть в пределах 0 - 2."),       // SPM
    List(3, "Значение должно быть в пределах 0 - 3."),       // rSt
    Range(-99999, 999999),                                   // U1: the count mode narrows it
    Range(-99999, 999999),                                   // U2
    Range(10, 999990, "Значение должно быть в пределах 10 - 999990."), // t1
    Range(10, 999990, "Значение должно быть в пределах 10 - 999990."), // t2
    {.nMin = 0,                                                        // FdP
     .nMax = 5,
     .szNote = " (положение десятичной точки множителя)", // and no space before the value
     .szBelow = "Значение должно быть в пределах 0 - 5",
     .szAbove = "Значение должно быть в пределах 0 - 5"},
    // F: its refusal names 0 as the lower end, so a 0 is left unexplained.
    {.nMin = 1, .nMax = 999999, .szAbove = "Значение должно быть в пределах 0 - 999999"},
    Range(1, 50000, "Значение должно быть в пределах 1 - 50000"),   // FrEq
    Range(1, 999999, "Значение должно быть в пределах 1 - 999999"), // Cnt.t
    List(3, "Значение должно быть в пределах 0 - 3"),               // LoCK
    List(1, "Значение должно быть в пределах 0 - 1"),               // ind2
    List(3, "Значение должно быть в пределах 0 - 3"),               // brHt
    List(1, "Значение должно быть в пределах 0 - 1"),               // SiG
    Range(0, 9999),                                                 // PASS
};
static_assert(std::size(kRowLimits) == ROW_PASS + 1);

// Not range-checked; callers pass rows between ROW_BPS and ROW_PASS.
const tagROW_LIMITS& Limits(int nRow) {
    return kRowLimits[nRow];
}

// A field's unsigned number against a row's limits.
bool Within(int nRow, uint64_t v) {
    // Values above INT64_MAX are refused before the cast, so a huge unsigned number cannot wrap
    // into range as a negative one.
    return v <= static_cast<uint64_t>(INT64_MAX) &&
           IsWithinLimits(Limits(nRow), static_cast<int64_t>(v));
}
} // namespace

const tagROW_LIMITS* GetRowLimits(int nRow) {
    return nRow >= ROW_BPS && nRow <= ROW_PASS ? &kRowLimits[nRow] : nullptr;
}

bool IsWithinLimits(const tagROW_LIMITS& limits, int64_t value) {
    return value >= limits.nMin && value <= limits.nMax && value != limits.nExcluded;
}

std::string ExplainOutsideLimits(const tagROW_LIMITS& limits, const std::string& strName,
                                 int64_t value) {
    // Below is tested first, then above, then the excluded value. A row without the matching text,
    // such as U1 or F below 1, gets an empty string.
    const char* szTail = value < limits.nMin         ? limits.szBelow
                         : value > limits.nMax       ? limits.szAbove
                         : value == limits.nExcluded ? limits.szExcluded
                                                     : nullptr;
    if (!szTail)
        return std::string();
    // szNote replaces the single space before the value, so Addr 0 reads "...Addr (0)!" followed
    // by the lower-end text, while FdP runs its note straight into "(7)".
    return "Ошибка записи параметра " + strName + (limits.szNote ? limits.szNote : " ") + "(" +
           std::to_string(value) + ")!\n" + szTail;
}

// Returns the number times 10^nScale, ignoring anything after the digits. With scale 2, "12.345"
// gives 1234 (extra digits are cut) and "-12.345" gives -1235, because a cut nonzero digit moves a
// negative result one step down. "1.5" with scale 3 is padded to 1500. Text with no digits, such
// as "", "-" or ".", gives 0.
int64_t ParseScaledDecimal(std::string_view text, int nScale) {
    size_t i = 0;
    bool bNegative = false;
    if (i < text.size() && text[i] == '-') {
        bNegative = true;
        ++i;
    }
    int64_t magnitude = 0;
    bool bDigits = false;
    bool bSaturated = false;
    // Once saturated, the magnitude stops growing, and it is set to kSaturate after parsing.
    auto push = [&](char c) {
        if (magnitude > kSaturate / 10)
            bSaturated = true;
        else
            magnitude = magnitude * 10 + (c - '0');
    };
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        push(text[i]);
        bDigits = true;
    }
    int nTaken = 0;
    bool bCutNonZero = false;
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && IsDigit(text[i]); ++i) {
            bDigits = true;
            if (nTaken < nScale) {
                push(text[i]);
                ++nTaken;
            } else if (text[i] != '0') {
                bCutNonZero = true;
            }
        }
    }
    if (!bDigits)
        return 0;
    // Pads missing decimals so the result is always in units of 10^-nScale.
    for (; nTaken < nScale; ++nTaken)
        push('0');
    if (bSaturated)
        magnitude = kSaturate;
    if (!bNegative)
        return magnitude;
    return -magnitude - (bCutNonZero ? 1 : 0);
}

// Counts every character after the first '.', digits or not: "1.50" gives 2, "1." and "5" give 0.
int CountDecimals(std::string_view text) {
    const size_t point = text.find('.');
    return point == std::string_view::npos ? 0 : static_cast<int>(text.size() - point - 1);
}

// Reads digits until the first non-digit, so "-5" and "" give 0; anything at or past 10^18 returns
// kSaturate.
uint64_t ParseLeadingUnsigned(std::string_view text) {
    uint64_t v = 0;
    for (size_t i = 0; i < text.size() && IsDigit(text[i]); ++i) {
        v = v * 10 + static_cast<uint64_t>(text[i] - '0');
        if (v >= static_cast<uint64_t>(kSaturate))
            return static_cast<uint64_t>(kSaturate);
    }
    return v;
}

tagCHECK CheckSetpoint(const CParametersRN52& p, int nRow, int64_t v) {
    // ROW_U2 uses its own limits; every other row uses those of U1.
    const tagROW_LIMITS& limits = Limits(nRow == ROW_U2 ? ROW_U2 : ROW_U1);
    // Counting one way only takes no negative setpoints.
    const int64_t lower = p.v.inP <= 1 ? 0 : limits.nMin;
    if (v >= lower && v <= limits.nMax)
        return {};
    const char* pattern =
        nRow == ROW_U2
            ? "Значение уставки 2 должно быть от %s до %s\n(при положении точки %d и при данном "
              "режиме счета)!\nПовторите ввод."
            : "Значение уставки 1 должно быть от %s до %s\n(при положении точки %d и при данном "
              "режиме счета)!\nПовторите ввод.";
    // Both ends are shown scaled by the stored decimal-point position dP, which is also printed.
    return Refuse(Format(pattern, Scaled(lower, p.v.dP), Scaled(limits.nMax, p.v.dP), p.v.dP));
}

tagCHECK CheckMultiplier(int64_t v, int nDecimals) {
    const tagROW_LIMITS& limits = Limits(ROW_F);
    // A whole-number multiplier has its own upper bound; with decimals the row's 999999 applies,
    // and the decimal count must itself be a valid FdP of 0..5.
    const int64_t upper = nDecimals == 0 ? kLastWholeMultiplier : limits.nMax;
    if (IsWithinLimits(Limits(ROW_FDP), nDecimals) && v >= limits.nMin && v <= upper)
        return {};
    return Refuse("Значение умножителя должно быть от 0.00001 до 99999!\nПовторите ввод.");
}

tagCHECK CheckOutputTime(int nRow, uint64_t v) {
    if (Within(nRow == ROW_T2 ? ROW_T2 : ROW_T1, v))
        return {};
    return Refuse(
        nRow == ROW_T2
            ? "Время выхода 2\nдолжно быть в пределах от 10 до 999990 мс!\nПовторите ввод."
            : "Время выхода 1\nдолжно быть в пределах от 10 до 999990 мс!\nПовторите ввод.");
}

// Count modes 2 and up clash with output mode 3. Modes 0 and 1 need both setpoints at 0 or above,
// and the focus goes to U1 when U1 is negative, otherwise to U2.
tagCHECK CheckCountMode(const CParametersRN52& p, unsigned n) {
    if (n >= 2 && p.v.oUt == 3)
        return Refuse("Для двунаправленного режима счета нельзя устанавливать\nрежим включения ВУ "
                      "при значениях кратных уставке!\nИзмените сначала режим работы ВУ.",
                      ROW_OUT);
    if (n <= 1 && (p.v.U1 < 0 || p.v.U2 < 0)) {
        const int focus = p.v.U1 < 0 ? ROW_U1 : ROW_U2;
        return Refuse(n == 0 ? "Уставки при прямом счете должны быть больше либо равны 0!\n"
                               "Измените уставки перед выбором режима прямого счета."
                             : "Уставки при обратном счете должны быть больше либо равны 0!\n"
                               "Измените уставки перед выбором режима обратного счета.",
                      focus);
    }
    return {};
}

// The counterpart of CheckCountMode, so the pair is refused whichever of the two fields is changed
// second.
tagCHECK CheckOutputMode(const CParametersRN52& p, unsigned n) {
    if (n == 3 && p.v.inP >= 2)
        return Refuse("Для режима включения ВУ при значениях кратных уставке\nрежим счета должен "
                      "быть однонаправленным (прямой или обратный счет)!\nИзмените сначала режим "
                      "ввода.",
                      ROW_INP);
    return {};
}

tagCHECK CheckFrequency(uint64_t v) {
    if (Within(ROW_FREQ, v))
        return {};
    return Refuse("Значение макс. частоты входного сигнала\nдолжно быть в пределах от 1 до "
                  "50000!\nПовторите ввод.");
}

tagCHECK CheckControlTime(uint64_t v) {
    if (Within(ROW_CNTT, v))
        return {};
    return Refuse("Значение минимальной длины управляющих сигналов\nдолжно быть в пределах от 1 "
                  "до 999999!\nПовторите ввод.");
}

// Switching to 8-bit addresses while Addr is above 255 is refused, and the user is pointed to Addr
// first.
tagCHECK CheckAddressLength(const CParametersRN52& p, unsigned n) {
    if (n == 0 && p.v.Addr > 255)
        return Refuse("Для 8-битной длины адреса,\nзначение базового адреса устройства должно "
                      "быть не более 255!\nИзмените сначала базовый адрес.",
                      ROW_ADDR);
    return {};
}

// With 11-bit addresses the table's 1..2047 range, minus 255, applies. With 8-bit addresses the
// lower end is the same and the upper end is kLastShortAddress.
tagCHECK CheckAddress(const CParametersRN52& p, uint64_t v) {
    if (p.v.ALen != 0) {
        if (Within(ROW_ADDR, v))
            return {};
        return Refuse("Базовый адрес прибора\nдолжен быть в пределах от 1 до 2047 (кроме "
                      "255)!\nПовторите ввод.");
    }
    if (v >= static_cast<uint64_t>(Limits(ROW_ADDR).nMin) && v <= uint64_t{kLastShortAddress})
        return {};
    return Refuse("Базовый адрес прибора\nдолжен быть в пределах от 1 до 254!\nПовторите ввод.");
}

tagCHECK CheckResponseDelay(uint64_t v) {
    if (Within(ROW_RSDL, v))
        return {};
    return Refuse("Задержка ответа прибора\nдолжна быть в пределах от 0 до 45!\nПовторите ввод.");
}

// Item count of a choice row (bPS gives 9); 0 for number rows and for rows outside 0..24.
int ListSize(int nRow) {
    const tagROW_LIMITS* pLimits = GetRowLimits(nRow);
    return pLimits && pLimits->bList ? static_cast<int>(pLimits->nMax) + 1 : 0;
}

// Choice rows are bounded by their item count, and inP, oUt and A.Len then get their cross-field
// checks. Number rows receive a negative value as UINT64_MAX, so the unsigned checks refuse it: t1
// = -1 becomes UINT64_MAX and fails Within. U1, U2, FdP, F and PASS take the signed value, and F
// is checked against the stored FdP.
tagCHECK CheckStoredValue(const CParametersRN52& p, int nRow, int64_t value) {
    if (nRow < 0 || nRow > ROW_PASS)
        return Refuse("Параметр не является настройкой счетчика.");
    const int nItems = ListSize(nRow);
    if (nItems > 0) {
        if (value < 0 || value >= nItems) {
            char buf[200];
            std::snprintf(buf, sizeof buf, "Значение %s должно быть от 0 до %d!",
                          p.GetRow(nRow).szName, nItems - 1);
            return Refuse(buf);
        }
        const auto n = static_cast<unsigned>(value);
        switch (nRow) {
        case ROW_INP:
            return CheckCountMode(p, n);
        case ROW_OUT:
            return CheckOutputMode(p, n);
        case ROW_ALEN:
            return CheckAddressLength(p, n);
        default:
            return {};
        }
    }
    const uint64_t u = value < 0 ? UINT64_MAX : static_cast<uint64_t>(value);
    switch (nRow) {
    case ROW_ADDR:
        return CheckAddress(p, u);
    case ROW_RSDL:
        return CheckResponseDelay(u);
    case ROW_U1:
    case ROW_U2:
        return CheckSetpoint(p, nRow, value);
    case ROW_T1:
    case ROW_T2:
        return CheckOutputTime(nRow, u);
    case ROW_FDP:
        if (IsWithinLimits(Limits(ROW_FDP), value))
            return {};
        return Refuse("Значение FdP должно быть от 0 до 5!");
    case ROW_F:
        return CheckMultiplier(value, p.v.FdP);
    case ROW_FREQ:
        return CheckFrequency(u);
    case ROW_CNTT:
        return CheckControlTime(u);
    case ROW_PASS:
        if (IsWithinLimits(Limits(ROW_PASS), value))
            return {};
        return Refuse("Пароль должен быть числом от 0 до 9999!");
    default:
        return {};
    }
}
