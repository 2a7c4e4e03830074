#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "device/DeviceInterfaces.h"
#include "device/ProgressState.h"
#include "document/CfgDoc.h"

// The device operations' screen, on a terminal: message boxes become text on
// standard error (the same texts), the password dialog reads a line without
// echo from the controlling terminal or takes the number given on the command
// line, the progress window is a bar on standard error when that is a
// terminal, and worker notifications are queued for the main thread, which
// takes them with WaitNote. Everything except PostNotify is called on the
// main thread.
class CTerminalUi : public IMessageBoxes,
                    public IPasswordDialog,
                    public IProgressWindow,
                    public IViewControls,
                    public INotifySink,
                    public IDocumentUi {
public:
    // pErr: where messages and the bar go; bProgress: draw the bar there.
    CTerminalUi(FILE* pErr, bool bProgress);
    CTerminalUi(const CTerminalUi&) = delete;
    CTerminalUi& operator=(const CTerminalUi&) = delete;

    // Passwords from the command line: --password answers the first request for
    // the current password, --new the request for the new one. A further request
    // means the counter refused it: the answer is then "cancel", with a message.
    void SetPassword(uint16_t wPassword);
    void SetNewPassword(uint16_t wPassword);
    // The terminal asked for passwords ("/dev/tty" unless a test names another).
    void SetTerminalPath(const std::string& strPath) { m_strTty = strPath; }

    tagDEVICE_UI Hooks();

    // Prints a message of the tool itself ("rn52ctl: " and the text).
    void Say(const std::string& strText);
    // Number of boxes shown with this icon so far.
    int GetBoxCount(EMsgIcon eIcon) const { return m_nBoxes[static_cast<int>(eIcon)]; }

    // ---- IMessageBoxes: the text on standard error; a question is answered No/Cancel.
    EMsgAnswer ShowMessageBox(const std::string& strText, EMsgIcon eIcon,
                              const std::string& strCaption, EMsgButtons eButtons) override;

    // ---- IPasswordDialog
    bool AskPassword(const std::string& strCaption, uint32_t& dwPassword) override;

    // ---- IProgressWindow: false from Open when standard error is no terminal.
    bool Open() override;
    void SetMessage(const std::string& strText) override;
    void SetRange(int nUpper) override;
    void SetPos(int nPos) override;
    void SetStep(int nStep) override;
    void Step() override;
    void PumpMessages() override {}
    void Close() override;
    // The bar's line as drawn (message, bar, percent), for tests.
    std::string ProgressLine() const;
    // Takes the bar off the terminal, so that a line of output does not run
    // into it; the next progress draws it again.
    void HideBar() { ClearBar(); }

    // ---- IViewControls: remembered, not drawn.
    void UpdateConnectionControls(bool bConnected, const std::string& strDevice,
                                  const std::string& strVersion) override;
    void SetPollingCheck(bool) override {}
    void SetLoggingCheck(bool) override {}
    void ShowOperatingValues(const tagOPERATING_TEXTS& texts) override { m_shown = texts; }
    const tagOPERATING_TEXTS& GetShownTexts() const { return m_shown; }

    // ---- INotifySink: thread-safe; queues the note and wakes WaitNote.
    void PostNotify(ENotify eWhat, intptr_t nParam) override;

    // ---- IDocumentUi: errors on standard error; no dialogs (a question is answered No).
    void ShowError(const std::string& strText) override;
    bool AskYesNo(const std::string& strText) override;
    std::optional<std::string> ChooseSaveFile(const std::string&) override { return std::nullopt; }
    void TakePageValues() override {}

    // ---- The main thread's loop
    struct tagNOTE {
        ENotify eWhat{};
        intptr_t nParam = 0;
    };
    // Waits without a time limit for a queued note or an interrupt (SIGINT,
    // SIGTERM while interrupts are caught). False on an interrupt.
    bool WaitNote(tagNOTE& note);

private:
    void Print(const std::string& strText);
    void Draw();
    void ClearBar();
    // One line typed on the terminal without echo; nothing when there is no
    // terminal, at end of input or on an interrupt (bInterrupted then set).
    std::optional<std::string> ReadHidden(const std::string& strPrompt, bool& bNoTerminal,
                                          bool& bInterrupted);
    bool AskOnTerminal(const std::string& strCaption, bool bNew, uint32_t& dwPassword);

    FILE* m_pErr;
    bool m_bProgress;
    int m_nBoxes[4] = {};

    bool m_bPasswordGiven = false, m_bNewGiven = false;
    uint16_t m_wPassword = 0, m_wNewPassword = 0;
    int m_nPasswordUsed = 0, m_nNewUsed = 0;
    int m_nTtyAsks = 0; // current-password requests answered on the terminal
    bool m_bPasswordInterrupted = false;
    std::string m_strTty = "/dev/tty";

    bool m_bBarOpen = false, m_bBarDrawn = false;
    CProgressState m_progress;
    std::string m_strProgressMessage;
    std::string m_strLastDrawn;

    tagOPERATING_TEXTS m_shown;

    std::mutex m_mutex;
    std::deque<tagNOTE> m_notes;
};

// SIGINT and SIGTERM: while caught (inside a CInterruptScope) they set a flag and
// wake WaitNote and the password prompt; otherwise they end the program as usual.
void InstallInterruptHandler();

class CInterruptScope {
public:
    CInterruptScope();
    ~CInterruptScope();
    CInterruptScope(const CInterruptScope&) = delete;
    CInterruptScope& operator=(const CInterruptScope&) = delete;

private:
    bool m_bWas;
};
