/*
 * Builds CSV text in two formats and decides whether an existing file may be added to or replaced.
 * A CCsvWriter collects one row in m_strRow: Text, Number, Integer and Empty each pass a finished
 * field to Field, which puts the format's separator before every field but the first. Row hands
 * the row back and starts the next one. FileStart makes a file's start with a temporary writer.
 * CsvFormatOfFile tells a file's format by comparing its first bytes with each format's start, and
 * OpenCsvToAppend and MayReplaceCsv use that to leave files with another start alone.
 */
#include "model/CsvWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "model/Parameters.h"
#include "model/StdioFile.h"

namespace {
// Put before the header row only in the Excel format, so with a one-field header it is all that
// tells the two starts apart.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The formats tried by ParseCsvFormat, CsvFormatOfFile and OpenCsvToAppend, Plain first.
constexpr ECsvFormat kFormats[] = {ECsvFormat::Plain, ECsvFormat::Excel};
} // namespace

const char* CsvFormatName(ECsvFormat eFormat) {
    return eFormat == ECsvFormat::Excel ? "excel" : "plain";
}

// eFormat is left untouched when no name matches.
bool ParseCsvFormat(std::string_view name, ECsvFormat& eFormat) {
    for (const ECsvFormat e : kFormats)
        if (name == CsvFormatName(e)) {
            eFormat = e;
            return true;
        }
    return false;
}

const char* CsvFormatTitle(ECsvFormat eFormat) {
    return eFormat == ECsvFormat::Excel ? "CSV для Excel" : "обычный CSV";
}

const char* CsvFileType(ECsvFormat eFormat) {
    return eFormat == ECsvFormat::Excel ? "CSV для Excel (*.csv)" : "Файлы CSV (*.csv)";
}

// Only Excel's exact type string gives Excel; any other text, an empty one included, gives Plain.
ECsvFormat CsvFormatOfFileType(std::string_view type) {
    return type == CsvFileType(ECsvFormat::Excel) ? ECsvFormat::Excel : ECsvFormat::Plain;
}

std::string CsvFileTypes() {
    return std::string(CsvFileType(ECsvFormat::Plain)) + ";;" + CsvFileType(ECsvFormat::Excel);
}

// Example: header {"a","b"} gives "a,b\n" in Plain and the byte-order mark then "a;b\n" in Excel.
std::string CCsvWriter::FileStart(const std::vector<std::string>& header) const {
    CCsvWriter row(m_eFormat);
    for (const std::string& s : header)
        row.Text(s);
    return std::string(m_eFormat == ECsvFormat::Excel ? kByteOrderMark : std::string_view()) +
           row.Row();
}

CCsvWriter& CCsvWriter::Text(std::string_view s) {
    // The trailing '\0' ends the set for find_first_of. A comma is special only in Plain, so in
    // Excel "1,5" stays unquoted.
    const char szSpecial[] = {m_eFormat == ECsvFormat::Excel ? ';' : ',', '"', '\r', '\n', '\0'};
    if (s.find_first_of(szSpecial) == std::string_view::npos) {
        Field(s);
        return *this;
    }
    // Quoted form: each quote is doubled, so a"b becomes "a""b" and x,y (Plain) becomes "x,y".
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"')
            out += '"';
        out += c;
    }
    Field(out + "\"");
    return *this;
}

CCsvWriter& CCsvWriter::Number(double dValue, int nDecimals) {
    // An empty field keeps the row's column count.
    if (std::isnan(dValue)) {
        Field({});
        return *this;
    }
    std::string s = FormatFixed(dValue, nDecimals);
    // Numbers are never quoted: in Excel the ',' that takes the place of '.' is not the separator.
    // If FormatFixed gives "3.25", the field is "3,25".
    if (m_eFormat == ECsvFormat::Excel)
        std::replace(s.begin(), s.end(), '.', ',');
    Field(s);
    return *this;
}

CCsvWriter& CCsvWriter::Integer(int64_t nValue) {
    Field(std::to_string(nValue));
    return *this;
}

// A count of zero or less adds nothing.
CCsvWriter& CCsvWriter::Empty(int nCount) {
    for (int i = 0; i < nCount; ++i)
        Field({});
    return *this;
}

std::string CCsvWriter::Row() {
    // Clearing after the move makes sure the next row starts empty. Resetting m_bFields keeps a
    // separator from going in front of its first field. A row with no fields gives just "\n".
    std::string s = std::move(m_strRow) + "\n";
    m_strRow.clear();
    m_bFields = false;
    return s;
}

void CCsvWriter::Field(std::string_view s) {
    if (m_bFields)
        m_strRow += m_eFormat == ECsvFormat::Excel ? ';' : ',';
    m_strRow += s;
    m_bFields = true;
}

std::optional<ECsvFormat> CsvFormatOfFile(std::string_view strBegin,
                                          const std::vector<std::string>& header) {
    for (const ECsvFormat e : kFormats)
        if (strBegin.substr(0, CCsvWriter(e).FileStart(header).size()) ==
            CCsvWriter(e).FileStart(header))
            return e;
    return std::nullopt;
}

ECsvAppend OpenCsvToAppend(CStdioFile& file, const std::string& strPath,
                           const std::vector<std::string>& header, std::optional<ECsvFormat> asked,
                           ECsvFormat& eFormat) {
    // Set first, so a new file gets this format and the caller sees it even on OpenFailed.
    eFormat = asked.value_or(ECsvFormat::Plain);
    if (!file.Open(strPath, "a+b"))
        return ECsvAppend::OpenFailed;
    std::FILE* pFile = file.Get();
    // A failed seek (a pipe) or a zero or negative size counts as a new file and gets the start
    // written.
    if (std::fseek(pFile, 0, SEEK_END) != 0 || std::ftell(pFile) <= 0)
        return file.Write(CCsvWriter(eFormat).FileStart(header), true) ? ECsvAppend::Opened
                                                                       : ECsvAppend::WriteFailed;
    // Reads as many bytes as the longer of the two starts, so either format can be matched.
    size_t nLongest = 0;
    for (const ECsvFormat e : kFormats)
        nLongest = std::max(nLongest, CCsvWriter(e).FileStart(header).size());
    std::string strBegin(nLongest, '\0');
    std::rewind(pFile);
    strBegin.resize(std::fread(strBegin.data(), 1, strBegin.size(), pFile));
    const std::optional<ECsvFormat> found = CsvFormatOfFile(strBegin, header);
    if (!found) {
        file.Drop();
        return ECsvAppend::Foreign;
    }
    eFormat = *found;
    // Refuses to go on in the other format rather than mix two formats in one file.
    if (asked && *asked != *found) {
        file.Drop();
        return ECsvAppend::OtherFormat;
    }
    // Writing follows reading only after a seek.
    if (std::fseek(pFile, 0, SEEK_END) != 0) {
        // A failed seek is reported as WriteFailed.
        file.Drop();
        return ECsvAppend::WriteFailed;
    }
    return ECsvAppend::Opened;
}

bool MayReplaceCsv(const std::string& strPath, const std::vector<std::string>& header) {
    CStdioFile file;
    // Not there, or not readable: writing it tells what is wrong.
    if (!file.Open(strPath, "rb"))
        return true;
    // Only the first 4096 bytes are looked at, so a file whose start is longer than that is never
    // found replaceable. An empty file always is.
    std::string strBegin(4096, '\0');
    strBegin.resize(std::fread(strBegin.data(), 1, strBegin.size(), file.Get()));
    return strBegin.empty() || CsvFormatOfFile(strBegin, header).has_value();
}
