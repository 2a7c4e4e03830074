/*
 * Implements IPrintSurface for tests with fixed font metrics, and records every drawn text and
 * line per page, every selected font and the document lifecycle flags. SelectFont switches between
 * the normal and bold metrics that CharWidth, LineHeight, Wrap and MeasureText then use, so
 * measurements agree with what DrawText records. BeginDocument must succeed before BeginPage adds
 * a page, and any drawing outside an open page throws. Public switches make BeginDocument, a
 * chosen BeginPage, EndDocument or DrawText fail, so that a job's error paths can be exercised.
 */
#pragma once
#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "print/PrintSurface.h"

// A drawing surface with known metrics that records what is drawn.
// Every character (UTF-8 code point) is exactly one average width wide;
// lines break at blanks, and a word wider than the box stays whole.
class CFakeSurface : public IPrintSurface {
public:
    struct tagTEXT_OP {
        std::string strText;
        tagBOX box;
        ETextAlign align;
        bool bBold;
    };
    struct tagLINE_OP {
        int nX1, nY1, nX2, nY2;
    };
    struct tagPAGE {
        std::vector<tagTEXT_OP> texts;
        std::vector<tagLINE_OP> lines;
    };

    // Metrics, 0.1 mm.
    static constexpr int kNormalHeight = 50, kNormalWidth = 20;
    static constexpr int kBoldHeight = 60, kBoldWidth = 24;

    int nWidthMm = 200, nHeightMm = 287;
    bool bFailBeginDocument = false;
    int nFailBeginPage = 0; // refuse to start this page (1-based); 0 never
    bool bFailEndDocument = false;
    bool bThrowOnDraw = false;

    std::vector<tagPAGE> pages;
    std::vector<tagFONT_SPEC> fonts; // every font selected, in order
    std::string strDocName;
    bool bStarted = false, bEnded = false, bAborted = false;
    // Called from the destructor, so a test can capture the fake's state at the moment its owner
    // releases it.
    std::function<void()> onDestroyed;

    ~CFakeSurface() override {
        if (onDestroyed)
            onDestroyed();
    }

    // Counts UTF-8 code points by skipping continuation bytes (10xxxxxx); "Вкл" is 6 bytes but 3
    // characters, so Cyrillic text measures by letter, not by byte.
    static int CountChars(const std::string& s) {
        int n = 0;
        for (const unsigned char c : s)
            n += (c & 0xC0) != 0x80;
        return n;
    }

    int CharWidth() const { return m_bBold ? kBoldWidth : kNormalWidth; }
    int LineHeight() const { return m_bBold ? kBoldHeight : kNormalHeight; }

    // Greedy word wrap into lines of at most nWidth.
    std::vector<std::string> Wrap(const std::string& strText, int nWidth) const {
        std::vector<std::string> lines;
        std::string strLine;
        size_t nPos = 0;
        // The empty check makes empty text produce no lines; after a trailing blank, nPos equals
        // size() once more and yields an empty word, which only appends a space.
        while (nPos <= strText.size() && !strText.empty()) {
            size_t nEnd = strText.find(' ', nPos);
            if (nEnd == std::string::npos)
                nEnd = strText.size();
            const std::string strWord = strText.substr(nPos, nEnd - nPos);
            const std::string strTry = strLine.empty() ? strWord : strLine + " " + strWord;
            // A word starts a new line only when the current line is non-empty, so an over-wide
            // word still gets a line of its own; e.g. at nWidth 100 in normal weight, "abc de" is
            // 6×20=120, so "de" moves down.
            if (!strLine.empty() && CountChars(strTry) * CharWidth() > nWidth) {
                lines.push_back(strLine);
                strLine = strWord;
            } else {
                strLine = strTry;
            }
            nPos = nEnd + 1;
        }
        if (!strLine.empty())
            lines.push_back(strLine);
        return lines;
    }

    void GetPrintableSizeMm(int& w, int& h) override {
        w = nWidthMm;
        h = nHeightMm;
    }
    void SelectFont(const tagFONT_SPEC& font) override {
        fonts.push_back(font);
        // Weight 700 or more counts as bold; later measurements and draws use the bold metrics
        // until another font is selected.
        m_bBold = font.nWeight >= 700;
    }
    tagFONT_METRICS GetFontMetrics() override { return {LineHeight(), CharWidth()}; }
    tagTEXT_SIZE MeasureText(const std::string& strText, int nWidth, ETextAlign) override {
        tagTEXT_SIZE size;
        const auto lines = Wrap(strText, nWidth);
        for (const auto& l : lines)
            size.nWidth = std::max(size.nWidth, CountChars(l) * CharWidth());
        size.nHeight = static_cast<int>(lines.size()) * LineHeight();
        return size;
    }
    void DrawText(const std::string& strText, const tagBOX& box, ETextAlign align) override {
        if (bThrowOnDraw)
            throw std::runtime_error("device lost");
        // Page() throws when no page is open; bBold records the font in effect at draw time.
        Page().texts.push_back({strText, box, align, m_bBold});
    }
    void DrawLine(int x1, int y1, int x2, int y2) override {
        Page().lines.push_back({x1, y1, x2, y2});
    }
    bool BeginDocument(const std::string& strName) override {
        strDocName = strName;
        bStarted = !bFailBeginDocument;
        return bStarted;
    }
    bool BeginPage() override {
        // The number of recorded pages plus one is the 1-based number of the page being started; a
        // refused page adds nothing to pages.
        if (!bStarted || static_cast<int>(pages.size()) + 1 == nFailBeginPage)
            return false;
        pages.emplace_back();
        m_bInPage = true;
        return true;
    }
    bool EndPage() override {
        const bool bOk = m_bInPage;
        m_bInPage = false;
        return bOk;
    }
    bool EndDocument() override {
        // Fails while a page is still open, so a job must call EndPage before EndDocument.
        bEnded = bStarted && !m_bInPage && !bFailEndDocument;
        return bEnded;
    }
    // Records an abort only if the document had been started.
    void AbortDocument() override { bAborted = bStarted; }

private:
    tagPAGE& Page() {
        if (!m_bInPage)
            throw std::logic_error("drawing outside a page");
        return pages.back();
    }
    bool m_bBold = false;
    bool m_bInPage = false;
};
