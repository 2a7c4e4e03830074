#pragma once
// Printing the configuration report and saving it as PDF, for the main view.
// All calls come from the user interface thread.
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "device/DeviceInterfaces.h"
#include "print/ReportJob.h"

class QPrinter;
class QWidget;

class CReportPrinter {
public:
    // pMessages shows the boxes (null: QMessageBox with the application's title).
    explicit CReportPrinter(IMessageBoxes* pMessages = nullptr);
    CReportPrinter(const CReportPrinter&) = delete;
    CReportPrinter& operator=(const CReportPrinter&) = delete;
    // Waits for a running job (Join).
    virtual ~CReportPrinter();

    // Command 32798 "&Печать...": the print dialog on the default printer set
    // to A4, portrait, high resolution. Chosen: the report of a copy of
    // params is printed on a worker thread, which releases the printer and
    // then calls onDone (on the worker; the view posts ENotify::PrintDone from it)
    // whatever the ending. Returns true when the worker was started. False:
    // cancelled, a job still running, or no printer installed, which is said
    // in a warning box that points to the PDF command.
    bool StartPrint(QWidget* pParent, const CParametersRN52& params, bool bConnected,
                    std::function<void()> onDone);
    // True from a successful StartPrint until its job ended.
    bool IsRunning() const { return m_bRunning.load(); }
    // Waits for the worker to end, without a time limit, and joins it; nothing
    // when none was started. For ENotify::PrintDone and StopWorkers.
    void Join();

    // Command ID_FILE_SAVE_REPORT_PDF "Сохранить отчет в PDF...": asks for a
    // file name (strSuggested filled in, ".pdf" added when missing, asks before
    // replacing) and writes the same report there. True when written; a
    // failure is reported in an error box naming the file and the reason, and
    // leaves an existing file as it was. False as well when cancelled.
    bool SaveReportPdf(QWidget* pParent, const CParametersRN52& params, bool bConnected,
                       const QString& strSuggested = {});

    // Writes the report to a PDF file without any dialog; pError gets the
    // reason of a failure. The file is replaced only by a complete document.
    static EPrintResult WriteReportPdf(const tagREPORT_DATA& data, const QString& strPath,
                                       QString* pError = nullptr);

protected:
    // The dialogs, replaced in tests. ChoosePrinter: the chosen printer, or
    // null on cancel; bNoPrinter is set when the system has no printer at all.
    virtual std::unique_ptr<QPrinter> ChoosePrinter(QWidget* pParent, bool& bNoPrinter);
    // The chosen file path, or empty on cancel.
    virtual QString ChoosePdfPath(QWidget* pParent, const QString& strSuggested);
    void ShowMessage(QWidget* pParent, EMsgIcon eIcon, const QString& strText);

private:
    IMessageBoxes* m_pMessages;
    std::thread m_thread;
    std::atomic<bool> m_bRunning{false};
};
