#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/DeviceInterfaces.h"
#include "model/Parameters.h"

// Values of the value block as rn52ctl prints and takes them, and its output
// formats (tab-separated lines, JSON).

// "dev" and "ver": four characters of text, not a number.
bool IsTextRow(int nRow);
// The stored number of rows 0..36 (not "dev"/"ver"): two-byte and one-byte
// values unsigned, four-byte values signed except "F". 0 for other rows.
int64_t GetStoredValue(const CParametersRN52& params, int nRow);
// Stores a number into a settings or value row; false (nothing stored) when the
// field cannot hold it, for "dev"/"ver" and for rows without a value.
bool SetStoredValue(CParametersRN52& params, int nRow, int64_t nValue);
// The protocol name of a row, as UTF-8.
std::string RowName(const CParametersRN52& params, int nRow);

// VALUE as printed: the number, or the text for "dev"/"ver".
std::string ValueField(const CParametersRN52& params, int nRow);
// The display text; where it is empty (e.g. "FdP") the number instead, for diff.
std::string TextOrNumber(const CParametersRN52& params, int nRow);

// JSON on one line as rn52ctl has always printed it: ", " between members and
// ": " after a key, in the members' order. Bytes that are no UTF-8 become U+FFFD.
std::string JsonText(const nlohmann::ordered_json& json);
// JSON string literal of UTF-8 text (quotes, backslash and control characters escaped).
std::string JsonString(std::string_view text);
// {"value": V, "text": "T"} of a row (V a string for "dev"/"ver").
nlohmann::ordered_json JsonValueObject(const CParametersRN52& params, int nRow);

// "NAME\tVALUE\tTEXT\n" per row, or one JSON object over the rows, in the order given.
std::string FormatSettings(const CParametersRN52& params, const std::vector<int>& rows, bool bJson);

// The eight indicator texts: rows "Ctr", "CEU", "StSt", "Cur", "rSti", "Loci",
// "OSt1", "OSt2" in table order, with the text the panel shows for each.
struct tagINDICATOR {
    int nRow;
    std::string strText;
};
std::vector<tagINDICATOR> IndicatorTexts(const tagOPERATING_TEXTS& texts);
// {"NAME": {"value": V, "text": "T"}, ...} of the indicators.
nlohmann::ordered_json IndicatorsJson(const CParametersRN52& params,
                                      const tagOPERATING_TEXTS& texts);
// "NAME\tTEXT\n" per indicator, or IndicatorsJson as one line.
std::string FormatIndicators(const CParametersRN52& params, const tagOPERATING_TEXTS& texts,
                             bool bJson);

// A log line (cp1251, ending " \r\n") as a terminal line: UTF-8, ending " \n".
std::string LogLineForTerminal(const std::string& strLogLine);
