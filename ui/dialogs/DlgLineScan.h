#pragma once
#include <QDialog>
#include <functional>

#include "device/LineScanWorker.h"
#include "ui/view/NotifyEvent.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

// "Счетчики на линии": runs the line scan (CLineScanWorker) at the port
// settings now over an address range, shows the address being probed, the
// progress and the time left, and lists each counter as it is found (address,
// name, version, mode, counter, its line settings, conflict). "Отмена" stops
// a running scan at once and keeps the list; the list can be saved as CSV;
// "Подключиться" moves the port settings to the chosen row's address and
// connects (accept). The caller has stopped the view's workers.
class CDlgLineScan : public QDialog {
    Q_OBJECT
public:
    CDlgLineScan(CDeviceOps& ops, QWidget* pParent = nullptr);
    ~CDlgLineScan() override;

    void OnStart();   // "Начать"
    void OnSave();    // "Сохранить CSV..."
    void OnConnect(); // "Подключиться": the selected row
    void OnCancel();  // "Отмена": stops a running scan (the dialog stays), else closes
    bool IsRunning() const { return m_worker.IsRunning(); }
    bool IsConnected() const { return m_bConnected; }
    const std::vector<tagLINE_COUNTER>& GetCounters() const { return m_counters; }

    // Where "Сохранить CSV..." asks for a file name (strInitial filled in),
    // whether to replace a file and shows a failure; the system's dialogs
    // unless replaced (tests). An empty name cancels; a name without an
    // extension gets ".csv"; "no" to replacing a file shows the dialog again.
    // strType: the file type chosen among the filter's (';;' between them),
    // in the one the dialog starts with (empty: the first).
    std::function<QString(const QString& strCaption, const QString& strFilter,
                          const QString& strInitial, QString& strType)>
        fnChooseFile;
    std::function<bool(const QString& strQuestion)> fnAsk;
    std::function<void(const QString& strText)> fnWarn;

public slots:
    // Escape or the close box: stops the scan and closes.
    void reject() override;

protected:
    bool event(QEvent* pEvent) override;

private:
    void OnProgress();
    void OnFound();
    void OnDone(intptr_t nParam);
    void ShowEnd();
    void UpdateButtons();

    CDeviceOps& m_ops;
    CQtNotifySink m_sink;
    CLineScanWorker m_worker;
    std::vector<tagLINE_COUNTER> m_counters; // as the table shows them
    QSpinBox* m_pFrom = nullptr;
    QSpinBox* m_pTo = nullptr;
    QLabel* m_pState = nullptr;
    QProgressBar* m_pBar = nullptr;
    QLabel* m_pLeft = nullptr;
    QTableWidget* m_pTable = nullptr;
    QPushButton* m_pStart = nullptr;
    QPushButton* m_pSave = nullptr;
    QPushButton* m_pConnect = nullptr;
    QPushButton* m_pCancel = nullptr;
    bool m_bConnected = false;
};
