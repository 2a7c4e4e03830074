#pragma once
#include <cstdint>
#include <functional>
#include <string>

// What the device operations need of a screen. The GUI implements these with
// widgets, rn52ctl with a terminal, the tests with scripted fakes. Every call
// except INotifySink::PostNotify comes from the user interface thread (the
// thread that calls CDeviceOps), never from a worker.

// What a worker tells the user interface thread. The numbers are those the
// window's messages always had (traces and logs name them so).
enum class ENotify : unsigned {
    PollFailed = 1125,       // poll worker ended on an exchange error
    PollValues = 1126,       // a poll cycle read all three runs
    PrintDone = 1127,        // the print worker ended
    LinkChanged = 1128,      // param 1: device answers, 0: it does not
    ScanProgress = 1134,     // device search: next address (to the dialog)
    ScanDone = 1136,         // param: kScanNotFound/kScanFound/kScanPortError
    TakePageValues = 1144,   // document to view: take unconfirmed fields
    DetectProgress = 1160,   // settings search: the next probe
    DetectDone = 1161,       // param: the ESearchResult as int
    LineScanProgress = 1175, // line scan: the next address
    LineScanFound = 1176,    // param: how many are listed now
    LineScanDone = 1177,     // param: the ELineScanResult as int
    CommissionStep = 1178,   // commissioning: param the ECommissionStep begun, as int
    CommissionDone = 1179,   // param: the ECommissionResult as int
    WatchNotice = 1190,      // rn52ctl watch: an output failed or the loop ended
};

enum class EMsgIcon { Error, Warning, Information, Question };
enum class EMsgButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class EMsgAnswer { Ok, Cancel, Yes, No };

// Modal message boxes.
class IMessageBoxes {
public:
    virtual ~IMessageBoxes() = default;
    // Shows the text (line breaks "\n" kept) and waits for the user. An empty
    // caption means the application's title. Returns the button pressed
    // (Ok for a box that only has OK).
    virtual EMsgAnswer ShowMessageBox(const std::string& strText, EMsgIcon eIcon,
                                      const std::string& strCaption, EMsgButtons eButtons) = 0;
};

// The modal password dialog: a number of at most four digits.
class IPasswordDialog {
public:
    virtual ~IPasswordDialog() = default;
    // Shows the dialog with the caption; the field starts with dwPassword.
    // OK: dwPassword becomes the entered number (0..9999), returns true.
    // Cancel: dwPassword is unchanged, returns false.
    virtual bool AskPassword(const std::string& strCaption, uint32_t& dwPassword) = 0;
};

// The modeless progress window of long device operations. While it is open the
// main window is disabled; Step, SetPos and PumpMessages let the user interface
// thread handle its pending events (worker notifications, timers) in between.
// CProgressState (ProgressState.h) holds the arithmetic of range, step and percent text.
class IProgressWindow {
public:
    virtual ~IProgressWindow() = default;
    // Opens the window with caption "Подождите...", range 0..100, step 10, "0 %".
    // False when it cannot be created (the operation then goes on without it).
    virtual bool Open() = 0;
    virtual void SetMessage(const std::string& strText) = 0; // two-line message text
    virtual void SetRange(int nUpper) = 0;                   // range becomes 0..nUpper
    virtual void SetPos(int nPos) = 0;                       // pumps, moves the bar, percent text
    virtual void SetStep(int nStep) = 0;
    virtual void Step() = 0; // pumps, advances by the step, percent text
    virtual void PumpMessages() = 0;
    virtual void Close() = 0; // re-enables the main window; closing a closed window does nothing
};

// The three settings pages: show puts value block values into the fields,
// take tests the fields and stores them into the value block.
class IPages {
public:
    virtual ~IPages() = default;
    // The three pages in order: modes and setpoints, signal/indication/protection, network.
    virtual void ShowAll() = 0;
    virtual void ShowPage(int nTab) = 0; // one page: 0, 1 or 2
    virtual void TakeAll() = 0;
};

inline constexpr int kTabModes = 0;
inline constexpr int kTabCommon = 1;
inline constexpr int kTabNet = 2;

struct tagRGB {
    uint8_t byRed, byGreen, byBlue;
    bool operator==(const tagRGB&) const = default;
};
inline constexpr tagRGB kColourOn = {204, 255, 204};  // indicator "on": light green
inline constexpr tagRGB kColourOff = {128, 128, 128}; // indicator "off": grey

// Everything the indicator panel shows, computed from the value block.
struct tagOPERATING_TEXTS {
    std::string strCounter;        // 1023: CEU scaled by dP
    std::string strPulses;         // 1022: Ctr
    std::string strResetIn;        // 1072: rSti "Вкл"/"Выкл"
    std::string strLockIn;         // 1073: Loci
    std::string strOut1;           // 1034: OSt1
    std::string strOut2;           // 1035: OSt2
    std::string strMode;           // 1007: Cur
    std::string strStartStop;      // 1056: StSt
    tagRGB crResetIn = kColourOff; // background colours of 1072, 1073, 1034, 1035
    tagRGB crLockIn = kColourOff;
    tagRGB crOut1 = kColourOff;
    tagRGB crOut2 = kColourOff;
    bool operator==(const tagOPERATING_TEXTS&) const = default;
};

// The main view's own controls.
class IViewControls {
public:
    virtual ~IViewControls() = default;
    // Enables or disables every device control and page button by the connected
    // flag and refreshes the status-bar panes with the device name and version
    // texts (empty when not connected). When not connected, polling and logging
    // are already stopped and the row states cleared; the implementation unticks
    // "Опрос" and "Регистрация" (display only) and repaints the tabs.
    virtual void UpdateConnectionControls(bool bConnected, const std::string& strDevice,
                                          const std::string& strVersion) = 0;
    // Ticks or unticks "Опрос" / "Регистрация" on the screen only (no click handler runs).
    virtual void SetPollingCheck(bool bTicked) = 0;
    virtual void SetLoggingCheck(bool bTicked) = 0;
    // Fills the indicator panel (texts and the four background colours).
    virtual void ShowOperatingValues(const tagOPERATING_TEXTS& texts) = 0;
};

// Receives the notifications of the workers. Called from worker
// threads: it must be thread-safe and only queue the message; the user
// interface thread later hands it to CDeviceOps::OnNotify (view messages) or
// to the search dialog (ENotify::ScanProgress, ScanDone).
class INotifySink {
public:
    virtual ~INotifySink() = default;
    virtual void PostNotify(ENotify eWhat, intptr_t nParam) = 0;
};

// Waiting on the user interface thread for work that runs on another thread
// (connecting to a port, the first answer of the device): the window goes on
// painting and answering, says what it waits for, and lets the user give up.
class IBusyWait {
public:
    virtual ~IBusyWait() = default;
    // Shows strText until fnDone() is true; the device commands wait meanwhile.
    // False when the user gave up first (or the window is closing): the work
    // is left to end alone.
    virtual bool WaitUntil(const std::string& strText, const std::function<bool()>& fnDone) = 0;
};

// A state of the line said without stopping the user (the window's status
// bar) and shown for as long as it holds, such as a lost port that is being
// reopened.
class IStatusNotice {
public:
    virtual ~IStatusNotice() = default;
    virtual void ShowNotice(const std::string& strText) = 0; // replaces the one shown
    virtual void ClearNotice() = 0;                          // nothing shown: nothing to do
};

// The screen side handed to CDeviceOps. A null member means "nothing to show":
// message boxes answer Ok/Cancel, the password dialog is cancelled, no progress,
// no pages, no controls, notifications dropped.
struct tagDEVICE_UI {
    IMessageBoxes* pMessages = nullptr;
    IPasswordDialog* pPassword = nullptr;
    IProgressWindow* pProgress = nullptr;
    IPages* pPages = nullptr;
    IViewControls* pControls = nullptr;
    INotifySink* pNotify = nullptr; // the view's sink (poll and link notifications)
    // Null: a port is opened and the device probed on the calling thread.
    IBusyWait* pWait = nullptr;
    // Null: a notice is a message box (with OK), and clearing it does nothing.
    IStatusNotice* pNotice = nullptr;
};
