#pragma once
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <map>
#include <memory>

#include "document/CfgDoc.h"
#include "ui/app/HelpWnd.h"
#include "ui/view/CfgView.h"

class QAction;
class QLabel;

// The main frame: title, menu, toolbar, accelerators and the status bar with
// the device, version and clock panes, around the main view. It routes every
// command: the view's device commands to the view, the file commands to the
// document, About and help itself. It is also the document's screen side.
class CMainFrame : public QMainWindow, public IDocumentUi {
    Q_OBJECT
public:
    CMainFrame(CCfgDoc& doc, CUiServices& services, const tagVIEW_OPTIONS& options,
               const QString& strProgramFolder, QWidget* pParent = nullptr);
    ~CMainFrame() override;

    CCfgView* GetView() const { return m_pView; }
    CCfgDoc& GetDocument() { return m_doc; }
    // The action of a command id (its objectName is the id as text), or null.
    QAction* GetAction(int nCmd) const;
    QLabel* GetPane(int nId) const;
    // The message pane's idle text "Готов".
    QLabel* GetIdlePane() const { return m_pIdle; }

    // Routes a command as the menu, toolbar or accelerator would, after the
    // field being edited was taken (a refused value stops the command).
    void OnCommand(int nCmd);
    // Re-applies the enabling rules to every action.
    void UpdateCommandUI();
    // "Конфигуратор счетчика импульсов РН52 - " and the document's title.
    void UpdateTitle();
    // Sizes the window to what the form needs (within the screen), and keeps
    // it from growing beyond that. Done when the window is first shown, so the
    // first look shows every control, whatever the start-up does next.
    void FitToForm();

    // The help file beside the program (or in the installed share folder); empty when missing.
    QString FindHelpFile() const;
    // The manual's window once help was asked for (it then stays, hidden when closed).
    CHelpWnd* GetHelpWindow() const { return m_pHelp; }

    // IDocumentUi
    void ShowError(const std::string& strText) override;
    bool AskYesNo(const std::string& strText) override;
    std::optional<std::string> ChooseSaveFile(const std::string& strInitial) override;
    void TakePageValues() override;
    void SetWaitCursor(bool bOn) override;

    void OnFileNew();
    void OnFileOpen();
    void OnFileSave();
    void OnFileSaveAs();
    void OnAppAbout();
    void OnHelp();

public slots:
    void OnConnectionChanged(bool bConnected, const QString& strDevice, const QString& strVersion);

protected:
    void closeEvent(QCloseEvent* pEvent) override;
    void showEvent(QShowEvent* pEvent) override;

private:
    void CreateActions();
    void CreateMenu();
    void CreateToolBar();
    void CreateStatusBar();

    CCfgDoc& m_doc;
    CUiServices& m_services;
    QString m_strProgramFolder;
    CCfgView* m_pView = nullptr;
    std::map<int, QAction*> m_actions;
    QLabel* m_pIdle = nullptr;
    QLabel* m_pDevice = nullptr;
    QLabel* m_pVersion = nullptr;
    QLabel* m_pClock = nullptr;
    bool m_bFitted = false;
    QPointer<CHelpWnd> m_pHelp;
};
