#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include "print/FakeSurface.h"
#include "print/ReportJob.h"

namespace {

// tm_isdst -1 lets mktime decide daylight saving, so the formatted clock time matches the given
// fields in any local zone.
std::time_t LocalTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec) {
    std::tm tm{};
    tm.tm_year = nYear - 1900;
    tm.tm_mon = nMonth - 1;
    tm.tm_mday = nDay;
    tm.tm_hour = nHour;
    tm.tm_min = nMin;
    tm.tm_sec = nSec;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

const std::time_t kPrintTime = LocalTime(2026, 12, 16, 10, 37, 10);
// The title ends with FormatReportDate's text for kPrintTime: day/month/two-digit year, two
// blanks, then the time.
const char* const kTitleNotConnected =
    "Конфигурация счетчика импульсов: нет ( версия ПО: нет ). 16/12/26  10:37:10";

// A header cell must be bold and match one of the three header strings, which tells it apart from
// the bold title.
bool IsHeader(const CFakeSurface::tagTEXT_OP& t) {
    return t.bBold && (t.strText == kReportHeaders[0] || t.strText == kReportHeaders[1] ||
                       t.strText == kReportHeaders[2]);
}

// The data cells of a page, in drawing order (title and header left out).
std::vector<CFakeSurface::tagTEXT_OP> DataCells(const CFakeSurface::tagPAGE& page) {
    // Keeping only non-bold texts relies on the job drawing the title and header bold and every
    // data cell in normal weight.
    std::vector<CFakeSurface::tagTEXT_OP> cells;
    for (const auto& t : page.texts)
        if (!t.bBold)
            cells.push_back(t);
    return cells;
}

int Height(const tagBOX& b) {
    return b.nBottom - b.nTop;
}

} // namespace

TEST(ReportData, RowsInTableOrderWithoutBaudRateAndResetAction) {
    CParametersRN52 params;
    // The second argument is the connection state, which the title test shows affects only the
    // title.
    const tagREPORT_DATA data = BuildReportData(params, false, kPrintTime);

    const std::vector<std::string> names = {
        "Len", "PrtY", "Sbit", "A.Len", "Addr", "rS.dL", "dP",    "inP",  "oUt",  "SPM",  "U1",
        "U2",  "t1",   "t2",   "FdP",   "F",    "FrEq",  "Cnt.t", "LoCK", "ind2", "brHt", "SiG"};
    // The 22 names leave out the baud rate and reset-action rows; each row's title and value must
    // equal what the parameter object gives for the row at the same index of kReportRows.
    ASSERT_EQ(data.rows.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(data.rows[i].strName, names[i]) << i;
        const int nRow = kReportRows[i];
        EXPECT_EQ(data.rows[i].strTitle, params.GetRow(nRow).strTitle) << i;
        EXPECT_EQ(data.rows[i].strValue, params.GetValueText(nRow)) << i;
    }
    EXPECT_EQ(data.rows.front().strTitle, "Биты данных");
    EXPECT_EQ(data.rows.back().strTitle, "Тип входного сигнала");
    for (const auto& row : data.rows) {
        EXPECT_NE(row.strTitle, "Скорость");
        EXPECT_NE(row.strTitle, "Действия по сигналу <Сброс>");
    }
}

TEST(ReportData, TitleNamesTheDeviceOnlyWhileConnected) {
    EXPECT_EQ(FormatReportDate(kPrintTime), "16/12/26  10:37:10");

    CParametersRN52 params; // "dev" and "ver" hold "нет" from construction
    EXPECT_EQ(BuildReportData(params, false, kPrintTime).strTitle, kTitleNotConnected);

    // A counter that was connected and then lost leaves its name in the block.
    Utf8ToTextField("RN52", params.v.dev);
    Utf8ToTextField("1.07", params.v.ver);
    // With the flag false, the filled fields are ignored and the title still reads as not
    // connected.
    EXPECT_EQ(BuildReportData(params, false, kPrintTime).strTitle, kTitleNotConnected);
    EXPECT_EQ(BuildReportData(params, true, kPrintTime).strTitle,
              "Конфигурация счетчика импульсов: RN52 ( версия ПО: 1.07 ). 16/12/26  10:37:10");
}

TEST(ReportGeometry, MarginsAndColumnShares) {
    struct Case {
        int nWidthMm, nHeightMm;
        int nRight, nBottom;
        std::array<int, 4> cols;
    } cases[] = {
        // W = 1700: 7/16 = 743.75 and 2/16 = 212.5, both truncated.
        {200, 287, 1900, 2770, {200, 943, 1155, 1900}},
        {210, 297, 2000, 2870, {200, 987, 1212, 2000}},
        {203, 289, 1930, 2790, {200, 956, 1172, 1930}},
    };
    // Right and bottom are each the page size in tenths minus 100; e.g. 203 mm gives right 1930
    // and W 1730, so the edges are 200+756=956 and 956+216=1172, and the last edge sits on the
    // right margin.
    for (const auto& c : cases) {
        const tagREPORT_GEOMETRY geo = ComputeReportGeometry(c.nWidthMm, c.nHeightMm);
        EXPECT_EQ(geo.nLeft, 200);
        EXPECT_EQ(geo.nTop, 100);
        EXPECT_EQ(geo.nRight, c.nRight) << c.nWidthMm;
        EXPECT_EQ(geo.nBottom, c.nBottom) << c.nHeightMm;
        EXPECT_EQ(geo.nColumnX, c.cols) << c.nWidthMm;
    }
}

class ReportJobTest : public ::testing::Test {
protected:
    // Rebuilds the data from params on every call, so a test can change params first; the job's
    // page count must equal the pages the fake recorded.
    EPrintResult Print() {
        data = BuildReportData(params, false, kPrintTime);
        CReportJob job(surface, data);
        const EPrintResult result = job.Draw();
        EXPECT_EQ(job.GetPageCount(), static_cast<int>(surface.pages.size()));
        return result;
    }

    // Top line of each data row on a page: the horizontal lines between the
    // header's top line and the closing bottom line.
    static std::vector<int> HorizontalLines(const CFakeSurface::tagPAGE& page) {
        // Keeps y values in drawing order and leaves out vertical lines, whose x values are equal.
        std::vector<int> ys;
        for (const auto& l : page.lines)
            if (l.nY1 == l.nY2)
                ys.push_back(l.nY1);
        return ys;
    }

    CParametersRN52 params;
    tagREPORT_DATA data;
    CFakeSurface surface;
};

TEST_F(ReportJobTest, FirstPageTitleHeaderRowsAndLines) {
    ASSERT_EQ(Print(), EPrintResult::kPrinted);
    ASSERT_EQ(surface.pages.size(), 1u);
    EXPECT_TRUE(surface.bEnded);
    EXPECT_EQ(surface.strDocName, kTitleNotConnected);
    const auto& page = surface.pages[0];

    // Fonts asked for: Arial 4.5 mm, Cyrillic, fixed pitch, normal and bold.
    ASSERT_GE(surface.fonts.size(), 2u);
    for (const auto& f : surface.fonts) {
        EXPECT_EQ(f.strFace, "Arial");
        EXPECT_EQ(f.nHeight, 45);
        EXPECT_EQ(f.nCharSet, 204);
        EXPECT_TRUE(f.bFixedPitch);
        EXPECT_TRUE(f.nWeight == 400 || f.nWeight == 700);
    }

    // 75 bold characters of 2.4 mm do not fit in 170 mm: two lines of 6 mm.
    const auto& title = page.texts[0];
    EXPECT_EQ(title.strText, kTitleNotConnected);
    EXPECT_TRUE(title.bBold);
    EXPECT_EQ(title.align, ETextAlign::kCenter);
    EXPECT_EQ(title.box.nLeft, 200);
    EXPECT_EQ(title.box.nTop, 100);
    // Two bold title lines of 60 each: 100 + 120 = 220.
    EXPECT_EQ(title.box.nBottom, 220);
    EXPECT_LE(title.box.nRight, 1900);
    EXPECT_GT(title.box.nRight, 1700);

    // Table top T = 100 + title + one bold line; insets IV = 50/4, IH = 20/2.
    const int nT = 100 + 120 + 60;
    // Each header box is its column inset by IH=10 on both sides, starting IV=12 below T; one bold
    // line of 60 ends the text at T+72, so the header row closes at T+84.
    const std::vector<std::array<int, 4>> headerBoxes = {{210, nT + 12, 933, nT + 72},
                                                         {953, nT + 12, 1145, nT + 72},
                                                         {1165, nT + 12, 1890, nT + 72}};
    for (int i = 0; i < 3; ++i) {
        const auto& t = page.texts[1 + i];
        EXPECT_EQ(t.strText, kReportHeaders[i]);
        EXPECT_TRUE(t.bBold);
        EXPECT_EQ(t.align, ETextAlign::kLeft);
        EXPECT_EQ((std::array<int, 4>{t.box.nLeft, t.box.nTop, t.box.nRight, t.box.nBottom}),
                  headerBoxes[i]);
    }

    const auto cells = DataCells(page);
    // Three cells per row in column order: display title, protocol name, value.
    ASSERT_EQ(cells.size(), 3 * data.rows.size());
    for (size_t r = 0; r < data.rows.size(); ++r) {
        EXPECT_EQ(cells[3 * r].strText, data.rows[r].strTitle);
        EXPECT_EQ(cells[3 * r + 1].strText, data.rows[r].strName);
        EXPECT_EQ(cells[3 * r + 2].strText, data.rows[r].strValue);
    }

    // Horizontal lines: T, the header's bottom, one per row top, the bottom;
    // four vertical lines from T down to that bottom.
    const std::vector<int> ys = HorizontalLines(page);
    // The count N+2 holds because the header's bottom is also the first row's top: T, N row tops,
    // and the closing line.
    ASSERT_EQ(ys.size(), 1 + data.rows.size() + 1);
    EXPECT_EQ(ys.front(), nT);
    EXPECT_EQ(ys[1], nT + 84);
    EXPECT_TRUE(std::is_sorted(ys.begin(), ys.end()));
    for (const auto& l : page.lines)
        if (l.nY1 == l.nY2) {
            EXPECT_EQ(l.nX1, 200);
            EXPECT_EQ(l.nX2, 1900);
        }
    std::vector<int> xs;
    for (const auto& l : page.lines)
        if (l.nX1 == l.nX2) {
            xs.push_back(l.nX1);
            EXPECT_EQ(l.nY1, nT);
            EXPECT_EQ(l.nY2, ys.back());
        }
    EXPECT_EQ(xs, (std::vector<int>{200, 943, 1155, 1900}));
    // At 74 per single-line row, starting from T+84=364, all rows fit above the 2770 margin on one
    // page.
    EXPECT_LT(ys.back(), 2770);
}

TEST_F(ReportJobTest, WrappedValueMakesTheWholeRowTaller) {
    // Each call replaces the fake so that pages and fonts start empty, prints with the given SPM,
    // and returns the SPM row's three cells, its height (the next line minus its top) and the
    // table's bottom.
    auto spmRow = [&](int nSpm) {
        params.v.SPM = static_cast<uint16_t>(nSpm);
        surface = CFakeSurface();
        EXPECT_EQ(Print(), EPrintResult::kPrinted);
        const auto cells = DataCells(surface.pages.at(0));
        const size_t r =
            std::find(kReportRows.begin(), kReportRows.end(), ROW_SPM) - kReportRows.begin();
        const std::vector<int> ys = HorizontalLines(surface.pages.at(0));
        // ys[0] is T, ys[1 + r] the top line of data row r.
        return std::make_tuple(cells.at(3 * r), cells.at(3 * r + 1), cells.at(3 * r + 2),
                               ys.at(2 + r) - ys.at(1 + r), ys.back());
    };

    // "Продолжить счет без сброса ( 0 )" fits in one line of the value column.
    const auto [title0, name0, value0, height0, bottom0] = spmRow(0);
    EXPECT_EQ(Height(value0.box), 50);
    // One normal line of 50 plus IV=12 above and below gives a row 74 high.
    EXPECT_EQ(height0, 50 + 2 * 12);

    // "Остановить счет до появления сигнала <сброс> ( 1 )" needs two lines, and
    // the display name and protocol name cells grow with it.
    const auto [title1, name1, value1, height1, bottom1] = spmRow(1);
    EXPECT_EQ(value1.strText, "Остановить счет до появления сигнала <сброс> ( 1 )");
    EXPECT_EQ(Height(value1.box), 100);
    EXPECT_EQ(Height(title1.box), 100);
    EXPECT_EQ(Height(name1.box), 100);
    EXPECT_EQ(height1, 100 + 2 * 12);
    // The extra wrapped line adds 50 to the table's bottom, so every later row shifts down by
    // exactly that much.
    EXPECT_EQ(bottom1 - bottom0, 50);
}

TEST_F(ReportJobTest, RowsThatDoNotFitContinueOnAPageWithHeaderAtTenMillimetres) {
    surface.nHeightMm = 100; // bottom limit 900
    ASSERT_EQ(Print(), EPrintResult::kPrinted);
    ASSERT_GE(surface.pages.size(), 2u);

    // Rows start at 280 + 84 and take 74 each: page 1 ends after "dP" (its
    // bottom at 882), as "inP" would reach 956.
    const auto first = DataCells(surface.pages[0]);
    // dP is the seventh row, so page 1 holds 7 rows of 3 cells.
    ASSERT_EQ(first.size(), 3u * 7);
    EXPECT_EQ(first.back().strText, params.GetValueText(ROW_DP));
    EXPECT_EQ(HorizontalLines(surface.pages[0]).back(), 882);

    std::vector<std::string> printed;
    for (size_t p = 0; p < surface.pages.size(); ++p) {
        const auto& page = surface.pages[p];
        const auto cells = DataCells(page);
        // Gathering protocol names across pages checks that every row prints once, in order, and
        // is never split or repeated.
        for (size_t i = 0; i < cells.size(); i += 3)
            printed.push_back(cells[i + 1].strText);
        const std::vector<int> ys = HorizontalLines(page);
        EXPECT_LT(ys.back(), 900) << "page " << p + 1;
        if (p == 0)
            continue;
        // No title; the header row first, its line at 10 mm.
        ASSERT_GE(page.texts.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(IsHeader(page.texts[i])) << "page " << p + 1;
            // On continuation pages the header's top line is at the 10 mm margin, so the header
            // text sits IV=12 below it.
            EXPECT_EQ(page.texts[i].box.nTop, 100 + 12);
        }
        EXPECT_EQ(std::count_if(page.texts.begin(), page.texts.end(),
                                [](const auto& t) { return t.strText == kTitleNotConnected; }),
                  0);
        EXPECT_EQ(ys.front(), 100);
        for (const auto& l : page.lines)
            if (l.nX1 == l.nX2) {
                EXPECT_EQ(l.nY1, 100);
                EXPECT_EQ(l.nY2, ys.back());
            }
    }
    EXPECT_EQ(DataCells(surface.pages[1]).at(1).strText, "inP");
    std::vector<std::string> expected;
    for (const auto& row : data.rows)
        expected.push_back(row.strName);
    EXPECT_EQ(printed, expected);
}

TEST(ReportJob, RowTallerThanAnEmptyPageIsPrintedOnItsOwnAndTheJobEnds) {
    CParametersRN52 params;
    tagREPORT_DATA data = BuildReportData(params, false, kPrintTime);
    std::string strHuge;
    for (int i = 0; i < 400; ++i)
        strHuge += "слово ";
    // The value column's interior is 1890-1165=725, i.e. 36 characters, so six five-letter words
    // fit per line; 400 words need about 67 lines, over 3300, which is more than any page.
    data.rows[0].strValue = strHuge;

    CFakeSurface surface;
    ASSERT_EQ(CReportJob(surface, data).Draw(), EPrintResult::kPrinted);
    ASSERT_EQ(surface.pages.size(), 3u);
    // Page 1 gets only the title and header, the oversized row is drawn alone on page 2 and not
    // split, and the remaining rows resume on page 3.
    EXPECT_TRUE(DataCells(surface.pages[0]).empty());
    const auto second = DataCells(surface.pages[1]);
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[2].strText, strHuge);
    EXPECT_EQ(DataCells(surface.pages[2]).size(), 3 * (data.rows.size() - 1));
}

TEST(ReportJob, EveryEndingReleasesTheSurfaceThenNotifiesOnce) {
    struct Case {
        const char* szName;
        std::function<void(CFakeSurface&)> setup;
        EPrintResult result;
        size_t nPages;
        bool bAborted;
    } cases[] = {
        {"printed", [](CFakeSurface&) {}, EPrintResult::kPrinted, 1, false},
        {"document refused", [](CFakeSurface& s) { s.bFailBeginDocument = true; },
         EPrintResult::kStartFailed, 0, false},
        {"page too small", [](CFakeSurface& s) { s.nWidthMm = 25; }, EPrintResult::kStartFailed, 0,
         false},
        {"first page refused", [](CFakeSurface& s) { s.nFailBeginPage = 1; },
         EPrintResult::kPageFailed, 0, true},
        {"second page refused",
         [](CFakeSurface& s) {
             // A 100 mm page forces a second page, which the fake refuses after one page has been
             // recorded.
             s.nHeightMm = 100;
             s.nFailBeginPage = 2;
         },
         EPrintResult::kPageFailed, 1, true},
        {"document not finished", [](CFakeSurface& s) { s.bFailEndDocument = true; },
         EPrintResult::kEndFailed, 1, false},
        {"device lost while drawing", [](CFakeSurface& s) { s.bThrowOnDraw = true; },
         EPrintResult::kFailed, 1, true},
    };
    CParametersRN52 params;
    const tagREPORT_DATA data = BuildReportData(params, false, kPrintTime);
    // Failures before a page starts end without an abort; a refused page or a throw while drawing
    // aborts the started document; a failed EndDocument is not aborted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        auto pSurface = std::make_unique<CFakeSurface>();
        c.setup(*pSurface);
        bool bDestroyed = false, bAborted = false;
        size_t nPages = 0;
        CFakeSurface* pFake = pSurface.get();
        // State is captured in the destructor because the surface no longer exists by the time the
        // callback runs.
        pFake->onDestroyed = [&] {
            bDestroyed = true;
            bAborted = pFake->bAborted;
            nPages = pFake->pages.size();
        };
        int nDone = 0;
        EPrintResult notified = EPrintResult::kNoSurface;
        // Moving the surface in gives RunReportJob ownership, so its release triggers onDestroyed;
        // the callback must see bDestroyed already set and must run exactly once with the returned
        // result.
        const EPrintResult result = RunReportJob(std::move(pSurface), data, [&](EPrintResult r) {
            EXPECT_TRUE(bDestroyed) << "the printer must be released first";
            notified = r;
            ++nDone;
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(notified, c.result);
        EXPECT_EQ(nDone, 1);
        EXPECT_EQ(nPages, c.nPages);
        EXPECT_EQ(bAborted, c.bAborted);
    }

    int nDone = 0;
    // A null surface still invokes the callback once, with kNoSurface.
    EXPECT_EQ(RunReportJob(nullptr, data,
                           [&](EPrintResult r) {
                               EXPECT_EQ(r, EPrintResult::kNoSurface);
                               ++nDone;
                           }),
              EPrintResult::kNoSurface);
    EXPECT_EQ(nDone, 1);
}
