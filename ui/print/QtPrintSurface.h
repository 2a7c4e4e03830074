#pragma once
// The report's drawing surface on Qt paged devices: a printer (QPrinter) or a
// PDF file (QPdfWriter over a QSaveFile). Lengths come in tenths of a
// millimetre and are mapped onto the device's pixels here, so that text is
// measured at exactly the size it is drawn.
#include <QFont>
#include <QPainter>
#include <QSaveFile>
#include <QString>
#include <map>
#include <memory>
#include <tuple>

#include "print/PrintSurface.h"

class QPagedPaintDevice;
class QPdfWriter;
class QPrinter;

class CQtPrintSurface : public IPrintSurface {
public:
    ~CQtPrintSurface() override = default;

    void GetPrintableSizeMm(int& nWidthMm, int& nHeightMm) override;
    void SelectFont(const tagFONT_SPEC& font) override;
    tagFONT_METRICS GetFontMetrics() override;
    tagTEXT_SIZE MeasureText(const std::string& strText, int nWidth, ETextAlign align) override;
    void DrawText(const std::string& strText, const tagBOX& box, ETextAlign align) override;
    void DrawLine(int nX1, int nY1, int nX2, int nY2) override;
    bool BeginDocument(const std::string& strDocName) override;
    bool BeginPage() override;
    bool EndPage() override;
    bool EndDocument() override;
    void AbortDocument() override;

protected:
    CQtPrintSurface() = default;
    // The device drawn on; set once by the derived constructor.
    void Attach(QPagedPaintDevice* pDevice);
    // For the derived destructor: an unfinished document is aborted.
    void Close();

    // Names the document and readies the output; false when it cannot be written.
    virtual bool PrepareDocument(const QString& strName) = 0;
    virtual bool FinishDocument() = 0; // after the painter ended
    virtual void CancelDocument() = 0; // the output is to be dropped

private:
    QFont MakeFont(const tagFONT_SPEC& fontSpec);
    double ToDeviceX(int n) const { return n * m_dScaleX; }
    double ToDeviceY(int n) const { return n * m_dScaleY; }

    QPagedPaintDevice* m_pDevice = nullptr;
    QPainter m_painter;
    double m_dScaleX = 1, m_dScaleY = 1; // device pixels per 0.1 mm
    std::map<std::tuple<std::string, int, int, bool>, QFont> m_fonts;
    QFont m_font;
    int m_nPages = 0;
};

// A printer chosen in the print dialog; released (the job handed to the
// spooler or dropped) when the surface is destroyed.
class CPrinterSurface : public CQtPrintSurface {
public:
    explicit CPrinterSurface(std::unique_ptr<QPrinter> pPrinter);
    ~CPrinterSurface() override;

private:
    bool PrepareDocument(const QString& strName) override;
    bool FinishDocument() override;
    void CancelDocument() override;

    std::unique_ptr<QPrinter> m_pPrinter;
};

// A PDF file on A4 portrait paper at 1200 dpi, without paper margins: the
// report's own margins are the page's. The file is replaced only when the
// whole document was written; an existing file survives any failure.
class CPdfSurface : public CQtPrintSurface {
public:
    explicit CPdfSurface(const QString& strPath);
    ~CPdfSurface() override;

    // Why the file was not written (empty while nothing failed).
    QString GetError() const { return m_strError; }

private:
    bool PrepareDocument(const QString& strName) override;
    bool FinishDocument() override;
    void CancelDocument() override;

    std::unique_ptr<QSaveFile> m_pFile;
    std::unique_ptr<QPdfWriter> m_pWriter;
    QString m_strError;
};
