/*
 * Implements the progress window. Open disables the owner, remembers the focused widget, resets
 * the progress state and centres the window over the owner, and Close undoes each of these.
 * SetRange, SetPos and Step change a CProgressState and then copy it into the bar and the percent
 * label through ShowState. SetPos and Step first handle pending events, so the user interface
 * keeps running during long operations. The user cannot close the window while it is open.
 */
#include "ui/view/ProgressDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>

#include "res/DialogBuilder.h"
#include "res/ids.h"

// No parent: a child window would be disabled together with its owner.
CProgressDlg::CProgressDlg() : QDialog(nullptr) {
    // Only the title hint is kept under CustomizeWindowHint, so the title bar has no close or
    // system buttons.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    res::BuildDialog(IDD_PROGRESS, this);
    m_pMessage = res::ItemAs<QLabel>(this, IDC_PROGRESS_TEXT);
    m_pPercent = res::ItemAs<QLabel>(this, IDC_PROGRESS_PERCENT);
    m_pBar = res::ItemAs<QProgressBar>(this, IDC_PROGRESS_BAR);
}

CProgressDlg::~CProgressDlg() {
    Close();
}

// A second Open while the window is open returns true and keeps the current state and message.
// Every path returns true.
bool CProgressDlg::Open() {
    if (m_bOpen)
        return true;
    // Disabling the owner takes the keyboard focus away; give it back on Close.
    m_pFocus = QApplication::focusWidget();
    // Only an owner that was enabled is disabled and flagged, so Close never enables an owner that
    // was disabled by something else.
    if (m_pOwner && m_pOwner->isEnabled()) {
        m_pOwner->setEnabled(false);
        m_bOwnerDisabled = true;
    }
    m_state = CProgressState();
    setWindowTitle(res::String(IDS_PROGRESS_CAPTION));
    m_pMessage->clear();
    ShowState();
    if (m_pOwner && m_pOwner->isVisible()) {
        const QRect rc = m_pOwner->frameGeometry();
        move(rc.center() - QPoint(width() / 2, height() / 2));
    }
    show();
    m_bOpen = true;
    return true;
}

void CProgressDlg::SetMessage(const std::string& strText) {
    m_pMessage->setText(QString::fromStdString(strText));
}

void CProgressDlg::ShowState() {
    m_pBar->setRange(m_state.GetLower(), m_state.GetUpper());
    m_pBar->setValue(m_state.GetPos());
    const QString text = QString::fromStdString(m_state.GetPercentText());
    if (m_pPercent->text() != text)
        m_pPercent->setText(text);
}

void CProgressDlg::SetRange(int nUpper) {
    m_state.SetRange(nUpper);
    ShowState();
}

void CProgressDlg::SetPos(int nPos) {
    // Events are handled before the new position is stored, so a notification that arrives here
    // sees the previous state.
    PumpMessages();
    m_state.SetPos(nPos);
    ShowState();
}

void CProgressDlg::SetStep(int nStep) {
    m_state.SetStep(nStep);
}

void CProgressDlg::Step() {
    PumpMessages();
    m_state.Step();
    ShowState();
}

void CProgressDlg::PumpMessages() {
    QCoreApplication::processEvents();
}

void CProgressDlg::Close() {
    // The owner is enabled again even when the window was never shown, before the early return.
    if (m_bOwnerDisabled && m_pOwner)
        m_pOwner->setEnabled(true);
    m_bOwnerDisabled = false;
    if (!m_bOpen)
        return;
    m_bOpen = false;
    hide();
    // Focus goes back only to a widget that still exists (QPointer), is visible and is enabled.
    if (m_pFocus && m_pFocus->isVisible() && m_pFocus->isEnabled())
        m_pFocus->setFocus(Qt::OtherFocusReason);
    m_pFocus = nullptr;
}

void CProgressDlg::closeEvent(QCloseEvent* pEvent) {
    if (m_bOpen)
        pEvent->ignore();
    else
        QDialog::closeEvent(pEvent);
}

void CProgressDlg::keyPressEvent(QKeyEvent* pEvent) {
    if (pEvent->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(pEvent);
}
