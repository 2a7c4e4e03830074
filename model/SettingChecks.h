#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "model/Parameters.h"

// Range checks and the rules between settings, shared by the settings pages and
// the command-line tool. Every check reads the other settings' stored values,
// never what a control shows.

struct tagCHECK {
    bool bOk = true;
    std::string strMessage; // warning text of a refusal (UTF-8)
    int nFocusRow = -1; // row whose control takes the focus after a refusal; -1: the checked one
};

// Leading decimal number of the text ("-", digits, ".", digits; anything else
// ends it; no number reads as 0) times 10^nScale, rounded down towards minus
// infinity exactly on the digits. Magnitudes beyond 1e15 saturate there, so a
// range check refuses them.
int64_t ParseScaledDecimal(std::string_view text, int nScale);
// Characters after the first '.' of the text; 0 without one.
int CountDecimals(std::string_view text);
// Leading decimal digits as a number (empty reads as 0); saturates at 1e15.
uint64_t ParseLeadingUnsigned(std::string_view text);

tagCHECK CheckSetpoint(const CParametersRN52& p, int nRow, int64_t v); // nRow: ROW_U1 or ROW_U2
tagCHECK CheckMultiplier(int64_t v, int nDecimals);
tagCHECK CheckOutputTime(int nRow, uint64_t v);                 // ROW_T1 or ROW_T2
tagCHECK CheckCountMode(const CParametersRN52& p, unsigned n);  // inP
tagCHECK CheckOutputMode(const CParametersRN52& p, unsigned n); // oUt
tagCHECK CheckFrequency(uint64_t v);                            // FrEq
tagCHECK CheckControlTime(uint64_t v);                          // Cnt.t
tagCHECK CheckAddressLength(const CParametersRN52& p, unsigned n);
tagCHECK CheckAddress(const CParametersRN52& p, uint64_t v);
tagCHECK CheckResponseDelay(uint64_t v);

// The values a settings row takes on its own, whatever the other settings say;
// the rules between settings narrow them further. The texts are the tails of
// what a refused write of a value outside says (nullptr: nothing is said).
struct tagROW_LIMITS {
    static constexpr int64_t kNone = INT64_MIN;
    int64_t nMin = 0;
    int64_t nMax = 0;
    bool bList = false;           // a list of nMax + 1 items from 0
    int64_t nExcluded = kNone;    // a value refused inside the range
    const char* szNote = nullptr; // between the name and the value
    const char* szBelow = nullptr;
    const char* szAbove = nullptr;
    const char* szExcluded = nullptr;
};
// Rules between settings: 8-bit address length leaves the addresses up to
// kLastShortAddress; a multiplier without decimals ends at kLastWholeMultiplier.
inline constexpr int64_t kLastShortAddress = 254;
inline constexpr int64_t kLastWholeMultiplier = 99999;

// The limits of rows ROW_BPS..ROW_PASS; nullptr for every other row.
const tagROW_LIMITS* GetRowLimits(int nRow);
bool IsWithinLimits(const tagROW_LIMITS& limits, int64_t value);
// Why the counter refused a value outside the limits, as
// "Ошибка записи параметра NAME (V)!\nTAIL"; empty when the limits say nothing.
std::string ExplainOutsideLimits(const tagROW_LIMITS& limits, const std::string& strName,
                                 int64_t value);

// Number of items of a settings list (bPS, dP, inP...), 0 for rows that are no list.
int ListSize(int nRow);

// Checks a stored integer for any settings row 0..24 as if the user had entered
// it: list ranges, field ranges and the rules between settings. For "F" the
// stored FdP gives the decimals.
tagCHECK CheckStoredValue(const CParametersRN52& p, int nRow, int64_t value);
