#pragma once
// Shared pieces of the widget tests: screen services that answer without any
// modal loop, and a rig with the real main frame on a simulated counter.
#include <QDialog>
#include <QDir>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document/CfgDoc.h"
#include "res/DialogBuilder.h"
#include "sim/SimCounter.h"
#include "sim/SimVirtualLine.h"
#include "ui/app/MainFrame.h"
#include "ui/view/UiServices.h"

// The control nId of a dialog built from its resource, as T; a missing one
// ends the test program at once (the form and the test disagree).
template <class T> T* Get(QWidget* pHost, int nId) {
    T* p = qobject_cast<T*>(res::Item(pHost, nId));
    if (!p)
        qFatal("control %d missing", nId);
    return p;
}

struct tagSHOWN_BOX {
    std::string strText;
    EMsgIcon eIcon;
    std::string strCaption;
};

// Records every box and dialog; answers from scripts, else with defaults
// (boxes: Ok / No, dialogs: rejected, file dialogs: cancelled).
class CFakeServices : public CUiServices {
public:
    EMsgAnswer ShowMessageBox(const std::string& strText, EMsgIcon eIcon,
                              const std::string& strCaption, EMsgButtons eButtons) override;
    bool AskPassword(const std::string& strCaption, uint32_t& dwPassword) override;
    int ExecDialog(QDialog& dlg) override;
    std::optional<std::string> ChooseOpenFile() override;
    std::optional<std::string> ChooseSaveFile(const std::string& strInitial) override;
    std::optional<std::string> ChooseLogFile(const std::string& strInitial) override;

    // Boxes shown whose text contains the fragment.
    int CountBoxes(const std::string& strFragment) const;
    std::string LastBoxText() const { return boxes.empty() ? std::string() : boxes.back().strText; }

    std::vector<tagSHOWN_BOX> boxes;
    std::deque<EMsgAnswer> answers; // for boxes with more than one button
    // Runs while a box is "open" (after it was recorded), as the user would
    // leave it on the screen while the program goes on.
    std::function<void(const tagSHOWN_BOX&)> onBox;
    std::deque<std::optional<uint32_t>> passwords;
    std::vector<std::string> passwordCaptions;
    // Runs a dialog in place of exec(); returns its result. Default: rejected.
    std::function<int(QDialog&)> onDialog;
    std::vector<std::string> dialogsRun; // class names
    std::deque<std::optional<std::string>> openFiles, saveFiles, logFiles;
    std::vector<std::string> saveInitials;
};

// The main frame on a simulated counter reached through its virtual line.
// A temporary folder whose path has no dot: a dot anywhere in the path changes
// how a name without extension is saved, and the tests choose where dots go.
inline QString DotFreeTempTemplate() {
    QString base = QDir::tempPath();
    if (base.contains(QLatin1Char('.')))
        base = QStringLiteral("/tmp");
    return base + QStringLiteral("/rn52ui-XXXXXX");
}

class CViewRig {
public:
    // The counter answers at its defaults (Вирс, address 16, 9600 8N1) unless
    // fnSetup changes it before the window starts; portSettings as the PC's;
    // fnOptions may change the view's options last (more ports, another factory).
    explicit CViewRig(std::function<void(CSimCounter&)> fnSetup = {},
                      std::optional<PortSettings> portSettings = {},
                      std::function<void(tagVIEW_OPTIONS&)> fnOptions = {});
    ~CViewRig();

    // New document, window shown, the view's initial update.
    bool Start();

    CSimCounter& Counter() { return *m_pCounter; }
    CSimVirtualLine& Line() { return *m_pLine; }
    CMainFrame& Frame() { return *m_pFrame; }
    CCfgView& View() { return *m_pFrame->GetView(); }
    CDeviceOps& Ops() { return View().GetDeviceOps(); }
    CCfgDoc& Doc() { return m_doc; }
    CFakeServices& Services() { return m_services; }
    const QString& Folder() const { return m_strFolder; }
    // The control of the view's form by id.
    QWidget* Control(int nId) const;
    // Destroys the frame as the program's end does (close, then delete).
    void CloseFrame();

    static PortSettings VirtualPortSettings();

private:
    QTemporaryDir m_dir{DotFreeTempTemplate()};
    QString m_strFolder;
    std::shared_ptr<CSimCounter> m_pCounter;
    std::shared_ptr<CSimVirtualLine> m_pLine;
    CFakeServices m_services;
    CCfgDoc m_doc;
    std::unique_ptr<CMainFrame> m_pFrame;
};
