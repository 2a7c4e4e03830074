#pragma once
#include <string>

// The drawing surface the report is laid out on: a printer, a PDF file or a
// test fake. Every length is in tenths of a millimetre, measured from the top
// left corner of the printable area, y growing downwards.

// A font request, as a printer driver's font matching takes it.
struct tagFONT_SPEC {
    std::string strFace;      // face name, e.g. "Arial"
    int nHeight = 0;          // cell height (ascent + descent), 0.1 mm
    int nWeight = 400;        // 400 normal, 700 bold
    bool bFixedPitch = false; // asked for; the matching may still give a proportional face
    int nCharSet = 0;         // 204 for Cyrillic
};

// Metrics of the selected font, 0.1 mm.
struct tagFONT_METRICS {
    int nHeight = 0;       // line height: ascent + descent
    int nAveCharWidth = 0; // average character width
};

// Size of word-wrapped text: the widest line and the height of all lines.
struct tagTEXT_SIZE {
    int nWidth = 0;
    int nHeight = 0;
};

struct tagBOX {
    int nLeft = 0;
    int nTop = 0;
    int nRight = 0;
    int nBottom = 0;
};

enum class ETextAlign { kLeft, kCenter };

class IPrintSurface {
public:
    virtual ~IPrintSurface() = default;

    // Printable area in whole millimetres, as the device reports it.
    virtual void GetPrintableSizeMm(int& nWidthMm, int& nHeightMm) = 0;

    // Makes the font current for the metrics, measuring and drawing below.
    virtual void SelectFont(const tagFONT_SPEC& font) = 0;
    virtual tagFONT_METRICS GetFontMetrics() = 0;
    // Size of the text word-wrapped to nWidth (lines break at blanks; a word
    // wider than nWidth stays whole). Empty text has height 0.
    virtual tagTEXT_SIZE MeasureText(const std::string& strText, int nWidth, ETextAlign align) = 0;
    // Draws the text word-wrapped inside the box from its top, with a
    // transparent background and without clipping to the box.
    virtual void DrawText(const std::string& strText, const tagBOX& box, ETextAlign align) = 0;
    // A solid black line 0.1 mm wide.
    virtual void DrawLine(int nX1, int nY1, int nX2, int nY2) = 0;

    // Document and pages. BeginDocument names the job; false when the device
    // refuses it. BeginPage is called once before every page, EndPage after it.
    virtual bool BeginDocument(const std::string& strDocName) = 0;
    virtual bool BeginPage() = 0;
    virtual bool EndPage() = 0;
    // False when the output could not be completed (for a file: not written).
    virtual bool EndDocument() = 0;
    // Abandons a started document (nothing drawn is kept); harmless when none was started.
    virtual void AbortDocument() = 0;
};
