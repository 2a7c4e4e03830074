#pragma once
// The main view's print seam (IPrintJob) on CReportPrinter, with the PDF
// command beside it. CreatePrintJob (ui/view/PrintJob.h) makes one of these.
#include <memory>

#include "ui/print/ReportPrinter.h"
#include "ui/view/PrintJob.h"

class CQtPrintJob : public IPrintJob {
public:
    // pMessages shows the boxes (null: QMessageBox).
    explicit CQtPrintJob(IMessageBoxes* pMessages = nullptr);

    // The report titled with the value texts of "dev" and "ver" as they stand.
    bool StartPrint(QWidget* pParent, CCfgDoc& doc, INotifySink& sink) override;
    void OnPrintDone() override;
    void StopPrint() override;

    // Command 32798 with the view's connected flag: not connected, the title
    // names neither device nor version ("нет"), whatever the value block
    // still holds from an earlier connection. ENotify::PrintDone goes to sink.
    bool StartPrint(QWidget* pParent, CCfgDoc& doc, bool bConnected, INotifySink& sink) override;
    // Command ID_FILE_SAVE_REPORT_PDF (ui/print/PrintIds.h): the save dialog
    // suggests the document's name with ".pdf"; the report is written at once.
    bool SaveReportPdf(QWidget* pParent, CCfgDoc& doc, bool bConnected) override;

private:
    CReportPrinter m_printer;
};

// The print side of the window, showing its boxes through pMessages (tests answer them).
std::unique_ptr<IPrintJob> CreatePrintJob(IMessageBoxes* pMessages);
