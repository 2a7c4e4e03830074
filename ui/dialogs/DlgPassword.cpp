/*
 * Builds the password dialog from resource IDD_PASSWORD, limits the field to four characters and
 * wires OK and Cancel to accept and reject. Each time the dialog is shown, the field is refilled
 * from m_dwPassword, and accept writes m_dwPassword only when the text parses as a decimal number.
 */
#include "ui/dialogs/DlgPassword.h"

#include <QLineEdit>
#include <QPushButton>

#include "res/DialogBuilder.h"
#include "res/ids.h"

CDlgPassword::CDlgPassword(IMessageBoxes& messages, QWidget* pParent)
    : QDialog(pParent), m_strCaption(QStringLiteral("Ввод пароля")), m_messages(messages) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    res::BuildDialog(IDD_PASSWORD, this);
    m_pEdit = res::ItemAs<QLineEdit>(this, IDC_PASSWORD);
    m_pEdit->setMaxLength(4);
    connect(res::ItemAs<QPushButton>(this, IDOK), &QPushButton::clicked, this,
            &CDlgPassword::accept);
    connect(res::ItemAs<QPushButton>(this, IDCANCEL), &QPushButton::clicked, this,
            &CDlgPassword::reject);
}

void CDlgPassword::OnInitDialog() {
    m_pEdit->setText(QString::number(m_dwPassword));
    setWindowTitle(m_strCaption);
    m_pEdit->selectAll();
    m_pEdit->setFocus();
}

void CDlgPassword::showEvent(QShowEvent* pEvent) {
    OnInitDialog();
    QDialog::showEvent(pEvent);
}

void CDlgPassword::accept() {
    // The field takes digits only and at most four of them; leading zeros do not count.
    bool bOk = false;
    // Base-10 toUInt sets bOk to false for empty or non-digit text; "0042", for example, parses to
    // 42.
    const uint32_t dwValue = m_pEdit->text().toUInt(&bOk, 10);
    if (!bOk || m_pEdit->text().isEmpty()) {
        m_messages.ShowMessageBox("Введите положительное целое число.", EMsgIcon::Warning, {},
                                  EMsgButtons::Ok);
        // m_dwPassword keeps its old value, and the text is selected so the user can type over it.
        m_pEdit->selectAll();
        m_pEdit->setFocus();
        return;
    }
    m_dwPassword = dwValue;
    QDialog::accept();
}
