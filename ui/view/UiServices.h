#pragma once
// Everything modal the window asks of the user, in one place: message boxes,
// the password dialog, the file dialogs, running a dialog modally. The default
// implementation shows the real Qt windows; tests derive from it and answer
// without any modal loop.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "device/DeviceInterfaces.h"

class QDialog;
class QFileDialog;
class QMessageBox;

class CUiServices : public IMessageBoxes, public IPasswordDialog {
public:
    CUiServices() = default;
    ~CUiServices() override = default;

    // The window boxes and dialogs are centred on (the main frame); may be null.
    void SetMainWindow(QWidget* pWindow) { m_pMainWindow = pWindow; }
    QWidget* GetMainWindow() const { return m_pMainWindow; }

    // IMessageBoxes: a QMessageBox; an empty caption is the application's title.
    EMsgAnswer ShowMessageBox(const std::string& strText, EMsgIcon eIcon,
                              const std::string& strCaption, EMsgButtons eButtons) override;
    // The box ShowMessageBox runs, not yet shown (also for pictures of it).
    std::unique_ptr<QMessageBox> MakeMessageBox(const std::string& strText, EMsgIcon eIcon,
                                                const std::string& strCaption,
                                                EMsgButtons eButtons) const;
    // IPasswordDialog: CDlgPassword (138) run through ExecDialog.
    bool AskPassword(const std::string& strCaption, uint32_t& dwPassword) override;

    // Shorthands with an OK button and the application's title.
    void Warning(const std::string& strText) {
        ShowMessageBox(strText, EMsgIcon::Warning, {}, EMsgButtons::Ok);
    }
    void Error(const std::string& strText) {
        ShowMessageBox(strText, EMsgIcon::Error, {}, EMsgButtons::Ok);
    }
    void Information(const std::string& strText) {
        ShowMessageBox(strText, EMsgIcon::Information, {}, EMsgButtons::Ok);
    }

    // Runs the dialog modally and returns its result (QDialog::Accepted/Rejected).
    virtual int ExecDialog(QDialog& dlg);

    // The open dialog of a configuration: caption "Открытие файла конфигурации",
    // the configuration filter, the file must exist. Nothing on cancel.
    virtual std::optional<std::string> ChooseOpenFile();
    // The save dialog of a configuration with strInitial filled in.
    virtual std::optional<std::string> ChooseSaveFile(const std::string& strInitial);
    // The dialog ChooseSaveFile runs, not yet shown.
    std::unique_ptr<QFileDialog> MakeSaveDialog(const std::string& strInitial) const;
    // The log file's save dialog: default extension "log", asks before replacing.
    virtual std::optional<std::string> ChooseLogFile(const std::string& strInitial);

    // The parent for a new modal window: the open modal window, else the main window
    // when it is enabled, else none (a disabled parent would disable the box too).
    QWidget* ModalParent() const;

private:
    QPointer<QWidget> m_pMainWindow;
};

// Qt filter text ("Name (*.ext);;...") from a "Name|*.ext|...||" filter, as
// the resource tables write it.
QString ConvertFileFilter(const char* szFilter);
