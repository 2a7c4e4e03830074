#pragma once
#include <QDialog>
#include <QPointer>

#include "device/DeviceInterfaces.h"
#include "device/ProgressState.h"

class QLabel;
class QProgressBar;

// The modeless progress window (139) of long device operations: message,
// bar and percent text. Opening it disables the owner (the main window);
// closing enables it again. Step and SetPos let the user interface thread
// handle its pending events in between, so worker notifications and timer
// ticks still arrive during a long read or write.
class CProgressDlg : public QDialog, public IProgressWindow {
    Q_OBJECT
public:
    CProgressDlg();
    ~CProgressDlg() override; // closes the window first if it is still open

    // The window that is disabled while the progress window is open.
    void SetOwner(QWidget* pOwner) { m_pOwner = pOwner; }

    bool Open() override;
    void SetMessage(const std::string& strText) override;
    void SetRange(int nUpper) override;
    void SetPos(int nPos) override;
    void SetStep(int nStep) override;
    void Step() override;
    void PumpMessages() override;
    void Close() override;

    bool IsOpen() const { return m_bOpen; }
    const CProgressState& GetState() const { return m_state; }

protected:
    void closeEvent(QCloseEvent* pEvent) override;  // the user cannot close it
    void keyPressEvent(QKeyEvent* pEvent) override; // nor Escape

private:
    void ShowState();
    CProgressState m_state;
    QPointer<QWidget> m_pOwner;
    QPointer<QWidget> m_pFocus; // focus before Open, restored by Close
    bool m_bOwnerDisabled = false;
    bool m_bOpen = false;
    QLabel* m_pMessage = nullptr;
    QLabel* m_pPercent = nullptr;
    QProgressBar* m_pBar = nullptr;
};
