/*
 * Shows the application's message boxes, password dialog and file dialogs, each run modally over
 * the window chosen by ModalParent. Message boxes map EMsgIcon and EMsgButtons onto Qt's, use the
 * application title when the caption is empty, and label Yes, No and Cancel in Russian. File
 * filters are given as pipe-separated name|pattern pairs and turned into Qt's double-semicolon
 * form. Each chooser returns the first selected path, or nothing when it is cancelled.
 */
#include "ui/view/UiServices.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "document/CfgDoc.h"
#include "res/DialogBuilder.h"
#include "ui/dialogs/DlgPassword.h"

// Only the names at even positions are kept. Example: "Файлы регистрации (*.log)|*.log||" splits
// into four parts; i=0 takes the name, and at i=2 the part is empty, so the loop stops. A last
// name that has no pattern after it is dropped by the i + 1 bound.
QString ConvertFileFilter(const char* szFilter) {
    const QStringList parts = QString::fromUtf8(szFilter).split(QLatin1Char('|'));
    QStringList entries;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty())
            break;
        // The entry's name already shows its pattern in parentheses, as Qt expects.
        entries << parts[i];
    }
    return entries.join(QStringLiteral(";;"));
}

// The active modal widget comes first, so a box opened from a dialog stacks over that dialog. A
// main window that is disabled (while the progress window is open) or hidden is not used, and then
// the box has no parent.
QWidget* CUiServices::ModalParent() const {
    if (QWidget* pModal = QApplication::activeModalWidget())
        return pModal;
    if (m_pMainWindow && m_pMainWindow->isEnabled() && m_pMainWindow->isVisible())
        return m_pMainWindow;
    return nullptr;
}

std::unique_ptr<QMessageBox> CUiServices::MakeMessageBox(const std::string& strText, EMsgIcon eIcon,
                                                         const std::string& strCaption,
                                                         EMsgButtons eButtons) const {
    // An enum value outside the cases keeps these defaults: no icon and a single Ok button.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (eIcon) {
    case EMsgIcon::Error:
        icon = QMessageBox::Critical;
        break;
    case EMsgIcon::Warning:
        icon = QMessageBox::Warning;
        break;
    case EMsgIcon::Information:
        icon = QMessageBox::Information;
        break;
    case EMsgIcon::Question:
        icon = QMessageBox::Question;
        break;
    }
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    switch (eButtons) {
    case EMsgButtons::Ok:
        buttons = QMessageBox::Ok;
        break;
    case EMsgButtons::OkCancel:
        buttons = QMessageBox::Ok | QMessageBox::Cancel;
        break;
    case EMsgButtons::YesNo:
        buttons = QMessageBox::Yes | QMessageBox::No;
        break;
    case EMsgButtons::YesNoCancel:
        buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        break;
    }
    const QString caption =
        strCaption.empty() ? res::AppTitle() : QString::fromStdString(strCaption);
    auto pBox = std::make_unique<QMessageBox>(icon, caption, QString::fromStdString(strText),
                                              buttons, ModalParent());
    if (QAbstractButton* p = pBox->button(QMessageBox::Yes))
        p->setText(QStringLiteral("Да"));
    if (QAbstractButton* p = pBox->button(QMessageBox::No))
        p->setText(QStringLiteral("Нет"));
    if (QAbstractButton* p = pBox->button(QMessageBox::Cancel))
        p->setText(QStringLiteral("Отмена"));
    return pBox;
}

EMsgAnswer CUiServices::ShowMessageBox(const std::string& strText, EMsgIcon eIcon,
                                       const std::string& strCaption, EMsgButtons eButtons) {
    const std::unique_ptr<QMessageBox> pBox = MakeMessageBox(strText, eIcon, strCaption, eButtons);
    switch (pBox->exec()) {
    case QMessageBox::Cancel:
        return EMsgAnswer::Cancel;
    case QMessageBox::Yes:
        return EMsgAnswer::Yes;
    case QMessageBox::No:
        return EMsgAnswer::No;
    // Any other result, such as Ok or a box closed without one of the three buttons, maps to No
    // for YesNo boxes and to Ok otherwise.
    default:
        return eButtons == EMsgButtons::YesNo ? EMsgAnswer::No : EMsgAnswer::Ok;
    }
}

// dwPassword is both input and output: its value is preset in the dialog and overwritten only on
// acceptance. An empty caption keeps the dialog's own caption.
bool CUiServices::AskPassword(const std::string& strCaption, uint32_t& dwPassword) {
    CDlgPassword dlg(*this, ModalParent());
    if (!strCaption.empty())
        dlg.m_strCaption = QString::fromStdString(strCaption);
    dlg.m_dwPassword = dwPassword;
    if (ExecDialog(dlg) != QDialog::Accepted)
        return false;
    dwPassword = dlg.m_dwPassword;
    return true;
}

int CUiServices::ExecDialog(QDialog& dlg) {
    return dlg.exec();
}

std::optional<std::string> CUiServices::ChooseOpenFile() {
    QFileDialog dlg(ModalParent(), QString::fromUtf8(kOpenDialogCaption), QString(),
                    ConvertFileFilter(kFileFilter));
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
    // Cancelling, or accepting with nothing selected, gives nullopt; otherwise the first selected
    // path is returned.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return std::nullopt;
    return dlg.selectedFiles().first().toStdString();
}

std::unique_ptr<QFileDialog> CUiServices::MakeSaveDialog(const std::string& strInitial) const {
    auto pDlg = std::make_unique<QFileDialog>(ModalParent(), QString::fromUtf8(kSaveDialogCaption),
                                              QString(), ConvertFileFilter(kFileFilter));
    pDlg->setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile lets the user name a file that does not exist yet. The initial name is preselected
    // only when it is given.
    pDlg->setFileMode(QFileDialog::AnyFile);
    if (!strInitial.empty())
        pDlg->selectFile(QString::fromStdString(strInitial));
    return pDlg;
}

std::optional<std::string> CUiServices::ChooseSaveFile(const std::string& strInitial) {
    const std::unique_ptr<QFileDialog> pDlg = MakeSaveDialog(strInitial);
    if (pDlg->exec() != QDialog::Accepted || pDlg->selectedFiles().isEmpty())
        return std::nullopt;
    return pDlg->selectedFiles().first().toStdString();
}

std::optional<std::string> CUiServices::ChooseLogFile(const std::string& strInitial) {
    QFileDialog dlg(ModalParent(), QString(), QString(),
                    ConvertFileFilter("Файлы регистрации (*.log)|*.log||"));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    // A name typed without an extension gets ".log" appended. The dialog has no caption of its
    // own.
    dlg.setDefaultSuffix(QStringLiteral("log"));
    if (!strInitial.empty())
        dlg.selectFile(QString::fromStdString(strInitial));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return std::nullopt;
    return dlg.selectedFiles().first().toStdString();
}
