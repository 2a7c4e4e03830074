// The CSV writer in both formats: quoting with the format's own separator,
// the decimal sign, the byte-order mark once at the start, telling a file's
// format by its start, and a file added to staying in the format it was begun in.
#include "model/CsvWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "model/StdioFile.h"

namespace {
// The UTF-8 byte-order mark that begins an Excel-format file.
const std::string kBom = "\xEF\xBB\xBF";

// Reads the whole file in binary, so the byte-order mark and line ends are compared exactly as
// written.
std::string Slurp(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes the text in binary exactly as given, replacing any existing file.
void Put(const std::string& strPath, const std::string& strText) {
    std::ofstream(strPath, std::ios::binary) << strText;
}

class CsvFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the X's in place, making a new directory for each test. If it fails,
        // the ASSERT stops the test before the path is used.
        char szDir[] = "/tmp/rn52csvXXXXXX";
        ASSERT_NE(mkdtemp(szDir), nullptr);
        m_strDir = szDir;
    }
    // Removes the directory together with every file the test made in it.
    void TearDown() override { std::filesystem::remove_all(m_strDir); }
    std::string m_strDir;
};

// The header includes a Cyrillic name, so the checks also cover multi-byte UTF-8 text.
const std::vector<std::string> kHeader = {"time", "Имя", "rate"};
} // namespace

// Plain uses ',' as the separator and '.' as the decimal sign, while Excel uses ';' and ','. A
// field is quoted only when it holds its own format's separator, a quote or a line end, and inner
// quotes are doubled.
TEST(CsvWriter, FieldsInEachFormat) {
    struct tagCASE {
        const char* szWhat;
        std::function<void(CCsvWriter&)> fnAdd;
        const char *szPlain, *szExcel;
    } cases[] = {
        {"plain text", [](CCsvWriter& w) { w.Text("Счетчик 1"); }, "Счетчик 1", "Счетчик 1"},
        {"the plain separator", [](CCsvWriter& w) { w.Text("1,5"); }, "\"1,5\"", "1,5"},
        {"the Excel separator", [](CCsvWriter& w) { w.Text("a; b"); }, "a; b", "\"a; b\""},
        {"a quote", [](CCsvWriter& w) { w.Text("ПО \"2\""); }, "\"ПО \"\"2\"\"\"",
         "\"ПО \"\"2\"\"\""},
        {"line ends", [](CCsvWriter& w) { w.Text("a\r\nb"); }, "\"a\r\nb\"", "\"a\r\nb\""},
        {"a decimal", [](CCsvWriter& w) { w.Number(9.96, 3); }, "9.960", "9,960"},
        {"a negative decimal", [](CCsvWriter& w) { w.Number(-12.5, 1); }, "-12.5", "-12,5"},
        {"no decimals", [](CCsvWriter& w) { w.Number(125, 0); }, "125", "125"},
        {"a gap", [](CCsvWriter& w) { w.Number(std::nan(""), 3); }, "", ""},
        {"an integer", [](CCsvWriter& w) { w.Integer(-2147483648LL); }, "-2147483648",
         "-2147483648"},
        {"fields in a row", [](CCsvWriter& w) { w.Integer(16).Empty(2).Number(0.5, 2).Text("ok"); },
         "16,,,0.50,ok", "16;;;0,50;ok"},
    };
    for (const tagCASE& c : cases) {
        for (const ECsvFormat e : {ECsvFormat::Plain, ECsvFormat::Excel}) {
            CCsvWriter w(e);
            c.fnAdd(w);
            // Row returns the fields joined with the separator and ended with "\n". In the chained
            // case, Empty(2) adds two empty fields, which gives three separators in a row.
            EXPECT_EQ(w.Row(), std::string(e == ECsvFormat::Excel ? c.szExcel : c.szPlain) + "\n")
                << c.szWhat << ", " << CsvFormatName(e);
            // The writer starts the next row afresh.
            EXPECT_EQ(w.Text("x").Row(), "x\n") << c.szWhat;
        }
    }
}

TEST(CsvWriter, TheFileStartAndItsFormat) {
    const std::string strPlain = "time,Имя,rate\n";
    const std::string strExcel = kBom + "time;Имя;rate\n";
    // A default-constructed writer produces the plain format.
    EXPECT_EQ(CCsvWriter().FileStart(kHeader), strPlain);
    EXPECT_EQ(CCsvWriter(ECsvFormat::Excel).FileStart(kHeader), strExcel);

    // A format is recognised only when the file starts with that format's exact header line, with
    // the byte-order mark for Excel and without it for plain. Rows after the header do not matter.
    const std::pair<std::string, std::optional<ECsvFormat>> begins[] = {
        {strPlain + "1,2,3\n", ECsvFormat::Plain},
        {strExcel + "1;2;3\n", ECsvFormat::Excel},
        {strPlain, ECsvFormat::Plain},
        {strExcel, ECsvFormat::Excel},
        // Either header under the other's mark, or cut short: neither format's file.
        {"time;Имя;rate\n", std::nullopt},
        {kBom + strPlain, std::nullopt},
        {kBom + "time;Имя", std::nullopt},
        {"time,Имя,rate,more\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [strBegin, expected] : begins)
        EXPECT_EQ(CsvFormatOfFile(strBegin, kHeader), expected) << strBegin;
}

TEST(CsvWriter, NamesAndFileTypes) {
    for (const ECsvFormat e : {ECsvFormat::Plain, ECsvFormat::Excel}) {
        // The variable starts as the other format, so equality afterwards proves that
        // ParseCsvFormat wrote it.
        ECsvFormat eParsed = e == ECsvFormat::Plain ? ECsvFormat::Excel : ECsvFormat::Plain;
        EXPECT_TRUE(ParseCsvFormat(CsvFormatName(e), eParsed));
        EXPECT_EQ(eParsed, e);
        EXPECT_EQ(CsvFormatOfFileType(CsvFileType(e)), e);
    }
    ECsvFormat eFormat = ECsvFormat::Excel;
    // Matching is exact: an empty name, a different case, an extension or a trailing space are all
    // rejected.
    for (const char* sz : {"", "Excel", "csv", "plain "})
        EXPECT_FALSE(ParseCsvFormat(sz, eFormat)) << sz;
    EXPECT_EQ(eFormat, ECsvFormat::Excel) << "left as it was";
    // The two file types, in the order the format names are defined, joined by ";;".
    EXPECT_EQ(CsvFileTypes(), "Файлы CSV (*.csv);;CSV для Excel (*.csv)");
    EXPECT_EQ(CsvFormatOfFileType(""), ECsvFormat::Plain) << "a dialog that gave no type";
}

// A new file starts in the format asked for (plain when none); one begun
// goes on in its own, and another asked for leaves it untouched.
TEST_F(CsvFileTest, AppendingKeepsTheFormatTheFileWasBegunIn) {
    struct tagCASE {
        const char* szWhat;
        std::string strBefore; // nothing: no file
        std::optional<ECsvFormat> asked;
        ECsvAppend eResult;
        ECsvFormat eFormat;
        std::string strAfter; // after "x" is written when opened
    } cases[] = {
        {"new, none asked", "", std::nullopt, ECsvAppend::Opened, ECsvFormat::Plain,
         "time,Имя,rate\nx"},
        {"new, Excel", "", ECsvFormat::Excel, ECsvAppend::Opened, ECsvFormat::Excel,
         kBom + "time;Имя;rate\nx"},
        {"Excel, none asked", kBom + "time;Имя;rate\n1;2,5;3\n", std::nullopt, ECsvAppend::Opened,
         ECsvFormat::Excel, kBom + "time;Имя;rate\n1;2,5;3\nx"},
        {"Excel, Excel", kBom + "time;Имя;rate\n", ECsvFormat::Excel, ECsvAppend::Opened,
         ECsvFormat::Excel, kBom + "time;Имя;rate\nx"},
        {"Excel, plain", kBom + "time;Имя;rate\n1;2,5;3\n", ECsvFormat::Plain,
         ECsvAppend::OtherFormat, ECsvFormat::Excel, kBom + "time;Имя;rate\n1;2,5;3\n"},
        {"plain, Excel", "time,Имя,rate\n1,2.5,3\n", ECsvFormat::Excel, ECsvAppend::OtherFormat,
         ECsvFormat::Plain, "time,Имя,rate\n1,2.5,3\n"},
        {"someone else's", "a,b\n", std::nullopt, ECsvAppend::Foreign, ECsvFormat::Plain, "a,b\n"},
    };
    // Gives each case its own file name within the one temporary directory.
    int n = 0;
    for (const tagCASE& c : cases) {
        SCOPED_TRACE(c.szWhat);
        const std::string strPath = m_strDir + "/" + std::to_string(n++) + ".csv";
        // An empty strBefore means no file exists before the call.
        if (!c.strBefore.empty())
            Put(strPath, c.strBefore);
        CStdioFile file;
        ECsvFormat eFormat = ECsvFormat::Plain;
        EXPECT_EQ(OpenCsvToAppend(file, strPath, kHeader, c.asked, eFormat), c.eResult);
        // A foreign file's format is not asserted, because no format applies to it.
        if (c.eResult != ECsvAppend::Foreign) {
            EXPECT_EQ(eFormat, c.eFormat);
        }
        // Only an Opened result leaves the file open. In every other outcome the file on disk must
        // stay exactly as it was.
        EXPECT_EQ(file.IsOpen(), c.eResult == ECsvAppend::Opened);
        if (file.IsOpen()) {
            ASSERT_TRUE(file.Write("x", true));
            ASSERT_TRUE(file.Close());
        }
        // A new file receives the header before "x", while an existing one receives only "x".
        EXPECT_EQ(Slurp(strPath), c.strAfter);
    }
}

TEST_F(CsvFileTest, AFileThatCannotBeOpenedIsSaid) {
    CStdioFile file;
    ECsvFormat eFormat;
    // The missing subdirectory makes the open fail, and the system error code is kept on the file
    // object.
    EXPECT_EQ(OpenCsvToAppend(file, m_strDir + "/no/such.csv", kHeader, std::nullopt, eFormat),
              ECsvAppend::OpenFailed);
    EXPECT_NE(file.LastErrno(), 0);
}
