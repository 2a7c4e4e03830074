#pragma once
#include <QDialog>
#include <functional>
#include <vector>

#include "device/CommissionWorker.h"
#include "ui/view/NotifyEvent.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

// What the commissioning dialog keeps from one opening to the next (the view
// holds it): the file, the next address, the record file and where the
// counter is taken from.
struct tagCOMMISSION_FORM {
    QString strFile;
    int nNextAddress = 17;
    QString strRecord;
    // The file type chosen for the record.
    ECsvFormat eRecordFormat = ECsvFormat::Plain;
    bool bAtPortSettings = false; // at the port settings, not the factory ones
    bool bKeepLine = false;       // every row but the line settings
};

// "Ввод в эксплуатацию": commissions one counter after another
// (CCommissionWorker) with the configuration file chosen, each at the address
// shown; the steps and their outcome as they go, the counters done in a
// table and, when chosen, a line each in the record file. After a counter is
// done "Следующий" offers the next address. While a run lasts the line is
// its own: the view's port is closed, and the caller sets it up again.
// Before a run would leave a protected counter without its password the user
// is asked; "Отмена" (Escape too) stops a run after its step and shows where
// the counter answers, and the dialog stays.
class CDlgCommission : public QDialog {
    Q_OBJECT
public:
    CDlgCommission(CDeviceOps& ops, PortFactory factory, tagCOMMISSION_FORM& form,
                   QWidget* pParent = nullptr);
    ~CDlgCommission() override;

    void OnChooseFile();   // "Файл..."
    void OnChooseRecord(); // "Журнал..."
    void OnStart();        // "Начать" / "Следующий"
    void OnCancel();       // "Отмена": the run ends after its step; else closes
    bool IsRunning() const { return m_worker.IsRunning(); }
    const std::vector<tagCOMMISSION_RECORD>& GetRecords() const { return m_records; }

    // Where the file names are chosen (bSave: the record, which may be new)
    // and failures shown; the system's dialogs unless replaced (tests).
    // strType: the file type chosen among the filter's (';;' between them), in
    // the one the dialog starts with (empty: the first).
    std::function<QString(const QString& strCaption, const QString& strFilter, bool bSave,
                          QString& strType)>
        fnChooseFile;
    std::function<void(const QString& strText)> fnWarn;
    std::function<bool(const QString& strQuestion)> fnAsk; // yes: true

public slots:
    // Escape or the close box: "Отмена" while a run lasts (the dialog stays),
    // else closes.
    void reject() override;

protected:
    bool event(QEvent* pEvent) override;

private:
    bool LoadFile(const QString& strPath);
    bool StartRun(const tagCOMMISSION_OPTIONS& o);
    void OnStep(ECommissionStep eStep);
    void OnDone();
    void UpdateButtons();
    PortSettings From() const;
    // The record file may be kept in that format (a new file or a record
    // begun in it); else says why.
    bool CheckRecord(const QString& strPath, ECsvFormat eFormat);

    CDeviceOps& m_ops;
    tagCOMMISSION_FORM& m_form;
    CQtNotifySink m_sink;
    CCommissionWorker m_worker;
    CParametersRN52 m_file;
    bool m_bFile = false;
    std::vector<tagCOMMISSION_RECORD> m_records;
    tagCOMMISSION_OPTIONS m_run; // the run going or last run
    QLabel* m_pFile = nullptr;
    QLabel* m_pFileLine = nullptr;
    QLabel* m_pPort = nullptr;
    QCheckBox* m_pAtPort = nullptr;
    QCheckBox* m_pKeepLine = nullptr;
    QLineEdit* m_pNewPassword = nullptr;
    QSpinBox* m_pAddress = nullptr;
    QLineEdit* m_pPassword = nullptr;
    QLabel* m_pRecord = nullptr;
    QProgressBar* m_pBar = nullptr;
    QListWidget* m_pSteps = nullptr;
    QLabel* m_pResult = nullptr;
    QTableWidget* m_pTable = nullptr;
    QPushButton* m_pStart = nullptr;
    QPushButton* m_pCancel = nullptr;
    QPushButton* m_pBrowseFile = nullptr;
    QPushButton* m_pBrowseRecord = nullptr;
};
