#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CStdioFile;

// How a CSV file is written. Plain: ',' between fields, '.' in numbers, no
// byte-order mark, what programs read. Excel: what a spreadsheet set up for
// Russian opens as a table: ';' between fields, ',' in numbers, and a UTF-8
// byte-order mark at the file's start (without it the text is taken as
// Windows-1251).
enum class ECsvFormat { Plain, Excel };

// rn52ctl's --csv-format words: "plain", "excel". Parse: false for any other.
const char* CsvFormatName(ECsvFormat eFormat);
bool ParseCsvFormat(std::string_view name, ECsvFormat& eFormat);
// For messages: "обычный CSV", "CSV для Excel".
const char* CsvFormatTitle(ECsvFormat eFormat);
// The file types a save dialog offers: "Файлы CSV (*.csv)", "CSV для Excel (*.csv)";
// the format of the type a dialog gave back (Plain for any other).
const char* CsvFileType(ECsvFormat eFormat);
ECsvFormat CsvFormatOfFileType(std::string_view type);
// Both, as a save dialog takes its list of types (";;" between them), plain first.
std::string CsvFileTypes();

// Makes the text of a CSV file in one format: the file's start, then rows made
// field by field. A text field is quoted (RFC 4180) when it holds the
// separator, a quote or a line end; every row ends in "\n".
class CCsvWriter {
public:
    explicit CCsvWriter(ECsvFormat eFormat = ECsvFormat::Plain) : m_eFormat(eFormat) {}
    ECsvFormat GetFormat() const { return m_eFormat; }

    // What the file begins with: the byte-order mark (Excel), then the header row.
    std::string FileStart(const std::vector<std::string>& header) const;

    CCsvWriter& Text(std::string_view s);
    CCsvWriter& Number(double dValue, int nDecimals); // NaN: an empty field
    CCsvWriter& Integer(int64_t nValue);
    CCsvWriter& Empty(int nCount = 1);
    // The row made so far, ended; the writer begins the next one.
    std::string Row();

private:
    void Field(std::string_view s);

    ECsvFormat m_eFormat;
    std::string m_strRow;
    bool m_bFields = false; // the row has a field: the next one follows a separator
};

// The format of a file whose first bytes are strBegin: the one whose FileStart
// with this header it begins with; nothing when it begins otherwise.
std::optional<ECsvFormat> CsvFormatOfFile(std::string_view strBegin,
                                          const std::vector<std::string>& header);

// True when strPath may be replaced by a new CSV with this header: it does not
// exist, is empty, or begins with that header (in either format). Anything
// else (a configuration, someone else's table) is not to be overwritten.
bool MayReplaceCsv(const std::string& strPath, const std::vector<std::string>& header);

// How OpenCsvToAppend went.
enum class ECsvAppend {
    Opened,      // at the file's end, rows to be written in eFormat
    OpenFailed,  // the file's LastErrno says why
    WriteFailed, // the start could not be written (LastErrno); closed
    Foreign,     // the file begins otherwise: someone else's; closed untouched
    OtherFormat, // begun in eFormat, but another was asked for; closed untouched
};
// Opens strPath at its end ("a+b") to add rows under this header. A new or
// empty file (or a pipe, which cannot be looked at) gets the start in the
// format asked for, Plain when none was; an existing one goes on in the format
// it was begun in, never in the other. eFormat: the file's format.
ECsvAppend OpenCsvToAppend(CStdioFile& file, const std::string& strPath,
                           const std::vector<std::string>& header, std::optional<ECsvFormat> asked,
                           ECsvFormat& eFormat);
