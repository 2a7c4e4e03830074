/*
 * Implements the device's UI hooks for a terminal, writing everything to the given error stream.
 * Message boxes are printed with a fixed answer, and passwords come from the command-line values
 * or from hidden input on the terminal. Progress is a single line redrawn in place. Notifications
 * from other threads are queued under a mutex and picked up by the main thread in WaitNote. Each
 * print and prompt first erases a drawn bar, so text never lands on the bar's line.
 */
#include "cli/TerminalUi.h"

#include <algorithm>
#include <string>

#include "cli/Console.h"
#include "cmdline/Number.h"

namespace {

constexpr const char* kNewPasswordCaption = "Ввод нового пароля";
constexpr int kTerminalAttempts = 3;
constexpr int kBarWidth = 30;

} // namespace

// ---- CTerminalUi ----------------------------------------------------------------

CTerminalUi::CTerminalUi(FILE* pErr, bool bProgress) : m_pErr(pErr), m_bProgress(bProgress) {
    // Sets up the wake that PostNotify signals and WaitNote waits on.
    OpenWake();
}

void CTerminalUi::SetPassword(uint16_t wPassword) {
    m_bPasswordGiven = true;
    m_wPassword = wPassword;
}

void CTerminalUi::SetNewPassword(uint16_t wPassword) {
    m_bNewGiven = true;
    m_wNewPassword = wPassword;
}

tagDEVICE_UI CTerminalUi::Hooks() {
    tagDEVICE_UI ui;
    ui.pMessages = this;
    ui.pPassword = this;
    ui.pProgress = this;
    ui.pControls = this;
    ui.pNotify = this;
    return ui;
}

void CTerminalUi::Print(const std::string& strText) {
    ClearBar();
    // One call with its line end: messages said from other threads at the
    // same time (watch) are not glued together.
    std::fputs((strText.empty() || strText.back() != '\n' ? strText + '\n' : strText).c_str(),
               m_pErr);
    std::fflush(m_pErr);
}

void CTerminalUi::Say(const std::string& strText) {
    Print("rn52ctl: " + strText);
}

EMsgAnswer CTerminalUi::ShowMessageBox(const std::string& strText, EMsgIcon eIcon,
                                       const std::string& /*strCaption*/, EMsgButtons eButtons) {
    // Counted per icon even though nothing is shown graphically.
    ++m_nBoxes[static_cast<int>(eIcon)];
    Print(strText);
    switch (eButtons) {
    case EMsgButtons::Ok:
        return EMsgAnswer::Ok;
    case EMsgButtons::OkCancel:
        // With nobody to confirm, OkCancel is treated as cancelled.
        return EMsgAnswer::Cancel;
    default:
        return EMsgAnswer::No; // nobody to answer: the careful choice
    }
}

void CTerminalUi::ShowError(const std::string& strText) {
    ++m_nBoxes[static_cast<int>(EMsgIcon::Error)];
    Print(strText);
}

bool CTerminalUi::AskYesNo(const std::string& strText) {
    ++m_nBoxes[static_cast<int>(EMsgIcon::Question)];
    Print(strText);
    return false;
}

// ---- Passwords ----------------------------------------------------------------------

bool CTerminalUi::AskPassword(const std::string& strCaption, uint32_t& dwPassword) {
    // A request for a new password is told apart from the current one only by its caption.
    const bool bNew = strCaption == kNewPasswordCaption;
    if (bNew ? m_bNewGiven : m_bPasswordGiven) {
        int& nUsed = bNew ? m_nNewUsed : m_nPasswordUsed;
        // A given password is offered once; a second request means the meter refused it, so it
        // fails instead of repeating.
        if (nUsed++ == 0) {
            dwPassword = bNew ? m_wNewPassword : m_wPassword;
            return true;
        }
        Say(bNew ? "новый пароль не принят счетчиком"
                 : "пароль, заданный параметром --password, не принят счетчиком");
        return false;
    }
    return AskOnTerminal(strCaption, bNew, dwPassword);
}

bool CTerminalUi::AskOnTerminal(const std::string& strCaption, bool bNew, uint32_t& dwPassword) {
    // An interrupted entry stays interrupted: every later request fails at once.
    if (m_bPasswordInterrupted)
        return false;
    if (!bNew) {
        // The first request follows the factory password; each later one, a refused entry.
        if (m_nTtyAsks > 0)
            Say("неверный пароль");
        // m_nTtyAsks counts requests across calls: requests 1 to 3 prompt, and the fourth fails.
        if (m_nTtyAsks++ >= kTerminalAttempts) {
            Say("пароль не принят");
            return false;
        }
    }
    // Each request allows three entries, repeated after a malformed value or a mismatched
    // confirmation.
    for (int nTry = 0; nTry < kTerminalAttempts; ++nTry) {
        bool bNoTerminal = false, bInterrupted = false;
        const std::optional<std::string> line =
            ReadHidden(strCaption + ": ", bNoTerminal, bInterrupted);
        if (bNoTerminal) {
            Say("счетчик запрашивает пароль (" + strCaption + "), но терминала для ввода нет: " +
                (bNew ? "укажите --new N" : "укажите --password N"));
            return false;
        }
        if (bInterrupted) {
            m_bPasswordInterrupted = true;
            Say("ввод пароля прерван");
            return false;
        }
        if (!line || line->empty()) {
            Say("ввод пароля отменен");
            return false;
        }
        uint64_t nEntered = 0;
        // The length check rejects inputs such as "00123" even though their value would fit in
        // 0..9999.
        if (line->size() > 4 || !ParseUnsigned(*line, 0, 9999, nEntered)) {
            Say("пароль - число из не более чем четырех цифр");
            continue;
        }
        const uint32_t dwEntered = static_cast<uint32_t>(nEntered);
        if (bNew) {
            // Only a new password is typed twice, and the two texts must match exactly.
            const std::optional<std::string> again =
                ReadHidden("Повторите новый пароль: ", bNoTerminal, bInterrupted);
            if (bInterrupted) {
                m_bPasswordInterrupted = true;
                Say("ввод пароля прерван");
                return false;
            }
            if (!again || *again != *line) {
                Say("пароли не совпадают");
                continue;
            }
        }
        dwPassword = dwEntered;
        return true;
    }
    Say("пароль не введен");
    return false;
}

std::optional<std::string> CTerminalUi::ReadHidden(const std::string& strPrompt, bool& bNoTerminal,
                                                   bool& bInterrupted) {
    // Erases the bar first so the prompt starts at the beginning of a clean line.
    ClearBar();
    return ReadHiddenLine(m_strTty, strPrompt, bNoTerminal, bInterrupted);
}

// ---- Progress bar -------------------------------------------------------------------

bool CTerminalUi::Open() {
    // With progress disabled it returns false and draws nothing.
    if (!m_bProgress)
        return false;
    m_progress = CProgressState();
    m_strProgressMessage.clear();
    m_bBarOpen = true;
    Draw();
    return true;
}

void CTerminalUi::SetMessage(const std::string& strText) {
    // Only the first line is kept, since the bar must stay on one terminal line.
    m_strProgressMessage = strText.substr(0, strText.find('\n'));
    Draw();
}

void CTerminalUi::SetRange(int nUpper) {
    m_progress.SetRange(nUpper);
    Draw();
}

void CTerminalUi::SetPos(int nPos) {
    m_progress.SetPos(nPos);
    Draw();
}

void CTerminalUi::SetStep(int nStep) {
    // No redraw: the step alone changes nothing shown.
    m_progress.SetStep(nStep);
}

void CTerminalUi::Step() {
    m_progress.Step();
    Draw();
}

void CTerminalUi::Close() {
    ClearBar();
    m_bBarOpen = false;
}

std::string CTerminalUi::ProgressLine() const {
    const int nSpan = m_progress.GetUpper() - m_progress.GetLower();
    // Example: lower 0, upper 200, position 50 gives 50*30/200 = 7 '#' followed by 23 '.'. An
    // empty or inverted range gives an empty bar.
    const int nFill =
        nSpan > 0 ? (m_progress.GetPos() - m_progress.GetLower()) * kBarWidth / nSpan : 0;
    // The clamp keeps a position outside the range from over- or under-filling the bar.
    std::string strBar(static_cast<size_t>(std::clamp(nFill, 0, kBarWidth)), '#');
    strBar.resize(kBarWidth, '.');
    std::string strLine = m_strProgressMessage.empty() ? "Подождите..." : m_strProgressMessage;
    return strLine + " [" + strBar + "] " + m_progress.GetPercentText();
}

void CTerminalUi::Draw() {
    if (!m_bBarOpen)
        return;
    const std::string strLine = ProgressLine();
    // An unchanged line is not written again, which avoids needless output on every small step.
    if (m_bBarDrawn && strLine == m_strLastDrawn)
        return;
    // "\r" returns to the line start, and "\033[K" erases whatever a longer earlier line left
    // behind.
    std::fputs(("\r" + strLine + "\033[K").c_str(), m_pErr);
    std::fflush(m_pErr);
    m_strLastDrawn = strLine;
    m_bBarDrawn = true;
}

void CTerminalUi::ClearBar() {
    if (!m_bBarDrawn)
        return;
    std::fputs("\r\033[K", m_pErr);
    std::fflush(m_pErr);
    // Marking the bar as not drawn makes the next Draw write the line even if its text is the
    // same.
    m_bBarDrawn = false;
}

// ---- View controls and notifications -----------------------------------------------

void CTerminalUi::UpdateConnectionControls(bool, const std::string&, const std::string&) {}

void CTerminalUi::PostNotify(ENotify eWhat, intptr_t nParam) {
    {
        std::lock_guard lock(m_mutex);
        m_notes.push_back({eWhat, nParam});
    }
    // The wake is sent after the lock is released, so the woken thread can take the note at once.
    WakeMainThread();
}

bool CTerminalUi::WaitNote(tagNOTE& note) {
    for (;;) {
        // Interruption is checked before each look at the queue; WaitNote then returns false even
        // if notes are waiting.
        if (IsInterrupted())
            return false;
        {
            std::lock_guard lock(m_mutex);
            if (!m_notes.empty()) {
                // Notes come out in the order they were posted.
                note = m_notes.front();
                m_notes.pop_front();
                return true;
            }
        }
        // Waits outside the lock so PostNotify can add a note meanwhile.
        WaitForWake();
    }
}
