#pragma once
#include <array>
#include <functional>
#include <memory>

#include "print/PrintSurface.h"
#include "print/ReportData.h"

// Page geometry of the report, 0.1 mm from the top left corner of the
// printable area.
struct tagREPORT_GEOMETRY {
    int nLeft = 200; // 20 mm left margin
    int nRight = 0;  // 10 mm right margin: 10 * width - 100
    int nTop = 100;  // first element of every page
    int nBottom = 0; // a row reaching this limit goes to the next page: 10 * height - 100
    std::array<int, 4> nColumnX{}; // left edges of "Параметр", "Имя", "Значение", then nRight
};

// Geometry for a printable area of nWidthMm x nHeightMm. The usable width W is
// split 7/16, 2/16 and the rest, each share truncated.
tagREPORT_GEOMETRY ComputeReportGeometry(int nWidthMm, int nHeightMm);

// The two report fonts: "Arial", cell height 4.5 mm, Cyrillic, fixed pitch
// asked for; normal (400) or bold (700).
tagFONT_SPEC GetReportFont(bool bBold);

enum class EPrintResult {
    kPrinted,     // every row printed and the document ended
    kNoSurface,   // no printer was given
    kStartFailed, // the document could not be started, or the page is too small for the table
    kPageFailed,  // a page could not be started or ended; the document was aborted
    kEndFailed,   // the document could not be finished (for a file: not written)
    kFailed,      // drawing failed unexpectedly; the document was aborted
};

// Lays the report out and draws it on a surface: the title on the first
// page, the header row on every page, the rows in order, a page break before
// a row that would reach the bottom limit, and the table's lines per page.
class CReportJob {
public:
    CReportJob(IPrintSurface& surface, const tagREPORT_DATA& data);

    // Draws the whole document. A started document that cannot go on is aborted.
    EPrintResult Draw();
    int GetPageCount() const { return m_nPages; }

private:
    int MeasureRow(const std::array<const std::string*, 3>& cells, int& nTextHeight);
    void DrawRow(const std::array<const std::string*, 3>& cells, int nTop, int nTextHeight);

    IPrintSurface& m_surface;
    const tagREPORT_DATA& m_data;
    tagREPORT_GEOMETRY m_geo;
    int m_nInsetV = 0; // text below a row's top line: line height / 4
    int m_nInsetH = 0; // text inside a column's edges: average character width / 2
    int m_nPages = 0;
};

// Runs one print job to its end on a worker or the caller's thread: draws the
// report, then destroys the surface (releasing the printer or closing the
// file) and only then calls onDone with the result, whatever the ending:
// success, a refused document or page, an exception, or no surface at all.
EPrintResult RunReportJob(std::unique_ptr<IPrintSurface> pSurface, const tagREPORT_DATA& data,
                          const std::function<void(EPrintResult)>& onDone);
