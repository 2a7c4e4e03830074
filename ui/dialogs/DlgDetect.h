#pragma once
#include <QDialog>

#include "device/DetectWorker.h"
#include "ui/view/NotifyEvent.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;

// "Определение настроек связи": narrows and runs the search across line
// settings and protocols (CDetectWorker), shows the probe being tried, the
// progress over the whole plan, the time left and what was found.
// "Применить" makes the found settings the port settings and connects;
// closing in any other way leaves the settings as they were. The caller has
// stopped the view's workers and is not connected.
class CDlgDetect : public QDialog {
    Q_OBJECT
public:
    CDlgDetect(CDeviceOps& ops, QWidget* pParent = nullptr);
    ~CDlgDetect() override;

    // The options as the controls say; protocols in the user's order of
    // preference (the port settings' protocol first).
    tagSEARCH_OPTIONS GetOptions() const;
    void OnStart();  // "Начать поиск"
    void OnApply();  // "Применить"
    void OnCancel(); // "Отмена": stops a running search (the dialog stays), else closes
    bool IsRunning() const { return m_worker.IsRunning(); }
    bool IsApplied() const { return m_bApplied; }
    ESearchResult GetResult() const { return m_worker.GetResult(); }

public slots:
    // Escape or the close box: stops the search and closes; the engine goes
    // back to the port settings unless they were applied.
    void reject() override;

protected:
    bool event(QEvent* pEvent) override;

private:
    void OnProgress();
    void OnDone(intptr_t nParam);
    void ShowResult();
    void SetControlsEnabled(bool bEnabled);

    CDeviceOps& m_ops;
    CQtNotifySink m_sink;
    CDetectWorker m_worker;
    int m_nProtocolFirst;
    QCheckBox* m_pProtocols[3] = {};
    QCheckBox* m_pBauds[9] = {};
    QSpinBox* m_pFrom = nullptr;
    QSpinBox* m_pTo = nullptr;
    QSpinBox* m_pGap = nullptr;
    QLabel* m_pProbe = nullptr;
    QProgressBar* m_pBar = nullptr;
    QLabel* m_pLeft = nullptr;
    QLabel* m_pResult = nullptr;
    QPushButton* m_pStart = nullptr;
    QPushButton* m_pApply = nullptr;
    QPushButton* m_pCancel = nullptr;
    bool m_bApplied = false;
};
