/*
 * Shows a network search run by CDeviceOps. The constructor builds the dialog from IDD_SCANNET,
 * sets the title for the model and calls BeginSearch; "Start" calls StartSearch with the sink,
 * whose progress and done notices come back as events. m_bFinished marks the end once: it is set
 * by a done notice or by reject, after which notices are dropped and reject simply closes. A done
 * notice closes the dialog as Accepted only for kScanFound; a cancel calls CancelSearch and then
 * FinishSearch with the ops' result.
 */
#include "ui/dialogs/DlgScanNet.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "res/DialogBuilder.h"
#include "res/ids.h"

CDlgScanNet::CDlgScanNet(CDeviceOps& ops, int nModel, QWidget* pParent)
    : QDialog(pParent), m_ops(ops), m_sink(this) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    res::BuildDialog(IDD_SCANNET, this);
    m_pTitle = res::ItemAs<QLabel>(this, IDC_SCAN_TITLE);
    m_pAddress = res::ItemAs<QLabel>(this, IDC_SCAN_ADDRESS);
    m_pBar = res::ItemAs<QProgressBar>(this, IDC_SCAN_PROGRESS);
    m_pStart = res::ItemAs<QPushButton>(this, IDC_SCAN_START);
    connect(m_pStart, &QPushButton::clicked, this, &CDlgScanNet::OnStart);
    connect(res::ItemAs<QPushButton>(this, IDCANCEL), &QPushButton::clicked, this,
            &CDlgScanNet::reject);

    m_pTitle->setText(QString::fromStdString(CDeviceOps::GetSearchTitle(nModel)));
    m_pAddress->clear();
    m_ops.BeginSearch();
    // The bar runs from 0 to kScanRange; OnScanProgress moves it to the position the ops report.
    m_pBar->setRange(0, kScanRange);
    m_pBar->setValue(0);
}

CDlgScanNet::~CDlgScanNet() {
    EnsureStopped();
}

void CDlgScanNet::EnsureStopped() {
    // Called from the destructor, so a search still running when the dialog is destroyed is
    // cancelled.
    if (m_ops.IsSearchRunning())
        m_ops.CancelSearch();
}

void CDlgScanNet::OnStart() {
    // The button stays disabled afterwards, so StartSearch is called at most once per dialog.
    m_pStart->setEnabled(false);
    m_ops.StartSearch(m_sink);
}

bool CDlgScanNet::event(QEvent* pEvent) {
    if (pEvent->type() == CNotifyEvent::EventType()) {
        const auto* pNotify = static_cast<CNotifyEvent*>(pEvent);
        // Nothing arrives once the dialog has ended: a late notice of a cancelled search is void.
        if (!m_bFinished) {
            if (pNotify->What() == ENotify::ScanProgress)
                OnScanProgress();
            else if (pNotify->What() == ENotify::ScanDone)
                OnScanDone(static_cast<int>(pNotify->Param()));
        }
        return true;
    }
    return QDialog::event(pEvent);
}

void CDlgScanNet::OnScanProgress() {
    m_pAddress->setText(QString::fromStdString(m_ops.GetScanProgressText()));
    m_pBar->setValue(m_ops.GetScanProgressPos());
}

void CDlgScanNet::OnScanDone(int nResult) {
    // Set first, so any notice that arrives while the dialog closes is dropped by event().
    m_bFinished = true;
    m_ops.OnScanDone(nResult); // joins the worker: this was its last notice
    done(nResult == kScanFound ? QDialog::Accepted : QDialog::Rejected);
}

void CDlgScanNet::reject() {
    if (m_bFinished) {
        QDialog::reject();
        return;
    }
    m_bFinished = true;
    m_ops.CancelSearch();
    // The result is passed to FinishSearch only after the cancel, so it is read once the search
    // has stopped.
    m_ops.FinishSearch(m_ops.GetSearchResult());
    QDialog::reject();
}
