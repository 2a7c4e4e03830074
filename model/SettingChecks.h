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

// Number of items of a settings list (bPS, dP, inP...), 0 for rows that are no list.
int ListSize(int nRow);

// Checks a stored integer for any settings row 0..24 as if the user had entered
// it: list ranges, field ranges and the rules between settings. For "F" the
// stored FdP gives the decimals.
tagCHECK CheckStoredValue(const CParametersRN52& p, int nRow, int64_t value);
