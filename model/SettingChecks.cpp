#include "model/SettingChecks.h"

#include <cstdint>
#include <cstdio>

namespace {
constexpr int64_t kSaturate = 1'000'000'000'000'000LL;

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

std::string Format(const char* pattern, const std::string& a, const std::string& b, int d) {
    char buf[512];
    std::snprintf(buf, sizeof buf, pattern, a.c_str(), b.c_str(), d);
    return buf;
}
} // namespace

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
    for (; nTaken < nScale; ++nTaken)
        push('0');
    if (bSaturated)
        magnitude = kSaturate;
    if (!bNegative)
        return magnitude;
    return -magnitude - (bCutNonZero ? 1 : 0);
}

int CountDecimals(std::string_view text) {
    const size_t point = text.find('.');
    return point == std::string_view::npos ? 0 : static_cast<int>(text.size() - point - 1);
}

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
    const int64_t lower = p.v.inP <= 1 ? 0 : -99999;
    if (v >= lower && v <= 999999)
        return {};
    const char* pattern =
        nRow == ROW_U2
            ? "Значение уставки 2 должно быть от %s до %s\n(при положении точки %d и при данном "
              "режиме счета)!\nПовторите ввод."
            : "Значение уставки 1 должно быть от %s до %s\n(при положении точки %d и при данном "
              "режиме счета)!\nПовторите ввод.";
    return Refuse(Format(pattern, Scaled(lower, p.v.dP), Scaled(999999, p.v.dP), p.v.dP));
}

tagCHECK CheckMultiplier(int64_t v, int nDecimals) {
    const int64_t upper = nDecimals == 0 ? 99999 : 999999;
    if (nDecimals >= 0 && nDecimals <= 5 && v >= 1 && v <= upper)
        return {};
    return Refuse("Значение умножителя должно быть от 0.00001 до 99999!\nПовторите ввод.");
}

tagCHECK CheckOutputTime(int nRow, uint64_t v) {
    if (v >= 10 && v <= 999990)
        return {};
    return Refuse(
        nRow == ROW_T2
            ? "Время выхода 2\nдолжно быть в пределах от 10 до 999990 мс!\nПовторите ввод."
            : "Время выхода 1\nдолжно быть в пределах от 10 до 999990 мс!\nПовторите ввод.");
}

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

tagCHECK CheckOutputMode(const CParametersRN52& p, unsigned n) {
    if (n == 3 && p.v.inP >= 2)
        return Refuse("Для режима включения ВУ при значениях кратных уставке\nрежим счета должен "
                      "быть однонаправленным (прямой или обратный счет)!\nИзмените сначала режим "
                      "ввода.",
                      ROW_INP);
    return {};
}

tagCHECK CheckFrequency(uint64_t v) {
    if (v >= 1 && v <= 50000)
        return {};
    return Refuse("Значение макс. частоты входного сигнала\nдолжно быть в пределах от 1 до "
                  "50000!\nПовторите ввод.");
}

tagCHECK CheckControlTime(uint64_t v) {
    if (v >= 1 && v <= 999999)
        return {};
    return Refuse("Значение минимальной длины управляющих сигналов\nдолжно быть в пределах от 1 "
                  "до 999999!\nПовторите ввод.");
}

tagCHECK CheckAddressLength(const CParametersRN52& p, unsigned n) {
    if (n == 0 && p.v.Addr > 255)
        return Refuse("Для 8-битной длины адреса,\nзначение базового адреса устройства должно "
                      "быть не более 255!\nИзмените сначала базовый адрес.",
                      ROW_ADDR);
    return {};
}

tagCHECK CheckAddress(const CParametersRN52& p, uint64_t v) {
    if (p.v.ALen != 0) {
        if (v >= 1 && v <= 2047 && v != 255)
            return {};
        return Refuse("Базовый адрес прибора\nдолжен быть в пределах от 1 до 2047 (кроме "
                      "255)!\nПовторите ввод.");
    }
    if (v >= 1 && v <= 254)
        return {};
    return Refuse("Базовый адрес прибора\nдолжен быть в пределах от 1 до 254!\nПовторите ввод.");
}

tagCHECK CheckResponseDelay(uint64_t v) {
    if (v <= 45)
        return {};
    return Refuse("Задержка ответа прибора\nдолжна быть в пределах от 0 до 45!\nПовторите ввод.");
}

int ListSize(int nRow) {
    switch (nRow) {
    case ROW_BPS:
        return 9;
    case ROW_LEN:
        return 2;
    case ROW_PRTY:
        return 3;
    case ROW_SBIT:
        return 2;
    case ROW_ALEN:
        return 2;
    case ROW_DP:
        return 5;
    case ROW_INP:
        return 6;
    case ROW_OUT:
        return 4;
    case ROW_SPM:
        return 3;
    case ROW_RST:
        return 4;
    case ROW_LOCK:
        return 4;
    case ROW_IND2:
        return 2;
    case ROW_BRHT:
        return 4;
    case ROW_SIG:
        return 2;
    default:
        return 0;
    }
}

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
        if (value >= 0 && value <= 5)
            return {};
        return Refuse("Значение FdP должно быть от 0 до 5!");
    case ROW_F:
        return CheckMultiplier(value, p.v.FdP);
    case ROW_FREQ:
        return CheckFrequency(u);
    case ROW_CNTT:
        return CheckControlTime(u);
    case ROW_PASS:
        if (value >= 0 && value <= 9999)
            return {};
        return Refuse("Пароль должен быть числом от 0 до 9999!");
    default:
        return {};
    }
}
