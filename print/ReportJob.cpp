/*
 * Lays the report out as a three-column table on an IPrintSurface and drives its document and page
 * calls. Draw derives margins and columns from the printable size and insets from the normal font,
 * refuses a layout too small before BeginDocument, then on each page draws the title (first page
 * only), the bold header row, as many data rows as fit, the closing line and the column rules;
 * nNext carries the next row across pages. RunReportJob turns an exception into kFailed with the
 * document abandoned, releases the surface, then reports.
 */
#include "print/ReportJob.h"

#include <algorithm>

tagREPORT_GEOMETRY ComputeReportGeometry(int nWidthMm, int nHeightMm) {
    tagREPORT_GEOMETRY geo;
    // Sizes come in whole millimetres; times 10 gives tenths, and 100 tenths (10 mm) stay free at
    // the right and bottom.
    geo.nRight = 10 * nWidthMm - 100;
    geo.nBottom = 10 * nHeightMm - 100;
    const int nWidth = geo.nRight - geo.nLeft;
    // Shares are 7/16, 2/16 and the remainder: a width of 1600 gives 700, 200 and 700,
    // integer-division leftovers going to the value column.
    const int w0 = 7 * nWidth / 16;
    const int w1 = 2 * nWidth / 16;
    geo.nColumnX = {geo.nLeft, geo.nLeft + w0, geo.nLeft + w0 + w1, geo.nRight};
    return geo;
}

tagFONT_SPEC GetReportFont(bool bBold) {
    tagFONT_SPEC font;
    font.strFace = "Arial";
    font.nHeight = 45;
    font.nWeight = bBold ? 700 : 400;
    font.bFixedPitch = true;
    font.nCharSet = 204;
    return font;
}

CReportJob::CReportJob(IPrintSurface& surface, const tagREPORT_DATA& data)
    : m_surface(surface), m_data(data) {}

int CReportJob::MeasureRow(const std::array<const std::string*, 3>& cells, int& nTextHeight) {
    nTextHeight = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        // Each cell's text width is its column less the inset on both sides.
        const int nBoxWidth = m_geo.nColumnX[i + 1] - m_geo.nColumnX[i] - 2 * m_nInsetH;
        const tagTEXT_SIZE size = m_surface.MeasureText(*cells[i], nBoxWidth, ETextAlign::kLeft);
        nTextHeight = std::max(nTextHeight, size.nHeight);
    }
    // With a 45-tall text and an inset of 11 the row is 67 high.
    return nTextHeight + 2 * m_nInsetV;
}

void CReportJob::DrawRow(const std::array<const std::string*, 3>& cells, int nTop,
                         int nTextHeight) {
    for (size_t i = 0; i < cells.size(); ++i) {
        const tagBOX box{m_geo.nColumnX[i] + m_nInsetH, nTop + m_nInsetV,
                         m_geo.nColumnX[i + 1] - m_nInsetH, nTop + m_nInsetV + nTextHeight};
        m_surface.DrawText(*cells[i], box, ETextAlign::kLeft);
    }
}

EPrintResult CReportJob::Draw() {
    m_nPages = 0;
    const tagFONT_SPEC fontNormal = GetReportFont(false);
    const tagFONT_SPEC fontBold = GetReportFont(true);

    int nWidthMm = 0, nHeightMm = 0;
    m_surface.GetPrintableSizeMm(nWidthMm, nHeightMm);
    m_geo = ComputeReportGeometry(nWidthMm, nHeightMm);
    m_surface.SelectFont(fontNormal);
    const tagFONT_METRICS normal = m_surface.GetFontMetrics();
    m_surface.SelectFont(fontBold);
    const tagFONT_METRICS bold = m_surface.GetFontMetrics();
    // Derived from the normal font, these insets serve the bold header row too.
    m_nInsetV = normal.nHeight / 4;
    m_nInsetH = normal.nAveCharWidth / 2;

    // A device reporting no usable area would get a table with negative
    // columns; refuse it before a job is started.
    for (size_t i = 0; i + 1 < m_geo.nColumnX.size(); ++i)
        if (m_geo.nColumnX[i + 1] - m_geo.nColumnX[i] <= 2 * m_nInsetH)
            return EPrintResult::kStartFailed;
    if (m_geo.nBottom <= m_geo.nTop)
        return EPrintResult::kStartFailed;

    // From here on a failure must abandon the started document.
    if (!m_surface.BeginDocument(m_data.strTitle))
        return EPrintResult::kStartFailed;

    // Kept as named strings because the cell array holds only pointers to them.
    const std::string strHeaders[3] = {kReportHeaders[0], kReportHeaders[1], kReportHeaders[2]};
    const std::array<const std::string*, 3> headerCells = {&strHeaders[0], &strHeaders[1],
                                                           &strHeaders[2]};
    const int nLeft = m_geo.nLeft, nRight = m_geo.nRight;
    size_t nNext = 0;
    for (;;) {
        if (!m_surface.BeginPage()) {
            m_surface.AbortDocument();
            return EPrintResult::kPageFailed;
        }
        const bool bFirstPage = ++m_nPages == 1;

        m_surface.SelectFont(fontBold);
        int nTableTop = m_geo.nTop;
        if (bFirstPage) {
            // Measured centred in the full width, then drawn centred in the
            // measured box: a one-line title starts at the left edge, the
            // lines of a longer one are centred between the margins.
            const tagTEXT_SIZE size =
                m_surface.MeasureText(m_data.strTitle, nRight - nLeft, ETextAlign::kCenter);
            const tagBOX box{nLeft, m_geo.nTop, nLeft + size.nWidth, m_geo.nTop + size.nHeight};
            m_surface.DrawText(m_data.strTitle, box, ETextAlign::kCenter);
            // One bold line height separates the title from the table.
            nTableTop = m_geo.nTop + size.nHeight + bold.nHeight;
        }
        m_surface.DrawLine(nLeft, nTableTop, nRight, nTableTop);

        int nTextHeight = 0;
        // nY becomes the bottom of the header row, where the first data row starts.
        int nY = nTableTop + MeasureRow(headerCells, nTextHeight);
        DrawRow(headerCells, nTableTop, nTextHeight);

        m_surface.SelectFont(fontNormal);
        bool bRowOnPage = false;
        while (nNext < m_data.rows.size()) {
            const tagREPORT_ROW& row = m_data.rows[nNext];
            const std::array<const std::string*, 3> cells = {&row.strTitle, &row.strName,
                                                             &row.strValue};
            const int nHeight = MeasureRow(cells, nTextHeight);
            // A row that does not fit even under the header of an empty
            // continuation page is drawn there anyway, running past the
            // limit, instead of asking for new pages without end.
            if (nY + nHeight >= m_geo.nBottom && (bRowOnPage || bFirstPage))
                break;
            m_surface.DrawLine(nLeft, nY, nRight, nY);
            DrawRow(cells, nY, nTextHeight);
            nY += nHeight;
            ++nNext;
            bRowOnPage = true;
        }

        // The bottom line and the vertical rules run from the table top to the last row drawn.
        m_surface.DrawLine(nLeft, nY, nRight, nY);
        for (const int nX : m_geo.nColumnX)
            m_surface.DrawLine(nX, nTableTop, nX, nY);
        if (!m_surface.EndPage()) {
            m_surface.AbortDocument();
            return EPrintResult::kPageFailed;
        }
        // With no data rows at all, one page with the title and header is printed.
        if (nNext >= m_data.rows.size())
            break;
    }
    return m_surface.EndDocument() ? EPrintResult::kPrinted : EPrintResult::kEndFailed;
}

EPrintResult RunReportJob(std::unique_ptr<IPrintSurface> pSurface, const tagREPORT_DATA& data,
                          const std::function<void(EPrintResult)>& onDone) {
    // Without a surface nothing is drawn, but onDone still hears kNoSurface.
    EPrintResult result = EPrintResult::kNoSurface;
    if (pSurface) {
        try {
            result = CReportJob(*pSurface, data).Draw();
        } catch (...) {
            result = EPrintResult::kFailed;
            // AbortDocument may throw too; that is swallowed so the surface is still released and
            // onDone still runs.
            try {
                pSurface->AbortDocument();
            } catch (...) {
            }
        }
    }
    // The printer is released before the view hears that printing ended, so
    // that it finds nothing left to release.
    pSurface.reset();
    if (onDone)
        onDone(result);
    return result;
}
