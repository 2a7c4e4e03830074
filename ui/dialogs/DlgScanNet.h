#pragma once
#include <QDialog>

#include "device/DeviceOps.h"
#include "ui/view/NotifyEvent.h"

class QLabel;
class QProgressBar;
class QPushButton;

// The device search dialog (150) "Сканирование сети". Its search worker
// (CDeviceOps::StartSearch) tries every address and posts ENotify::ScanProgress and
// ENotify::ScanDone to this dialog. The caller has stopped the other workers.
class CDlgScanNet : public QDialog {
    Q_OBJECT
public:
    // Saves the view's address settings and sets 8-bit address 1 (BeginSearch).
    CDlgScanNet(CDeviceOps& ops, int nModel, QWidget* pParent = nullptr);
    ~CDlgScanNet() override;

    // "Начать поиск".
    void OnStart();
    // Joins a worker that may still run (the dialog closed in another way).
    void EnsureStopped();
    bool IsFinished() const { return m_bFinished; }

public slots:
    // "Отмена", Escape or the close box: stops the search, shows the box of the
    // stored result and restores the address settings unless found.
    void reject() override;

protected:
    bool event(QEvent* pEvent) override;

private:
    void OnScanProgress();
    void OnScanDone(int nResult);

    CDeviceOps& m_ops;
    CQtNotifySink m_sink;
    QLabel* m_pTitle = nullptr;
    QLabel* m_pAddress = nullptr;
    QProgressBar* m_pBar = nullptr;
    QPushButton* m_pStart = nullptr;
    bool m_bFinished = false;
};
