/*
 * Produces the configuration report in two ways for the main view: printed on a worker thread, or
 * written as a PDF on the calling thread. StartPrint gets a printer from ChoosePrinter and builds
 * the report data from the parameters and the current time. It wraps the printer in a
 * CPrinterSurface and moves both into a std::thread that runs RunReportJob. m_bRunning refuses a
 * second job and is cleared by that job's completion callback. SaveReportPdf gets a path from
 * ChoosePdfPath and calls WriteReportPdf, which draws a CReportJob onto a CPdfSurface. Messages go
 * through ShowMessage, which prefers the injected IMessageBoxes.
 */
#include "ui/print/ReportPrinter.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPageLayout>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <ctime>
#include <system_error>

#include "ui/print/PrintIds.h"
#include "ui/print/QtPrintSurface.h"

CReportPrinter::CReportPrinter(IMessageBoxes* pMessages) : m_pMessages(pMessages) {}

// Joining here keeps the worker from outliving this object, which its callback captures; a
// joinable std::thread that is destroyed would also terminate the program.
CReportPrinter::~CReportPrinter() {
    Join();
}

// Blocks until the worker's function returns. When no thread was started, or it was already
// joined, joinable() is false and this returns at once.
void CReportPrinter::Join() {
    if (m_thread.joinable())
        m_thread.join();
}

void CReportPrinter::ShowMessage(QWidget* pParent, EMsgIcon eIcon, const QString& strText) {
    if (m_pMessages) {
        // On this path pParent is not used, and the box offers only an Ok button.
        m_pMessages->ShowMessageBox(strText.toStdString(), eIcon, {}, EMsgButtons::Ok);
        return;
    }
    // Error maps to Critical, Warning to Warning, and every other icon to Information.
    const QMessageBox::Icon icon = eIcon == EMsgIcon::Error     ? QMessageBox::Critical
                                   : eIcon == EMsgIcon::Warning ? QMessageBox::Warning
                                                                : QMessageBox::Information;
    QMessageBox box(icon, QGuiApplication::applicationDisplayName(), strText, QMessageBox::Ok,
                    pParent);
    box.exec();
}

std::unique_ptr<QPrinter> CReportPrinter::ChoosePrinter(QWidget* pParent, bool& bNoPrinter) {
    // Checked first so that the caller can tell "no printer installed" from a cancelled dialog;
    // both cases return null.
    bNoPrinter = QPrinterInfo::availablePrinters().isEmpty();
    if (bNoPrinter)
        return nullptr;
    // Every job starts from the default printer; nothing is kept between jobs.
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    // When no default printer is set although printers exist, the QPrinter is built without a
    // QPrinterInfo.
    auto pPrinter = info.isNull() ? std::make_unique<QPrinter>(QPrinter::HighResolution)
                                  : std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    // Set before the dialog so that it opens with A4 portrait; PrintShowPageSize still lets the
    // user change the page size.
    pPrinter->setPageSize(QPageSize(QPageSize::A4));
    pPrinter->setPageOrientation(QPageLayout::Portrait);

    QPrintDialog dlg(pPrinter.get(), pParent);
    // No page ranges, selection or printing to a file; copies and collation
    // stay with the printer's driver.
    dlg.setOptions(QAbstractPrintDialog::PrintShowPageSize |
                   QAbstractPrintDialog::PrintCollateCopies);
    // An accepted dialog whose printer is not valid is treated like a cancel.
    if (dlg.exec() != QDialog::Accepted || !pPrinter->isValid())
        return nullptr;
    return pPrinter;
}

QString CReportPrinter::ChoosePdfPath(QWidget* pParent, const QString& strSuggested) {
    QFileDialog dlg(pParent, QString::fromUtf8(kszPdfDialogCaption));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setNameFilter(QString::fromUtf8(kszPdfFilter));
    dlg.setDefaultSuffix(QStringLiteral("pdf"));
    if (!strSuggested.isEmpty())
        dlg.selectFile(strSuggested);
    // An empty list after acceptance also counts as a cancel; of several files only the first is
    // used.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return {};
    return dlg.selectedFiles().constFirst();
}

bool CReportPrinter::StartPrint(QWidget* pParent, const CParametersRN52& params, bool bConnected,
                                std::function<void()> onDone) {
    // A running job refuses a second start rather than queuing it.
    if (m_bRunning)
        return false;
    // Needed before m_thread is assigned below, because move-assigning into a joinable std::thread
    // terminates the program.
    Join(); // a worker that ended by itself

    bool bNoPrinter = false;
    std::unique_ptr<QPrinter> pPrinter = ChoosePrinter(pParent, bNoPrinter);
    if (!pPrinter) {
        // Without any printer the command would otherwise do nothing at all.
        if (bNoPrinter)
            ShowMessage(pParent, EMsgIcon::Warning, QString::fromUtf8(kszTextNoPrinter));
        return false;
    }

    // The worker prints a copy: the user may go on editing the value block.
    tagREPORT_DATA data = BuildReportData(params, bConnected, std::time(nullptr));
    auto pSurface = std::make_unique<CPrinterSurface>(std::move(pPrinter));
    // Set before the thread exists so that the worker's callback, which clears it, cannot run
    // first and leave it stuck at true.
    m_bRunning = true;
    try {
        // The lambda owns the data, the surface and onDone; it is mutable so that pSurface can be
        // moved on into RunReportJob.
        m_thread = std::thread([this, data = std::move(data), pSurface = std::move(pSurface),
                                onDone = std::move(onDone)]() mutable {
            RunReportJob(std::move(pSurface), data, [&](EPrintResult) {
                // Cleared before onDone runs, so a handler that checks IsRunning or calls
                // StartPrint already sees the job as ended.
                m_bRunning = false;
                if (onDone)
                    onDone();
            });
        });
    } catch (const std::system_error&) {
        // std::thread throws std::system_error when no thread can be started. The flag is reset so
        // that later attempts are not refused.
        m_bRunning = false;
        ShowMessage(pParent, EMsgIcon::Error, QString::fromUtf8(kszTextPrintNotStarted));
        return false;
    }
    return true;
}

EPrintResult CReportPrinter::WriteReportPdf(const tagREPORT_DATA& data, const QString& strPath,
                                            QString* pError) {
    // Declared outside the try so that its error text can still be read after an abort.
    CPdfSurface surface(strPath);
    EPrintResult result = EPrintResult::kFailed;
    try {
        result = CReportJob(surface, data).Draw();
    } catch (...) {
        // Any exception ends in AbortDocument, and the result stays kFailed.
        surface.AbortDocument();
    }
    if (pError)
        *pError = surface.GetError();
    return result;
}

bool CReportPrinter::SaveReportPdf(QWidget* pParent, const CParametersRN52& params, bool bConnected,
                                   const QString& strSuggested) {
    QString strPath = ChoosePdfPath(pParent, strSuggested);
    if (strPath.isEmpty())
        return false;
    // Covers a path given without a dialog's default suffix: "report" becomes "report.pdf", while
    // "report.txt" is kept as typed.
    if (QFileInfo(strPath).suffix().isEmpty())
        strPath += QStringLiteral(".pdf");

    QString strError;
    const tagREPORT_DATA data = BuildReportData(params, bConnected, std::time(nullptr));
    // Only kPrinted counts as success; any other result leads to the error box.
    if (WriteReportPdf(data, strPath, &strError) == EPrintResult::kPrinted)
        return true;
    // The box shows the fixed text, then the path on its own line, then the reason on a third line
    // when the surface gave one.
    QString strText = QString::fromUtf8(kszTextPdfFailed) + QStringLiteral("\n") + strPath;
    if (!strError.isEmpty())
        strText += QStringLiteral("\n") + strError;
    ShowMessage(pParent, EMsgIcon::Error, strText);
    return false;
}
