/*
 * Draws the report with a QPainter on a paged device in units of 0.1 mm, converted through the
 * scales that Attach sets. CPrinterSurface and CPdfSurface supply the device and the prepare,
 * finish and cancel steps for a system printer or a PDF file. Calls run BeginDocument, then
 * BeginPage and drawing for each page, then EndDocument, or AbortDocument to drop the output.
 * Drawing outside a begun document does nothing, but measuring works before it through the
 * device's font metrics. Fonts are cached by face, height, weight and pitch.
 */
#include "ui/print/QtPrintSurface.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QPrinter>
#include <cmath>

namespace {

int TextFlags(ETextAlign align) {
    return Qt::AlignTop | Qt::TextWordWrap |
           (align == ETextAlign::kCenter ? Qt::AlignHCenter : Qt::AlignLeft);
}

QString ToQString(const std::string& str) {
    return QString::fromUtf8(str.data(), qsizetype(str.size()));
}

} // namespace

void CQtPrintSurface::Attach(QPagedPaintDevice* pDevice) {
    m_pDevice = pDevice;
    // One unit is 0.1 mm: 254 units to the inch.
    m_dScaleX = pDevice->logicalDpiX() / 254.0;
    m_dScaleY = pDevice->logicalDpiY() / 254.0;
}

void CQtPrintSurface::Close() {
    // The destructors call this, so a document left open is cancelled rather than finished.
    if (m_painter.isActive())
        AbortDocument();
}

void CQtPrintSurface::GetPrintableSizeMm(int& nWidthMm, int& nHeightMm) {
    nWidthMm = m_pDevice ? m_pDevice->widthMM() : 0;
    nHeightMm = m_pDevice ? m_pDevice->heightMM() : 0;
}

QFont CQtPrintSurface::MakeFont(const tagFONT_SPEC& fontSpec) {
    const auto key =
        std::make_tuple(fontSpec.strFace, fontSpec.nHeight, fontSpec.nWeight, fontSpec.bFixedPitch);
    // A cached font keeps the pixel size fitted on the device it was first made for.
    const auto it = m_fonts.find(key);
    if (it != m_fonts.end())
        return it->second;

    // Qt has no character-set field: any face it picks draws Cyrillic from
    // Unicode, falling back per glyph where the face lacks one.
    QFont font(ToQString(fontSpec.strFace));
    font.setStyleHint(QFont::SansSerif);
    font.setFixedPitch(fontSpec.bFixedPitch);
    font.setWeight(fontSpec.nWeight >= 700 ? QFont::Bold : QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    // The request is a cell height (ascent + descent); Qt sizes the em
    // square, so scale the em until the matched face's cell has that height.
    const double dCell = ToDeviceY(fontSpec.nHeight);
    font.setPixelSize(std::max(1, int(std::lround(dCell))));
    // For example, a cell of 236.2 pixels first sets size 236; if the face then reports a height
    // of 270, the size becomes lround(236 × 236.2 / 270) = 206.
    const double dHeight = QFontMetricsF(font, m_pDevice).height();
    if (dHeight > 0)
        font.setPixelSize(std::max(1, int(std::lround(font.pixelSize() * dCell / dHeight))));
    m_fonts.emplace(key, font);
    return font;
}

void CQtPrintSurface::SelectFont(const tagFONT_SPEC& fontSpec) {
    m_font = MakeFont(fontSpec);
    if (m_painter.isActive())
        m_painter.setFont(m_font);
}

tagFONT_METRICS CQtPrintSurface::GetFontMetrics() {
    const QFontMetricsF fm(m_font, m_pDevice);
    return {int(std::lround(fm.height() / m_dScaleY)),
            int(std::lround(fm.averageCharWidth() / m_dScaleX))};
}

tagTEXT_SIZE CQtPrintSurface::MeasureText(const std::string& strText, int nWidth,
                                          ETextAlign align) {
    if (strText.empty())
        return {};
    // The 1e6-pixel height leaves only the width to wrap the text, and a negative width counts as
    // 0.
    const QRectF rcBox(0, 0, ToDeviceX(std::max(nWidth, 0)), 1e6);
    const QString text = ToQString(strText);
    // Measured the way it is drawn: with the painter once the document runs.
    const QRectF rc =
        m_painter.isActive()
            ? m_painter.boundingRect(rcBox, TextFlags(align), text)
            : QFontMetricsF(m_font, m_pDevice).boundingRect(rcBox, TextFlags(align), text);
    // The 1e-6 stops float noise from adding a unit: a width of 100.0000001 units gives 100, while
    // 100.01 gives 101.
    return {int(std::ceil(rc.width() / m_dScaleX - 1e-6)),
            int(std::ceil(rc.height() / m_dScaleY - 1e-6))};
}

void CQtPrintSurface::DrawText(const std::string& strText, const tagBOX& box, ETextAlign align) {
    if (!m_painter.isActive() || strText.empty())
        return;
    const QRectF rc(ToDeviceX(box.nLeft), ToDeviceY(box.nTop), ToDeviceX(box.nRight - box.nLeft),
                    ToDeviceY(box.nBottom - box.nTop));
    // TextDontClip lets lines past the box's bottom still be drawn.
    m_painter.drawText(rc, TextFlags(align) | Qt::TextDontClip, ToQString(strText));
}

void CQtPrintSurface::DrawLine(int nX1, int nY1, int nX2, int nY2) {
    if (m_painter.isActive())
        m_painter.drawLine(QPointF(ToDeviceX(nX1), ToDeviceY(nY1)),
                           QPointF(ToDeviceX(nX2), ToDeviceY(nY2)));
}

bool CQtPrintSurface::BeginDocument(const std::string& strDocName) {
    // Refused when no device is attached, when a document already runs, or when the backend cannot
    // prepare, such as an invalid printer or a PDF file that will not open.
    if (!m_pDevice || m_painter.isActive() || !PrepareDocument(ToQString(strDocName)))
        return false;
    if (!m_painter.begin(m_pDevice))
        return false;
    m_painter.setRenderHint(QPainter::Antialiasing, true);
    m_painter.setRenderHint(QPainter::TextAntialiasing, true);
    m_painter.setPen(QPen(Qt::black, ToDeviceX(1), Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    m_painter.setBrush(Qt::white);
    m_painter.setBackgroundMode(Qt::TransparentMode);
    m_painter.setFont(m_font);
    // The count restarts so that the first BeginPage uses the page the painter opened.
    m_nPages = 0;
    return true;
}

bool CQtPrintSurface::BeginPage() {
    if (!m_painter.isActive())
        return false;
    // The painter opened page 1; every further page is asked for.
    if (m_nPages > 0 && !m_pDevice->newPage())
        return false;
    ++m_nPages;
    return true;
}

bool CQtPrintSurface::EndPage() {
    return m_painter.isActive();
}

bool CQtPrintSurface::EndDocument() {
    if (!m_painter.isActive())
        return false;
    if (!m_painter.end()) {
        // A failed end still cancels, so a PDF file is not committed.
        CancelDocument();
        return false;
    }
    return FinishDocument();
}

void CQtPrintSurface::AbortDocument() {
    if (!m_painter.isActive())
        return;
    // Cancelling comes before ending the painter, so ending does not complete the output.
    CancelDocument();
    m_painter.end();
}

// --- printer ---

CPrinterSurface::CPrinterSurface(std::unique_ptr<QPrinter> pPrinter)
    : m_pPrinter(std::move(pPrinter)) {
    if (m_pPrinter)
        Attach(m_pPrinter.get());
}

CPrinterSurface::~CPrinterSurface() {
    Close();
}

bool CPrinterSurface::PrepareDocument(const QString& strName) {
    if (!m_pPrinter || !m_pPrinter->isValid())
        return false;
    m_pPrinter->setDocName(strName);
    return true;
}

bool CPrinterSurface::FinishDocument() {
    return m_pPrinter->printerState() != QPrinter::Error;
}

void CPrinterSurface::CancelDocument() {
    m_pPrinter->abort();
}

// --- PDF file ---

CPdfSurface::CPdfSurface(const QString& strPath)
    : m_pFile(std::make_unique<QSaveFile>(strPath)),
      m_pWriter(std::make_unique<QPdfWriter>(m_pFile.get())) {
    // Sets 1200 dpi on an A4 portrait page with no margins, so the printable size reported is the
    // whole sheet.
    m_pWriter->setResolution(1200);
    m_pWriter->setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
    m_pWriter->setCreator(QStringLiteral("cfgrn52"));
    Attach(m_pWriter.get());
}

CPdfSurface::~CPdfSurface() {
    Close();
    // QSaveFile drops a file that was never committed; the old one stays.
}

bool CPdfSurface::PrepareDocument(const QString& strName) {
    m_pWriter->setTitle(strName);
    // The file opens only when a document begins, and its error text is kept in m_strError.
    if (!m_pFile->open(QIODevice::WriteOnly)) {
        m_strError = m_pFile->errorString();
        return false;
    }
    return true;
}

bool CPdfSurface::FinishDocument() {
    // commit puts the finished file in place of the target; until then the target is untouched.
    if (!m_pFile->commit()) {
        m_strError = m_pFile->errorString();
        return false;
    }
    return true;
}

void CPdfSurface::CancelDocument() {
    m_pFile->cancelWriting();
    // An earlier error text is kept; otherwise a generic one is set.
    if (m_strError.isEmpty())
        m_strError = QStringLiteral("запись прервана");
}
