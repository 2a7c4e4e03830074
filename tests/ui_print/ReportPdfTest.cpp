// The report through the Qt surface: written as PDF, then read back with
// poppler's pdfinfo and pdftotext.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "ui/print/PrintIds.h"
#include "ui/print/ReportPrinter.h"

namespace {

// Output of a poppler tool, failing the test when it cannot run.
QString RunTool(const char* szTool, const QStringList& args) {
    // Waits up to 30 seconds; a timeout, a crash or a nonzero exit adds a non-fatal failure and
    // returns an empty string, so callers then find no match.
    QProcess proc;
    proc.start(QString::fromUtf8(szTool), args);
    if (!proc.waitForFinished(30000) || proc.exitStatus() != QProcess::NormalExit ||
        proc.exitCode() != 0) {
        ADD_FAILURE() << szTool << " failed (poppler-utils installed?): "
                      << proc.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(proc.readAllStandardOutput());
}

int PageCount(const QString& strPdf) {
    const QString info = RunTool(RN52_PDFINFO, {strPdf});
    const auto match = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    // pdfinfo prints a "Pages:" line; -1 stands for no such line, for example after the tool
    // failed.
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// Text of one page (nPage >= 1) or of all pages (0), laid out as on paper.
QString PageText(const QString& strPdf, int nPage = 0) {
    // -layout keeps each row's columns on one text line, so a name and its value stay together;
    // -f/-l with the same number limit the output to one page, and "-" sends the text to stdout.
    QStringList args = {QStringLiteral("-layout"), QStringLiteral("-enc"), QStringLiteral("UTF-8")};
    if (nPage > 0)
        args << QStringLiteral("-f") << QString::number(nPage) << QStringLiteral("-l")
             << QString::number(nPage);
    args << strPdf << QStringLiteral("-");
    return RunTool(RN52_PDFTOTEXT, args);
}

// The protocol names of the rows, in the order they appear in the text.
std::vector<std::string> NamesInOrder(const QString& text, const tagREPORT_DATA& data) {
    std::vector<std::pair<qsizetype, std::string>> found;
    for (const auto& row : data.rows) {
        // The name must have whitespace on both sides, so it is not found inside a longer word;
        // escape() keeps regex characters in names literal. Only the first match counts, and a row
        // whose name is not found is dropped, which makes the comparison with AllNames fail.
        const QRegularExpression re(
            QStringLiteral("\\s%1\\s")
                .arg(QRegularExpression::escape(QString::fromStdString(row.strName))));
        const auto m = re.match(text);
        if (m.hasMatch())
            found.emplace_back(m.capturedStart(), row.strName);
    }
    // Pairs sort by text position first, so a name found at offset 10 comes before one found at
    // offset 40, giving the order on paper.
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (const auto& f : found)
        names.push_back(f.second);
    return names;
}

std::vector<std::string> AllNames(const tagREPORT_DATA& data) {
    std::vector<std::string> names;
    for (const auto& row : data.rows)
        names.push_back(row.strName);
    return names;
}

// A PDF ends with its "%%EOF" marker once the writer has finished it.
bool EndsLikeAPdf(const QString& strPath) {
    std::ifstream file(strPath.toStdString(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
    // The marker must lie within the last 8 bytes, which allows a trailing line end; a missing
    // file reads as empty and gives false.
    const size_t nPos = content.rfind("%%EOF");
    return nPos != std::string::npos && content.size() - nPos <= 8;
}

std::time_t FixedTime() {
    // tm_year counts from 1900 and tm_mon from zero; tm_isdst = -1 lets mktime decide daylight
    // saving, so the header prints back the same local fields the test expects.
    std::tm tm{};
    tm.tm_year = 126;
    tm.tm_mon = 11;
    tm.tm_mday = 16;
    tm.tm_hour = 10;
    tm.tm_min = 37;
    tm.tm_sec = 10;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Message boxes answered at once, and remembered.
class CRecordedMessages : public IMessageBoxes {
public:
    // Answers Ok at once, ignoring title and buttons, and keeps text and icon in parallel vectors
    // for the checks.
    EMsgAnswer ShowMessageBox(const std::string& strText, EMsgIcon eIcon, const std::string&,
                              EMsgButtons) override {
        texts.push_back(strText);
        icons.push_back(eIcon);
        return EMsgAnswer::Ok;
    }
    std::vector<std::string> texts;
    std::vector<EMsgIcon> icons;
};

// The dialogs answered by the test: a "printer" that writes a PDF file, or
// none at all, and a scripted PDF path.
class CScriptedPrinter : public CReportPrinter {
public:
    using CReportPrinter::CReportPrinter;

    // Selects what ChoosePrinter does: return a PDF-file printer, return nullptr as for a
    // cancelled dialog, or return nullptr with bNoPrinter set.
    enum class EPrinter { kPdfFile, kCancelled, kNoneInstalled } ePrinter = EPrinter::kPdfFile;
    QString strPrinterOutput;
    QString strPdfPath; // empty: the save dialog is cancelled
    // Counts ChoosePrinter calls, so a test can show that the PDF command never asks for a
    // printer.
    int nPrinterAsked = 0;

protected:
    std::unique_ptr<QPrinter> ChoosePrinter(QWidget*, bool& bNoPrinter) override {
        ++nPrinterAsked;
        bNoPrinter = ePrinter == EPrinter::kNoneInstalled;
        if (ePrinter != EPrinter::kPdfFile)
            return nullptr;
        // A high-resolution A4 portrait printer writing PDF to strPrinterOutput, so the printed
        // job can be read back with poppler.
        auto pPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
        pPrinter->setOutputFormat(QPrinter::PdfFormat);
        pPrinter->setOutputFileName(strPrinterOutput);
        pPrinter->setPageSize(QPageSize(QPageSize::A4));
        pPrinter->setPageOrientation(QPageLayout::Portrait);
        return pPrinter;
    }
    QString ChoosePdfPath(QWidget*, const QString&) override { return strPdfPath; }
};

class ReportPdfTest : public ::testing::Test {
protected:
    // Stops the test before any file is written when the temporary folder could not be made.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString Path(const char* szName) const { return dir.filePath(QString::fromUtf8(szName)); }

    QTemporaryDir dir;
    CParametersRN52 params;
};

} // namespace

TEST_F(ReportPdfTest, OnePageWithTitleHeaderAndTheRowsInOrder) {
    // A fixed time makes the header's date and time string predictable.
    const tagREPORT_DATA data = BuildReportData(params, false, FixedTime());
    const QString strPdf = Path("report.pdf");
    QString strError;
    ASSERT_EQ(CReportPrinter::WriteReportPdf(data, strPdf, &strError), EPrintResult::kPrinted)
        << strError.toStdString();

    EXPECT_EQ(PageCount(strPdf), 1);
    const QString text = PageText(strPdf);
    const QString simple = text.simplified();
    // Checked on whitespace-collapsed text, because -layout pads columns with runs of spaces.
    for (const char* sz : {"Конфигурация счетчика импульсов: нет ( версия ПО: нет ).",
                           "16/12/26 10:37:10", "Параметр", "Имя", "Значение", "Биты данных",
                           "8 бит ( 1 )", "ВУ вкл. на время после уставки ( 2 )", "999999", "50000",
                           "Тип входного сигнала", "n-P-n ( 0 )"})
        EXPECT_TRUE(simple.contains(QString::fromUtf8(sz))) << sz << "\n" << text.toStdString();
    for (const char* sz : {"Скорость", "Действия по сигналу", "bPS", "rSt "})
        EXPECT_FALSE(simple.contains(QString::fromUtf8(sz))) << sz;
    // Every row name is present and appears in the same order as in the data.
    EXPECT_EQ(NamesInOrder(text, data), AllNames(data));
}

TEST_F(ReportPdfTest, RowsThatDoNotFitContinueOnTheNextPageUnderTheHeader) {
    tagREPORT_DATA data = BuildReportData(params, false, FixedTime());
    // Values of several lines each: the table no longer fits on one A4 page.
    for (auto& row : data.rows)
        for (int i = 0; i < 3; ++i)
            row.strValue += " длинное пояснение к значению, занимающее еще одну строку";
    const QString strPdf = Path("long.pdf");
    ASSERT_EQ(CReportPrinter::WriteReportPdf(data, strPdf), EPrintResult::kPrinted);

    const int nPages = PageCount(strPdf);
    // ASSERT stops here if the table still fits on one page, since the page loop would then check
    // nothing.
    ASSERT_GE(nPages, 2);
    // Each continuation page starts with the table header, while the title appears only on page 1.
    for (int p = 2; p <= nPages; ++p) {
        const QString page = PageText(strPdf, p);
        EXPECT_TRUE(page.trimmed().startsWith(QStringLiteral("Параметр"))) << page.toStdString();
        EXPECT_FALSE(page.contains(QStringLiteral("Конфигурация счетчика"))) << p;
    }
    EXPECT_TRUE(PageText(strPdf, 1).contains(QStringLiteral("Конфигурация счетчика")));
    // Across all pages no row is lost or reordered at a page break.
    EXPECT_EQ(NamesInOrder(PageText(strPdf), data), AllNames(data));
}

TEST_F(ReportPdfTest, PrintJobRunsOnAWorkerAndNotifiesAfterTheOutputIsComplete) {
    CRecordedMessages messages;
    CScriptedPrinter printer(&messages);
    printer.strPrinterOutput = Path("printed.pdf");

    std::mutex mutex;
    std::condition_variable cv;
    int nDone = 0;
    bool bComplete = false;
    params.v.Addr = 123;
    // StartPrint returns true once the job has started; the callback runs on the worker, so the
    // file check happens there and the shared counters are guarded by the mutex.
    ASSERT_TRUE(printer.StartPrint(nullptr, params, false, [&] {
        // The printer is already released: its file is whole.
        const bool bWhole = EndsLikeAPdf(printer.strPrinterOutput);
        std::lock_guard<std::mutex> lock(mutex);
        bComplete = bWhole;
        ++nDone;
        cv.notify_all();
    }));
    // The worker prints the values as they were when the command ran.
    params.v.Addr = 77;
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waits at most 60 seconds; on timeout the ASSERT ends the test.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return nDone > 0; }));
    }
    // Joining before checking IsRunning and reading the file makes sure the worker has finished.
    printer.Join();
    EXPECT_EQ(nDone, 1);
    EXPECT_TRUE(bComplete);
    EXPECT_FALSE(printer.IsRunning());
    EXPECT_TRUE(messages.texts.empty());

    const QString simple = PageText(printer.strPrinterOutput).simplified();
    EXPECT_TRUE(simple.contains(QStringLiteral("Базовый адрес устройства Addr 123")))
        << simple.toStdString();
    EXPECT_TRUE(simple.contains(QStringLiteral("( версия ПО: нет )")));
}

TEST_F(ReportPdfTest, PrintCommandWithoutPrinterPointsToThePdfCommand) {
    CRecordedMessages messages;
    CScriptedPrinter printer(&messages);
    int nDone = 0;

    // A cancelled printer dialog makes StartPrint return false and show no box.
    printer.ePrinter = CScriptedPrinter::EPrinter::kCancelled;
    EXPECT_FALSE(printer.StartPrint(nullptr, params, false, [&] { ++nDone; }));
    EXPECT_TRUE(messages.texts.empty()) << "a cancelled dialog says nothing";

    // With no printer installed, one warning box is shown, and its text points to the PDF command.
    printer.ePrinter = CScriptedPrinter::EPrinter::kNoneInstalled;
    EXPECT_FALSE(printer.StartPrint(nullptr, params, false, [&] { ++nDone; }));
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.icons[0], EMsgIcon::Warning);
    EXPECT_EQ(messages.texts[0], kszTextNoPrinter);
    EXPECT_NE(messages.texts[0].find("Сохранить отчет в PDF..."), std::string::npos);

    // Neither case starts the worker or runs the callback.
    EXPECT_FALSE(printer.IsRunning());
    EXPECT_EQ(nDone, 0);
}

TEST_F(ReportPdfTest, SaveReportPdfCommand) {
    CRecordedMessages messages;
    CScriptedPrinter printer(&messages);

    // Cancelled: nothing written, nothing said.
    EXPECT_FALSE(printer.SaveReportPdf(nullptr, params, true));
    EXPECT_TRUE(messages.texts.empty());

    // A name without an extension gets ".pdf".
    printer.strPdfPath = Path("отчет");
    // The device name and version fill the report title checked below.
    Utf8ToTextField("RN52", params.v.dev);
    Utf8ToTextField("1.07", params.v.ver);
    EXPECT_TRUE(printer.SaveReportPdf(nullptr, params, true));
    EXPECT_TRUE(messages.texts.empty());
    const QString strPdf = Path("отчет.pdf");
    ASSERT_TRUE(QFileInfo::exists(strPdf));
    EXPECT_EQ(PageCount(strPdf), 1);
    EXPECT_TRUE(PageText(strPdf).simplified().contains(
        QStringLiteral("Конфигурация счетчика импульсов: RN52 ( версия ПО: 1.07 )")));

    // A folder that does not exist: an error box naming the file.
    printer.strPdfPath = Path("нет такой папки/отчет.pdf");
    EXPECT_FALSE(printer.SaveReportPdf(nullptr, params, true));
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.icons[0], EMsgIcon::Error);
    EXPECT_EQ(messages.texts[0].rfind(kszTextPdfFailed, 0), 0u);
    EXPECT_NE(messages.texts[0].find(printer.strPdfPath.toStdString()), std::string::npos);
    EXPECT_FALSE(QFileInfo::exists(printer.strPdfPath));
    // The PDF command never calls ChoosePrinter.
    EXPECT_EQ(printer.nPrinterAsked, 0);
}

int main(int argc, char** argv) {
    // Uses the offscreen platform unless one is already set, so the tests run without a display;
    // QApplication must exist before QPrinter is used.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
