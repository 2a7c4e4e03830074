#pragma once
// The seam between the main view and printing. The view keeps the printing
// flag and the command enabling; the print side chooses the printer, runs the
// print worker and posts ENotify::PrintDone through the sink when the job ends for
// any reason.
//
// The application hands the view a PrintJobFactory (ui/print makes the job).
#include <functional>
#include <memory>

#include "device/DeviceInterfaces.h"

class CCfgDoc;
class QWidget;

class IPrintJob {
public:
    virtual ~IPrintJob() = default;
    // Command 32798: asks for a printer (the print dialog, parented to pParent)
    // and, when one is chosen, starts the print worker on doc.paramsRN52. True
    // when a worker was started: the view sets its printing flag until
    // ENotify::PrintDone arrives. False (no printer, dialog cancelled): nothing started.
    virtual bool StartPrint(QWidget* pParent, CCfgDoc& doc, INotifySink& sink) = 0;
    // ENotify::PrintDone on the user interface thread: join the ended worker and
    // release the printer if it is still held.
    virtual void OnPrintDone() = 0;
    // StopWorkers: wait for a running worker to end (it has no stop signal),
    // join it and release the printer. Nothing when no job runs.
    virtual void StopPrint() = 0;

    // Command 32798 knowing the view's connected flag (the report's title then
    // names no device when nothing is connected). Default: StartPrint above.
    virtual bool StartPrint(QWidget* pParent, CCfgDoc& doc, bool /*bConnected*/,
                            INotifySink& sink) {
        return StartPrint(pParent, doc, sink);
    }
    // Command 32799 "Сохранить отчет в PDF...": asks for a file name and writes
    // the same report as a PDF file at once. False when nothing was written.
    virtual bool SaveReportPdf(QWidget* /*pParent*/, CCfgDoc& /*doc*/, bool /*bConnected*/) {
        return false;
    }
};

// Makes the print side, showing its boxes through pMessages (null: its own boxes).
using PrintJobFactory = std::function<std::unique_ptr<IPrintJob>(IMessageBoxes* pMessages)>;
