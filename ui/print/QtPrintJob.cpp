/*
 * Adapts CReportPrinter to the view's print interface. Printing starts in the printer, whose
 * completion callback posts ENotify::PrintDone to the view's sink; both OnPrintDone and StopPrint
 * join the printer's worker. The PDF command writes the report at once instead.
 */
#include "ui/print/QtPrintJob.h"

#include <QDir>
#include <QFileInfo>

#include "document/CfgDoc.h"

CQtPrintJob::CQtPrintJob(IMessageBoxes* pMessages) : m_printer(pMessages) {}

bool CQtPrintJob::StartPrint(QWidget* pParent, CCfgDoc& doc, INotifySink& sink) {
    // The three-argument form of the interface counts the view as connected.
    return StartPrint(pParent, doc, true, sink);
}

bool CQtPrintJob::StartPrint(QWidget* pParent, CCfgDoc& doc, bool bConnected, INotifySink& sink) {
    INotifySink* pSink = &sink; // the view joins the worker before its sink goes
    return m_printer.StartPrint(pParent, doc.paramsRN52, bConnected,
                                [pSink] { pSink->PostNotify(ENotify::PrintDone, 0); });
}

void CQtPrintJob::OnPrintDone() {
    m_printer.Join();
}

void CQtPrintJob::StopPrint() {
    m_printer.Join();
}

bool CQtPrintJob::SaveReportPdf(QWidget* pParent, CCfgDoc& doc, bool bConnected) {
    const QString strPath = QString::fromStdString(doc.GetPathName());
    QString strSuggested;
    if (!strPath.isEmpty()) {
        const QFileInfo info(strPath);
        // For example, "C:/cfg/unit.rn52" suggests "C:/cfg/unit.pdf"; an unsaved document suggests
        // its title's base name with ".pdf" and no folder.
        strSuggested = info.dir().filePath(info.completeBaseName() + QStringLiteral(".pdf"));
    } else {
        strSuggested = QFileInfo(QString::fromStdString(doc.GetTitle())).completeBaseName() +
                       QStringLiteral(".pdf");
    }
    return m_printer.SaveReportPdf(pParent, doc.paramsRN52, bConnected, strSuggested);
}
