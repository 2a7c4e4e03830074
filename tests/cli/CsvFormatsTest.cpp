// Every CSV file the programs write, in both formats: the poll file (poll
// --csv), the chart's save, the line scan, the commissioning record and the
// watch file, each with its header, a decimal and a negative value where it
// has them and a field that needs quoting in one format or the other; and the
// files that are added to going on only in the format they were begun in.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "cli/WatchSinks.h"
#include "device/Commission.h"
#include "device/LineScan.h"
#include "device/PollCsv.h"

namespace {

// Every Excel-format expectation below begins with these bytes, and a file begun in Excel format
// is checked to start with them; Plain files carry nothing before the header.
const std::string kBom = "\xEF\xBB\xBF";
// The millisecond part is 125, so the ISO time from FormatIsoTimeMs keeps milliseconds. The
// commissioning record's local time comes from kTimeMs / 1000 and loses them.
constexpr int64_t kTimeMs = 1'700'000'000'125;

// The file is read in binary so the leading bytes and the line ends are compared exactly as
// written. The empty braces give the end-of-stream iterator, and a file that cannot be opened
// reads as an empty string.
std::string ReadAll(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One poll: the counter -12.5 (one decimal), 125 pulses, 9.96 pulses per
// second, output 1 on, output 2 off, started.
tagPOLL_POINT OnePoll() {
    tagPOLL_POINT p;
    // There is one sample, so the first and last poll times are the same instant.
    p.nFirstMs = p.nLastMs = kTimeMs;
    p.nSamples = 1;
    // With precision 1 the CEU column shows -12.5 in Plain format and -12,5 in Excel format.
    p.nPrecision = 1;
    // The values follow the column order CEU, Ctr, rate, OSt1, OSt2, start. The rate 9.96 is
    // expected as 9.960 (9,960 in Excel format), so that column keeps three decimals whatever
    // nPrecision is.
    const double values[kSeriesCount] = {-12.5, 125, 9.96, 1, 0, 1};
    for (int i = 0; i < kSeriesCount; ++i)
        p.ext[static_cast<size_t>(i)] = {values[i], values[i], kTimeMs, kTimeMs};
    return p;
}

// This record is answered and carries a poll, so its watch row has all six values after the
// address and the status.
tagWATCH_RECORD Answered() {
    tagWATCH_RECORD rec;
    rec.wAddress = 17;
    rec.nWallMs = kTimeMs;
    rec.strStatus = "ok";
    rec.bAnswered = true;
    rec.point = OnePoll();
    return rec;
}

// bAnswered is left at its default and no poll is set, so the row has its six value columns empty.
// The status holds a ';', so only the Excel format quotes it.
tagWATCH_RECORD Gap() {
    tagWATCH_RECORD rec;
    rec.wAddress = 18;
    rec.nWallMs = kTimeMs;
    rec.strStatus = "нет ответа; порт";
    return rec;
}

// The version "1,2" holds the Plain separator and the differences, joined with "; ", hold the
// Excel separator. Each format therefore quotes a different field of the same record.
tagCOMMISSION_RECORD Commissioned() {
    tagCOMMISSION_RECORD r;
    r.tTime = static_cast<std::time_t>(kTimeMs / 1000);
    r.wAddress = 21;
    r.strDevice = "RN52";
    r.strVersion = "1,2";
    r.eResult = ECommissionResult::Differs;
    r.differences = {"U1: 5 (в файле 6)", "dP: 0 (в файле 1)"};
    r.strAccess = "без пароля";
    return r;
}

// The record's time is written in local time, so the expectation is built the same way and holds
// in any time zone. 32 bytes cover the 19 characters this format makes.
std::string LocalTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char sz[32];
    std::strftime(sz, sizeof sz, "%Y-%m-%d %H:%M:%S", &tm);
    return sz;
}

class CsvFormatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place. Each test then gets a fresh directory, so the
        // numbered file names never meet files from another run.
        char szDir[] = "/tmp/rn52csvfmtXXXXXX";
        ASSERT_NE(mkdtemp(szDir), nullptr);
        m_strDir = szDir;
    }
    // remove_all deletes the directory and every file the test wrote into it.
    void TearDown() override { std::filesystem::remove_all(m_strDir); }
    std::string m_strDir;
};

} // namespace

TEST_F(CsvFormatsTest, EveryWriterInBothFormats) {
    using FnWrite = std::function<bool(const std::string&, ECsvFormat, std::string&)>;
    const std::string strIso = FormatIsoTimeMs(kTimeMs);
    const std::string strLocal = LocalTime(static_cast<std::time_t>(kTimeMs / 1000));
    // Each entry pairs one writer with the exact file text expected in each of the two formats.
    struct tagWRITER {
        const char* szName;
        FnWrite fnWrite;
        std::string strPlain, strExcel;
    } writers[] = {
        {"poll --csv",
         [](const std::string& strPath, ECsvFormat e, std::string& strError) {
             CPollCsvFile file;
             // The && chain runs Write only after Open succeeds and Close only after Write
             // succeeds. The error is read afterwards, whichever step stopped the chain.
             const bool bOk = file.Open(strPath, e) && file.Write(OnePoll()) && file.Close();
             strError = file.GetError();
             return bOk;
         },
         "time,CEU,Ctr,rate,OSt1,OSt2,start\n" + strIso + ",-12.5,125,9.960,1,0,1\n",
         kBom + "time;CEU;Ctr;rate;OSt1;OSt2;start\n" + strIso + ";-12,5;125;9,960;1;0;1\n"},
        {"the chart's save",
         [](const std::string& strPath, ECsvFormat e, std::string& strError) {
             CPollHistory history;
             tagPOLL_INPUT in;
             in.nWallMs = kTimeMs;
             // A counter of -1255 with two decimal places is written as -12.55, or -12,55 in Excel
             // format.
             in.nCounter = -1255;
             in.wDecimalPoint = 2;
             in.nPulses = 125;
             in.byOut1 = 1;
             // The check on nSamples makes sure the history took exactly one sample before the
             // save.
             return history.Append(in).nSamples == 1 && SavePollCsv(history, strPath, strError, e);
         },
         // The first poll has no rate yet.
         "time,CEU,Ctr,rate,OSt1,OSt2,start\n" + strIso + ",-12.55,125,,1,0,1\n",
         kBom + "time;CEU;Ctr;rate;OSt1;OSt2;start\n" + strIso + ";-12,55;125;;1;0;1\n"},
        {"the line scan",
         [](const std::string& strPath, ECsvFormat e, std::string& strError) {
             tagLINE_COUNTER a, b;
             a.wAddress = 16;
             // "A;B" needs quotes only in Excel format and "1,2" only in Plain format. The count
             // -5 covers a negative value, and bLine makes the expected line column read 9600 8N1.
             a.strDevice = "A;B";
             a.strVersion = "1,2";
             a.bCount = true;
             a.nCount = -5;
             a.bLine = true;
             // This counter sets only its conflict flag, so its row has just the address and "да"
             // in the last column.
             b.wAddress = 17;
             b.bConflict = true;
             return SaveLineScanCsv({a, b}, strPath, strError, e);
         },
         "Адрес,Имя,Версия,Режим,Счетчик,Настройки линии,Конфликт\n"
         "16,A;B,\"1,2\",,-5,9600 8N1,\n17,,,,,,да\n",
         kBom + "Адрес;Имя;Версия;Режим;Счетчик;Настройки линии;Конфликт\n"
                "16;\"A;B\";1,2;;-5;9600 8N1;\n17;;;;;;да\n"},
        {"the commissioning record",
         [](const std::string& strPath, ECsvFormat e, std::string& strError) {
             // Appending to a file that does not exist yet gives the header followed by one line.
             return AppendCommissionRecord(strPath, Commissioned(), strError, e);
         },
         "Время,Адрес,Имя,Версия,Результат,Расхождения,Доступ\n" + strLocal +
             ",21,RN52,\"1,2\",расхождение,U1: 5 (в файле 6); dP: 0 (в файле 1),без пароля\n",
         kBom + "Время;Адрес;Имя;Версия;Результат;Расхождения;Доступ\n" + strLocal +
             ";21;RN52;1,2;расхождение;\"U1: 5 (в файле 6); dP: 0 (в файле 1)\";без пароля\n"},
        {"watch --csv",
         [](const std::string& strPath, ECsvFormat e, std::string& strError) {
             CCsvWatchSink sink;
             const bool bOk =
                 sink.Open(strPath, e) && sink.Put(Answered()) && sink.Put(Gap()) && sink.Close();
             strError = sink.GetError();
             return bOk;
         },
         "time,address,status,CEU,Ctr,rate,OSt1,OSt2,start\n" + strIso +
             ",17,ok,-12.5,125,9.960,1,0,1\n" + strIso + ",18,нет ответа; порт,,,,,,\n",
         kBom + "time;address;status;CEU;Ctr;rate;OSt1;OSt2;start\n" + strIso +
             ";17;ok;-12,5;125;9,960;1;0;1\n" + strIso + ";18;\"нет ответа; порт\";;;;;;\n"},
    };
    // The counter numbers the files so that each writer and format pair writes its own path.
    int n = 0;
    for (const tagWRITER& w : writers)
        for (const ECsvFormat e : {ECsvFormat::Plain, ECsvFormat::Excel}) {
            SCOPED_TRACE(std::string(w.szName) + ", " + CsvFormatName(e));
            const std::string strPath = m_strDir + "/" + std::to_string(n++) + ".csv";
            std::string strError;
            // A failed write ends the test and prints the writer's own error, instead of going on
            // to compare a file that was never written.
            ASSERT_TRUE(w.fnWrite(strPath, e, strError)) << strError;
            // The whole file is compared byte for byte, including the leading bytes and the final
            // newline.
            EXPECT_EQ(ReadAll(strPath), e == ECsvFormat::Excel ? w.strExcel : w.strPlain);
        }
}

// The record and the watch file are added to: without a format asked for in
// the format they were begun in, never in the other (refused, the file as it
// was, the message naming both).
TEST_F(CsvFormatsTest, FilesAddedToKeepTheFormatTheyWereBegunIn) {
    using FnAppend =
        std::function<bool(const std::string&, std::optional<ECsvFormat>, std::string&)>;
    // fnAppend adds to a file that may already exist, and fnRow gives the single row one such call
    // should add in a given format.
    struct tagAPPENDER {
        const char* szName;
        FnAppend fnAppend;
        std::function<std::string(ECsvFormat)> fnRow;
    } appenders[] = {
        {"the commissioning record",
         [](const std::string& strPath, std::optional<ECsvFormat> e, std::string& strError) {
             return AppendCommissionRecord(strPath, Commissioned(), strError, e);
         },
         [](ECsvFormat e) { return CommissionCsvLine(Commissioned(), e); }},
        {"watch --csv",
         [](const std::string& strPath, std::optional<ECsvFormat> e, std::string& strError) {
             CCsvWatchSink sink;
             const bool bOk = sink.Open(strPath, e) && sink.Put(Answered()) && sink.Close();
             strError = sink.GetError();
             return bOk;
         },
         [](ECsvFormat e) { return WatchCsvRow(Answered(), e); }},
    };
    // nullopt stands for no format being asked for, in which case the file's own format is
    // expected to be used.
    const std::optional<ECsvFormat> asked[] = {std::nullopt, ECsvFormat::Plain, ECsvFormat::Excel};
    int n = 0;
    // 2 appenders × 2 formats begun × 3 requests give 12 files, each at its own path.
    for (const tagAPPENDER& a : appenders)
        for (const ECsvFormat eBegun : {ECsvFormat::Plain, ECsvFormat::Excel})
            for (const std::optional<ECsvFormat>& eAsked : asked) {
                SCOPED_TRACE(std::string(a.szName) + ", begun " + CsvFormatName(eBegun) +
                             ", asked " + (eAsked ? CsvFormatName(*eAsked) : "none"));
                const std::string strPath = m_strDir + "/" + std::to_string(n++) + ".csv";
                std::string strError;
                // The first call creates the file in eBegun, which converts implicitly to the
                // optional.
                ASSERT_TRUE(a.fnAppend(strPath, eBegun, strError)) << strError;
                const std::string strBefore = ReadAll(strPath);
                // rfind(x, 0) == 0 tests that the file starts with x. For Plain format x is empty,
                // so the check passes for any content.
                ASSERT_EQ(strBefore.rfind(eBegun == ECsvFormat::Excel ? kBom : "", 0), 0u);
                // A conflicting request is one such as a file begun in Plain format with Excel
                // format asked.
                if (eAsked && *eAsked != eBegun) {
                    EXPECT_FALSE(a.fnAppend(strPath, eAsked, strError));
                    EXPECT_NE(strError.find(std::string("начат как ") + CsvFormatTitle(eBegun)),
                              std::string::npos)
                        << strError;
                    EXPECT_NE(strError.find(CsvFormatTitle(*eAsked)), std::string::npos)
                        << strError;
                    EXPECT_NE(strError.find(strPath), std::string::npos) << strError;
                    // The refused call must leave the file byte-for-byte as it was.
                    EXPECT_EQ(ReadAll(strPath), strBefore);
                } else {
                    ASSERT_TRUE(a.fnAppend(strPath, eAsked, strError)) << strError;
                    // The expected row is built in eBegun, not eAsked, because with nullopt the
                    // file's own format is the only one that can apply.
                    EXPECT_EQ(ReadAll(strPath), strBefore + a.fnRow(eBegun));
                }
            }
}

// A record whose last line was cut short (the program killed while writing)
// gets that line ended before the next, and stays in its format.
TEST_F(CsvFormatsTest, ARecordCutShortIsEndedInItsOwnFormat) {
    const std::string strPath = m_strDir + "/record.csv";
    // The Excel header is followed by a line with no newline, standing in for a write cut short.
    const std::string strBegun = CommissionCsvHeader(ECsvFormat::Excel) + "2026-12-17 10:00;2";
    std::ofstream(strPath, std::ios::binary) << strBegun;
    std::string strError;
    // No format is passed, so the format has to be taken from the file itself.
    ASSERT_TRUE(AppendCommissionRecord(strPath, Commissioned(), strError)) << strError;
    // A "\n" ends the cut line first, and the new row follows in Excel format.
    EXPECT_EQ(ReadAll(strPath),
              strBegun + "\n" + CommissionCsvLine(Commissioned(), ECsvFormat::Excel));
}
