// The number parsers of the settings pages and the checks their values go
// through, on any typed text and any stored settings.
//
// Input: byte 0 the decimal point position dP (and the scale of a bare parse,
// 0..7); byte 1 a settings row (0..25, 25 being no setting); bytes 2..17 the
// stored settings the rules read (inP, oUt, A.Len, Addr, FdP, U1, U2); the rest
// is the text typed into a field.
//
// The parsers are compared with a plain reference on the digits; a value that
// a page's check accepts must fit the field it is stored in, and must come
// back unchanged when the page shows it and takes the shown text again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "model/Parameters.h"
#include "model/SettingChecks.h"

namespace {
constexpr int64_t kSaturate = 1'000'000'000'000'000LL;

[[noreturn]] void Fail(const char* szWhat, std::string_view text) {
    std::fprintf(stderr, "fuzz_setting_checks: %s (text \"%.*s\")\n", szWhat,
                 static_cast<int>(text.size()), text.data());
    std::abort();
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Value of a digit string, or -1 when it is beyond 1e15 (leading zeros ignored).
int64_t DigitsValue(std::string_view digits) {
    size_t i = 0;
    while (i < digits.size() && digits[i] == '0')
        ++i;
    digits.remove_prefix(i);
    if (digits.size() > 16)
        return -1;
    int64_t v = 0;
    for (char c : digits)
        v = v * 10 + (c - '0');
    return v > kSaturate ? -1 : v;
}

// Reference of ParseScaledDecimal: the number's digits shifted by the scale,
// minus one for a negative number that lost non-zero digits. bBeyond: the
// magnitude is above 1e15, where only "at least 1e15" is promised.
int64_t RefScaled(std::string_view text, int nScale, bool& bBeyond) {
    bBeyond = false;
    size_t i = 0;
    const bool bNegative = !text.empty() && text[0] == '-';
    if (bNegative)
        ++i;
    std::string strInt, strFrac;
    while (i < text.size() && IsDigit(text[i]))
        strInt += text[i++];
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && IsDigit(text[i]);)
            strFrac += text[i++];
    if (strInt.empty() && strFrac.empty())
        return 0;
    const size_t nKeep = nScale > 0 ? static_cast<size_t>(nScale) : 0;
    std::string strDigits = strInt + strFrac.substr(0, nKeep);
    if (strFrac.size() < nKeep)
        strDigits.append(nKeep - strFrac.size(), '0');
    bool bCut = false;
    for (size_t k = nKeep; k < strFrac.size(); ++k)
        bCut = bCut || strFrac[k] != '0';
    const int64_t v = DigitsValue(strDigits);
    if (v < 0) {
        bBeyond = true;
        return bNegative ? -kSaturate : kSaturate;
    }
    return bNegative ? -v - (bCut ? 1 : 0) : v;
}

uint64_t RefUnsigned(std::string_view text) {
    size_t n = 0;
    while (n < text.size() && IsDigit(text[n]))
        ++n;
    const int64_t v = DigitsValue(text.substr(0, n));
    return v < 0 || v >= kSaturate ? static_cast<uint64_t>(kSaturate) : static_cast<uint64_t>(v);
}

int Decimals(int nPosition) {
    return GetDecimalFormat(nPosition).nPrecision;
}

// The text a page shows for a stored value with nPosition decimals.
std::string Shown(int64_t v, int nPosition) {
    const tagDECIMAL_FORMAT fmt = GetDecimalFormat(nPosition);
    return FormatFixed(static_cast<double>(v) / fmt.dDivisor, fmt.nPrecision);
}

void CheckRefusal(const tagCHECK& c, std::string_view text) {
    if (c.bOk != c.strMessage.empty())
        Fail("a refusal without a message, or a message without a refusal", text);
    if (c.nFocusRow < -1 || c.nFocusRow > ROW_PASS)
        Fail("the focus goes to no settings row", text);
}

template <typename T> void MustFit(int64_t v, std::string_view text, const char* szWhat) {
    if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        v > static_cast<int64_t>(std::numeric_limits<T>::max()))
        Fail(szWhat, text);
}

template <typename T> T Take(const uint8_t*& p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    constexpr size_t kHeader = 18;
    if (nSize < kHeader)
        return 0;
    const int nPoint = pData[0] % 8;
    const int nRow = pData[1] % (ROW_PASS + 2);
    CParametersRN52 p;
    const uint8_t* q = pData + 2;
    p.v.inP = Take<uint8_t>(q) % 8;
    p.v.oUt = Take<uint8_t>(q) % 5;
    p.v.ALen = Take<uint8_t>(q) % 3;
    p.v.FdP = Take<uint8_t>(q) % 8;
    p.v.Addr = Take<uint16_t>(q);
    p.v.dP = static_cast<uint16_t>(nPoint);
    p.v.U1 = Take<int32_t>(q);
    p.v.U2 = Take<int32_t>(q);
    const std::string_view text(reinterpret_cast<const char*>(q), nSize - kHeader);

    // The parsers against the reference.
    bool bBeyond = false;
    const int64_t nRef = RefScaled(text, nPoint, bBeyond);
    const int64_t nScaled = ParseScaledDecimal(text, nPoint);
    if (bBeyond ? (nScaled > -kSaturate && nScaled < kSaturate) : nScaled != nRef)
        Fail("ParseScaledDecimal differs from the digits", text);
    const size_t nDot = text.find('.');
    const int nRefDecimals =
        nDot == std::string_view::npos ? 0 : static_cast<int>(text.size() - nDot - 1);
    if (CountDecimals(text) != nRefDecimals)
        Fail("CountDecimals differs", text);
    const uint64_t dwTyped = ParseLeadingUnsigned(text);
    if (dwTyped != RefUnsigned(text))
        Fail("ParseLeadingUnsigned differs from the digits", text);

    // Setpoints: typed with dP decimals, stored as 32-bit numbers.
    const int nDp = nPoint <= 5 ? nPoint : 0;
    for (int nSetRow : {ROW_U1, ROW_U2}) {
        const int64_t v = ParseScaledDecimal(text, Decimals(p.v.dP));
        const tagCHECK c = CheckSetpoint(p, nSetRow, v);
        CheckRefusal(c, text);
        if (c.bOk) {
            MustFit<int32_t>(v, text, "an accepted setpoint does not fit");
            if (ParseScaledDecimal(Shown(v, nDp), Decimals(p.v.dP)) != v)
                Fail("a setpoint changed when shown and taken again", text);
        }
    }
    // The multiplier: the typed decimals become FdP.
    {
        const int nDecimals = CountDecimals(text);
        const int64_t v = ParseScaledDecimal(text, Decimals(nDecimals));
        const tagCHECK c = CheckMultiplier(v, nDecimals);
        CheckRefusal(c, text);
        if (c.bOk) {
            MustFit<uint32_t>(v, text, "an accepted multiplier does not fit");
            MustFit<uint16_t>(nDecimals, text, "accepted decimals do not fit FdP");
            const std::string strShown = Shown(v, nDecimals);
            if (ParseScaledDecimal(strShown, Decimals(CountDecimals(strShown))) != v ||
                CountDecimals(strShown) != nDecimals)
                Fail("a multiplier changed when shown and taken again", text);
        }
    }
    // Whole numbers.
    struct tagWHOLE {
        tagCHECK check;
        int64_t nMax; // of the field the value is stored in
    };
    const tagWHOLE wholes[] = {
        {CheckOutputTime(ROW_T1, dwTyped), std::numeric_limits<int32_t>::max()},
        {CheckOutputTime(ROW_T2, dwTyped), std::numeric_limits<int32_t>::max()},
        {CheckFrequency(dwTyped), std::numeric_limits<uint16_t>::max()},
        {CheckControlTime(dwTyped), std::numeric_limits<int32_t>::max()},
        {CheckAddress(p, dwTyped), std::numeric_limits<uint16_t>::max()},
        {CheckResponseDelay(dwTyped), std::numeric_limits<uint16_t>::max()},
    };
    for (const tagWHOLE& w : wholes) {
        CheckRefusal(w.check, text);
        if (w.check.bOk && dwTyped > static_cast<uint64_t>(w.nMax))
            Fail("an accepted whole number does not fit its field", text);
    }
    {
        const tagCHECK c = CheckAddress(p, dwTyped);
        if (c.bOk && (dwTyped == 0 || dwTyped == 255 || dwTyped > (p.v.ALen ? 2047u : 254u)))
            Fail("an address outside the line's range was accepted", text);
    }
    for (unsigned n = 0; n < 8; ++n) {
        CheckRefusal(CheckCountMode(p, n), text);
        CheckRefusal(CheckOutputMode(p, n), text);
        CheckRefusal(CheckAddressLength(p, n), text);
    }

    // Any stored value of any row, as the command-line tool checks it.
    const tagCHECK c = CheckStoredValue(p, nRow, nScaled);
    CheckRefusal(c, text);
    if (c.bOk) {
        if (nRow > ROW_PASS)
            Fail("a value of no settings row was accepted", text);
        const tagST_DATA_PROT& row = p.GetRow(nRow);
        const bool bSigned = nRow == ROW_U1 || nRow == ROW_U2 || nRow == ROW_T1 || nRow == ROW_T2 ||
                             nRow == ROW_CNTT;
        if (row.bySize == 2)
            MustFit<uint16_t>(nScaled, text, "an accepted value does not fit its 16-bit field");
        else if (bSigned)
            MustFit<int32_t>(nScaled, text, "an accepted value does not fit its 32-bit field");
        else
            MustFit<uint32_t>(nScaled, text, "an accepted value does not fit its 32-bit field");
        if (ListSize(nRow) > 0 && nScaled >= ListSize(nRow))
            Fail("an accepted list value is past the list", text);
    }
    return 0;
}
