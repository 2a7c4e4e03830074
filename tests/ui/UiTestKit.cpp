/*
 * Provides the scripted screen services and the rig that puts the real main frame on a simulated
 * counter. CFakeServices records each call, then takes its answer from the front of a queue kept
 * for that kind of call, or uses a fixed default when that queue is empty. CViewRig creates the
 * counter and its virtual line, lets the test change the counter, builds the view options and then
 * the frame. Start brings up a new document, the shown window and the view's first update. The
 * destructor and CloseFrame close the frame before deleting it.
 */
#include "UiTestKit.h"

#include "document/LastSettings.h"
#include "link/PosixSerialPort.h"
#include "res/DialogBuilder.h"
#include "ui/app/AppParts.h"

EMsgAnswer CFakeServices::ShowMessageBox(const std::string& strText, EMsgIcon eIcon,
                                         const std::string& strCaption, EMsgButtons eButtons) {
    // The box is recorded before the hook runs, so the hook already finds it in boxes.
    boxes.push_back({strText, eIcon, strCaption});
    if (onBox)
        onBox(tagSHOWN_BOX(boxes.back())); // a copy: the hook may add boxes of its own
    // A single-button box never takes a scripted answer, so answers queued for later question
    // boxes keep their order.
    if (eButtons == EMsgButtons::Ok)
        return EMsgAnswer::Ok;
    if (!answers.empty()) {
        const EMsgAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // With the queue empty, OkCancel boxes fall back to Cancel and every other kind with more than
    // one button falls back to No.
    return eButtons == EMsgButtons::OkCancel ? EMsgAnswer::Cancel : EMsgAnswer::No;
}

bool CFakeServices::AskPassword(const std::string& strCaption, uint32_t& dwPassword) {
    passwordCaptions.push_back(strCaption);
    // A queued nullopt stands for a cancelled prompt and is consumed. An empty queue consumes
    // nothing. Both return false and leave dwPassword untouched.
    if (passwords.empty() || !passwords.front()) {
        if (!passwords.empty())
            passwords.pop_front();
        return false;
    }
    dwPassword = *passwords.front();
    passwords.pop_front();
    return true;
}

int CFakeServices::ExecDialog(QDialog& dlg) {
    // The name comes from the meta-object, so it is the most derived Q_OBJECT class, e.g.
    // "CDlgCustPort".
    dialogsRun.push_back(dlg.metaObject()->className());
    if (onDialog)
        return onDialog(dlg);
    return QDialog::Rejected;
}

namespace {
// Pops the next scripted file choice. An empty queue reads as a cancelled file dialog, and so does
// a queued nullopt.
std::optional<std::string> Next(std::deque<std::optional<std::string>>& queue) {
    if (queue.empty())
        return std::nullopt;
    auto value = queue.front();
    queue.pop_front();
    return value;
}
} // namespace

std::optional<std::string> CFakeServices::ChooseOpenFile() {
    return Next(openFiles);
}

std::optional<std::string> CFakeServices::ChooseSaveFile(const std::string& strInitial) {
    saveInitials.push_back(strInitial);
    return Next(saveFiles);
}

std::optional<std::string> CFakeServices::ChooseLogFile(const std::string&) {
    return Next(logFiles);
}

// Matches by substring, so one box can count for several different fragments.
int CFakeServices::CountBoxes(const std::string& strFragment) const {
    int n = 0;
    for (const auto& box : boxes)
        if (box.strText.find(strFragment) != std::string::npos)
            ++n;
    return n;
}

PortSettings CViewRig::VirtualPortSettings() {
    PortSettings s = GetDefaultPortSettings();
    s.strPort = kSimVirtualPortName;
    return s;
}

// m_dir is declared before m_strFolder, so the temporary folder exists when its path is taken. The
// line is built on the same counter that Counter() returns.
CViewRig::CViewRig(std::function<void(CSimCounter&)> fnSetup,
                   std::optional<PortSettings> portSettings,
                   std::function<void(tagVIEW_OPTIONS&)> fnOptions)
    : m_strFolder(m_dir.path()), m_pCounter(std::make_shared<CSimCounter>()),
      m_pLine(CSimVirtualLine::Create(m_pCounter)) {
    // fnSetup runs before the frame exists, so the counter already holds its values when the view
    // first connects.
    if (fnSetup)
        fnSetup(*m_pCounter);
    tagVIEW_OPTIONS options;
    AddAppParts(options);
    options.strSettingsFolder = m_strFolder.toStdString();
    options.portFactory = MakeVirtualPortFactory(m_pLine, OpenSystemPort);
    options.extraPorts.push_back(kSimVirtualPortName);
    // Without portSettings the PC side starts on the virtual port with otherwise default settings.
    options.portOverride = portSettings ? *portSettings : VirtualPortSettings();
    // fnOptions runs last, so it can replace anything set above, the port factory included.
    if (fnOptions)
        fnOptions(options);
    m_pFrame = std::make_unique<CMainFrame>(m_doc, m_services, options, m_strFolder);
}

CViewRig::~CViewRig() {
    CloseFrame();
}

bool CViewRig::Start() {
    // The document is reset before the first update, so the view shows a new file's values.
    m_doc.NewFile();
    m_pFrame->UpdateTitle();
    m_pFrame->show();
    // A failed initial update ends Start before the frame is fitted to the form.
    if (!View().OnInitialUpdate())
        return false;
    m_pFrame->FitToForm();
    return true;
}

QWidget* CViewRig::Control(int nId) const {
    return res::Item(m_pFrame->GetView()->GetForm(), nId);
}

// Once the frame is gone, a second call (such as the destructor's) does nothing.
void CViewRig::CloseFrame() {
    if (!m_pFrame)
        return;
    // close() runs before the reset, so the frame's close handling happens while it still exists.
    // The tests rely on this to find LastCfg.dat written.
    m_pFrame->close();
    m_pFrame.reset();
}
