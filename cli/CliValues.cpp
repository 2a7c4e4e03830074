/*
 * Converts between the raw bytes of a parameter row and the integers and texts rn52ctl prints and
 * takes, and builds its tab-separated and JSON output from them. GetStoredValue and SetStoredValue
 * read and write a row's field with memcpy, sized by the row's bySize and guarded by HasNumber.
 * ValueField, TextOrNumber and JsonValueObject choose between that number and the row's display
 * text. FormatSettings and FormatIndicators walk rows in the order given and emit one line per row
 * or a single JSON object through JsonText, with row names turned from cp1251 into UTF-8.
 */
#include "cli/CliValues.h"

#include <cstring>
#include <limits>

#include "model/TextCodec.h"

namespace {
// A row has a number only below ROW_APLY, outside "dev"/"ver", and with a value pointer; every
// numeric read and write checks this first, so other rows read as 0 and refuse writes.
bool HasNumber(const CParametersRN52& params, int nRow) {
    return nRow >= 0 && nRow < ROW_APLY && !IsTextRow(nRow) && params.GetRow(nRow).pValue;
}
} // namespace

bool IsTextRow(int nRow) {
    return nRow == ROW_DEV || nRow == ROW_VER;
}

int64_t GetStoredValue(const CParametersRN52& params, int nRow) {
    if (!HasNumber(params, nRow))
        return 0;
    const tagST_DATA_PROT& row = params.GetRow(nRow);
    // memcpy into a typed local means pValue needs no alignment; one- and two-byte fields widen
    // unsigned, so bytes FF FF read as 65535.
    switch (row.bySize) {
    case 1: {
        uint8_t b;
        std::memcpy(&b, row.pValue, 1);
        return b;
    }
    case 2: {
        uint16_t w;
        std::memcpy(&w, row.pValue, 2);
        return w;
    }
    case 4: {
        // "F" is the one four-byte row read unsigned: bytes FF FF FF FF give 4294967295 here but
        // -1 for any other four-byte row.
        if (nRow == ROW_F) {
            uint32_t dw;
            std::memcpy(&dw, row.pValue, 4);
            return dw;
        }
        int32_t n;
        std::memcpy(&n, row.pValue, 4);
        return n;
    }
    default:
        return 0;
    }
}

bool SetStoredValue(CParametersRN52& params, int nRow, int64_t nValue) {
    if (!HasNumber(params, nRow))
        return false;
    tagST_DATA_PROT& row = params.GetRow(nRow);
    switch (row.bySize) {
    case 1: {
        // The range is checked before the cast, so a value that does not fit leaves the field
        // untouched: 256 in a one-byte row returns false rather than storing 0.
        if (nValue < 0 || nValue > UINT8_MAX)
            return false;
        const uint8_t b = static_cast<uint8_t>(nValue);
        std::memcpy(row.pValue, &b, 1);
        return true;
    }
    case 2: {
        if (nValue < 0 || nValue > UINT16_MAX)
            return false;
        const uint16_t w = static_cast<uint16_t>(nValue);
        std::memcpy(row.pValue, &w, 2);
        return true;
    }
    case 4:
        if (nRow == ROW_F) {
            if (nValue < 0 || nValue > UINT32_MAX)
                return false;
            const uint32_t dw = static_cast<uint32_t>(nValue);
            std::memcpy(row.pValue, &dw, 4);
        } else {
            if (nValue < INT32_MIN || nValue > INT32_MAX)
                return false;
            const int32_t n = static_cast<int32_t>(nValue);
            std::memcpy(row.pValue, &n, 4);
        }
        return true;
    default:
        return false;
    }
}

std::string RowName(const CParametersRN52& params, int nRow) {
    if (nRow < 0 || nRow >= params.GetRowCount())
        return {};
    const tagST_DATA_PROT& row = params.GetRow(nRow);
    // szName may fill its whole array with no terminator, so strnlen bounds the length by the
    // array's size.
    return Cp1251ToUtf8(std::string_view(row.szName, strnlen(row.szName, sizeof row.szName)));
}

std::string ValueField(const CParametersRN52& params, int nRow) {
    if (IsTextRow(nRow))
        return params.GetValueText(nRow);
    return std::to_string(GetStoredValue(params, nRow));
}

std::string TextOrNumber(const CParametersRN52& params, int nRow) {
    std::string strText = params.GetValueText(nRow);
    // Rows such as "FdP" have no display text, so diff falls back to the number and still has
    // something to compare.
    return strText.empty() ? ValueField(params, nRow) : strText;
}

std::string JsonText(const nlohmann::ordered_json& json) {
    // Objects and arrays are written member by member to get ", " and ": " on one line; recursion
    // ends at scalars, which dump with replace so invalid UTF-8 becomes U+FFFD instead of
    // throwing.
    if (json.is_structured()) {
        const bool bObject = json.is_object();
        std::string out = bObject ? "{" : "[";
        for (auto it = json.begin(); it != json.end(); ++it) {
            out += it == json.begin() ? "" : ", ";
            out += bObject ? JsonString(it.key()) + ": " + JsonText(it.value()) : JsonText(*it);
        }
        return out + (bObject ? "}" : "]");
    }
    // A counter's or a port's name is outside input: no byte of it may throw.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string JsonString(std::string_view text) {
    // Wrapping the text in std::string makes it a JSON string scalar, so dump escapes its quotes,
    // backslashes and control characters.
    return JsonText(std::string(text));
}

nlohmann::ordered_json JsonValueObject(const CParametersRN52& params, int nRow) {
    // The number is taken first and replaced by the text only for "dev"/"ver", so those two rows
    // give a string value.
    nlohmann::ordered_json value = GetStoredValue(params, nRow);
    if (IsTextRow(nRow))
        value = params.GetValueText(nRow);
    return {{"value", value}, {"text", params.GetValueText(nRow)}};
}

std::string FormatSettings(const CParametersRN52& params, const std::vector<int>& rows,
                           bool bJson) {
    std::string out;
    if (bJson) {
        nlohmann::ordered_json json = nlohmann::ordered_json::object();
        // Each row's name is the key; two rows with the same name would share one member, the
        // later one overwriting the earlier.
        for (const int nRow : rows)
            json[RowName(params, nRow)] = JsonValueObject(params, nRow);
        return JsonText(json) + "\n";
    }
    // A device's own texts ("dev", "ver") may hold anything: the terminal never obeys them.
    for (const int nRow : rows)
        out += RowName(params, nRow) + "\t" + PrintableText(ValueField(params, nRow)) + "\t" +
               PrintableText(params.GetValueText(nRow)) + "\n";
    return out;
}

std::vector<tagINDICATOR> IndicatorTexts(const tagOPERATING_TEXTS& t) {
    return {{ROW_CTR, t.strPulses}, {ROW_CEU, t.strCounter},  {ROW_STST, t.strStartStop},
            {ROW_CUR, t.strMode},   {ROW_RSTI, t.strResetIn}, {ROW_LOCI, t.strLockIn},
            {ROW_OST1, t.strOut1},  {ROW_OST2, t.strOut2}};
}

nlohmann::ordered_json IndicatorsJson(const CParametersRN52& params,
                                      const tagOPERATING_TEXTS& texts) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const tagINDICATOR& ind : IndicatorTexts(texts))
        json[RowName(params, ind.nRow)] = {{"value", GetStoredValue(params, ind.nRow)},
                                           {"text", ind.strText}};
    return json;
}

std::string FormatIndicators(const CParametersRN52& params, const tagOPERATING_TEXTS& texts,
                             bool bJson) {
    if (bJson)
        return JsonText(IndicatorsJson(params, texts)) + "\n";
    std::string out;
    for (const tagINDICATOR& ind : IndicatorTexts(texts))
        out += RowName(params, ind.nRow) + "\t" + ind.strText + "\n";
    return out;
}

std::string LogLineForTerminal(const std::string& strLogLine) {
    std::string strLine = strLogLine;
    // Only a trailing "\r\n" is removed; a line ending in a bare "\n" keeps it and gains a second
    // one.
    if (strLine.size() >= 2 && strLine.compare(strLine.size() - 2, 2, "\r\n") == 0)
        strLine.resize(strLine.size() - 2);
    return Cp1251ToUtf8(strLine) + "\n";
}
