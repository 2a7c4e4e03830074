#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "device/AutoResetEvent.h"
#include "device/DeviceInterfaces.h"
#include "device/PollHistory.h"
#include "link/Protocol.h"
#include "model/Parameters.h"
#include "model/PortSettings.h"

// Results of the device search (the parameter of ENotify::ScanDone).
inline constexpr int kScanNotFound = 0;
inline constexpr int kScanFound = 1;
inline constexpr int kScanPortError = 2;
// Never posted: the stored result of a search the user ended before it had one.
inline constexpr int kScanCancelled = 3;

// Progress scale of the search: 255 8-bit addresses, then 2047 11-bit positions.
inline constexpr int kScanRange = 2302;

// The entries of the poll period selector, in order; entry 0 is the default.
struct tagPOLL_PERIOD {
    const char* szText;
    uint32_t dwMs;
};
inline constexpr tagPOLL_PERIOD kPollPeriods[4] = {
    {"500 мс", 500}, {"1 сек", 1000}, {"10 сек", 10000}, {"1 мин", 60000}};

// The access-without-password code of the counter.
inline constexpr uint16_t kNoPasswordCode = 8637;
// Identity the counter reports in "dev".
inline constexpr const char* kDeviceName = "RN52";

// The main view's device side: the protocol engine, the port settings, the check
// set, the connected flag, the workers (poll worker, link monitor, search worker)
// and their stop events, the operating-value log. Operations return true/false
// and show their own messages through the tagDEVICE_UI interfaces.
//
// Threads: every public operation is called on the user interface thread (the
// thread that owns the object) unless it says otherwise. Workers only post
// notifications through INotifySink; the user interface thread hands them back
// to OnNotify (or, for ENotify::ScanProgress and ScanDone, to the search dialog, which calls the
// Search operations). Values a worker writes are read here under the engine's lock.
class CDeviceOps {
public:
    explicit CDeviceOps(const tagDEVICE_UI& ui);
    ~CDeviceOps(); // stops and joins every worker, closes the log; the engine closes the port
    CDeviceOps(const CDeviceOps&) = delete;
    CDeviceOps& operator=(const CDeviceOps&) = delete;

    CProtocol& GetProtocol() { return m_proto; }
    // Where port names turn into ports (empty: the system's ports). With a
    // tagDEVICE_UI::pWait, ApplyPortSettings connects network ports through it
    // on a thread of its own, and the link monitor's reconnect can be given up.
    void SetPortFactory(PortFactory factory);
    // The private parameter set into which ExplainRejectedWrite reads device values.
    CParametersRN52& GetCheckSet() { return m_check; }

    // ---- Document ----------------------------------------------------------
    // Makes the document's parameter set current in the engine and remembers it
    // with its model index (0 РН52, 1 РН62). Call with the workers stopped. The
    // workers use the model index given here and the 0 that ProbeDevice sets.
    void SetDocument(CParametersRN52& params, int& nModel);
    CParametersRN52* GetDocument() const { return m_pDoc; }

    // ---- View initialisation ------------------------------------------------
    // Before the view shows a document: stops the workers, takes the document's
    // value block and sets the poll period to 500 ms.
    void BeginInitialUpdate(CParametersRN52& params, int& nModel);
    // The start-up connection: ApplyPortSettings; on failure the port settings
    // take the document's link values (bPS, Len, Sbit, PrtY, Addr, A.Len) and it is
    // tried once more (not when the user gave the first one up). False: the
    // caller runs the port dialog, unless WasConnectGivenUp.
    bool ConnectAtStart();
    // Once the view is shown: the one-shot read of the operating values when
    // connected, ShowOperatingValues, start of the link monitor.
    void FinishInitialUpdate();

    // ---- Port settings and connection ---------------------------------------
    PortSettings GetPortSettings() const;
    // The engine's line settings for a port settings record in a protocol.
    static tagLINE_SETTINGS LineFrom(const PortSettings& settings, int nProtocol);
    // Stores the record (e.g. after the port dialog's OK); does not set the port up.
    // Not while a search runs (the search worker reads it).
    void SetPortSettings(const PortSettings& settings);
    uint16_t GetDeviceAddress() const { return m_wAddress.load(); }
    uint16_t GetAddressLength() const { return m_wAddrLen.load(); }
    int GetProtocolKind() const { return m_nProtocol.load(); }

    // Sets the port up from the port settings (SetupPort, SetAddressLength) and
    // probes the device; a port error is shown as an error box. Returns the connected flag.
    // With a tagDEVICE_UI::pWait, a network port is connected and the device
    // probed on threads of their own while pWait keeps the window answering;
    // a link monitor's reconnect still under way is dropped for this choice.
    bool ApplyPortSettings();
    // The user gave up the last ApplyPortSettings before it ended.
    bool WasConnectGivenUp() const { return m_bGaveUp; }
    // ApplyPortSettings is waiting for a connect or the first answer.
    bool IsConnecting() const { return m_bConnecting; }
    // Reads "dev" (and "ver" when it is "RN52"), sets the connected flag and the
    // model index 0, updates the controls. Returns the connected flag.
    bool ProbeDevice();
    // When not connected: stops polling, closes the log, clears the states of rows
    // 1..24; then hands the flag and the dev/ver texts to IViewControls.
    void UpdateConnectionControls();
    bool IsConnected() const { return m_bConnected.load(); }
    // Display texts of "dev" and "ver" read under the engine's lock (status-bar panes).
    void GetIdentityTexts(std::string& strDevice, std::string& strVersion);

    // Clears the monitor stop event and starts LinkMonitor (joins an ended one first).
    void StartLinkMonitor();
    bool IsLinkMonitorRunning() const { return m_monitor.joinable(); }
    // Stops and joins the poll worker (unticks "Опрос"), the link monitor, and the
    // print worker through the hook below. Returns within one transaction.
    void StopWorkers();
    // Called by StopWorkers to join the print worker and release its printer.
    void SetPrintWorkerStop(std::function<void()> fnStop) { m_fnStopPrint = std::move(fnStop); }

    // Routes the view's notifications: ENotify::PollValues, ENotify::PollFailed,
    // ENotify::LinkChanged, ENotify::TakePageValues (IPages::TakeAll). False for any other message.
    bool OnNotify(ENotify eWhat, intptr_t nParam);
    // The link monitor found the device answering again, or gone.
    void OnLinkChanged(bool bPresent);

    // ---- Reading ------------------------------------------------------------
    // Reads rows nFirst..nFirst+nCount-1 of the document's table (ReadRow under the
    // lock, one row at a time); progress window when nCount >= 2; the first failing
    // row ends it with an error box naming the row and the code's text.
    // False without a message for bad arguments.
    bool ReadSettingsRange(int nFirst, int nCount);
    // ReadSettingsRange from the row whose value is pValue (a value of the document's set).
    bool ReadSettingsAt(const void* pValue, int nCount);
    bool ReadAll();           // command 32780: rows 0..23, then all pages show
    bool ReadGroup(int nTab); // command 32782: the tab's rows, then that page shows
    // First row and row count of a tab's group (false for another tab number).
    static bool GetGroupRows(int nTab, int& nFirst, int& nCount);

    // ---- Writing ------------------------------------------------------------
    // Writes rows nFirst..nFirst+nCount-1 with the mode check, write access, the
    // 50 ms write delay, "APLY" after link rows (Вирс), the second pass and the
    // explanation boxes. False when refused or when a row still failed.
    // fnStart (if any) runs once the write may go ahead (mode checked, access
    // open), before the first row: the caller's last chance to fill the rows.
    bool WriteSettingsRange(int nFirst, int nCount, const std::function<void()>& fnStart = {});
    bool WriteSettingsAt(const void* pValue, int nCount);
    // After a link row was written: moves the port settings to the written link
    // values and sets the port up again (ApplyPortSettings).
    void AdoptWrittenLinkSettings();
    // The warning for a row the device refused; reads related device values into
    // the check set under the engine's lock where the rule needs them.
    std::string ExplainRejectedWrite(int nRow);
    bool WriteAll();           // command 32786: rows 0..23, then all pages show
    bool WriteGroup(int nTab); // command 32788
    // Command 32790: rows 0..24 get their defaults and are written, then read
    // back. The defaults reach the document only once the write may start: a
    // refused or cancelled write (mode, password) leaves the document as it was.
    bool RestoreFactorySettings();
    // The question the window asks before RestoreFactorySettings: yes/no, naming
    // the address, baud rate and password the counter returns to.
    static std::string GetFactorySettingsQuestion();
    bool IssueReset(); // button 1074 "Сброс"
    // The password change sequence of the "Смена пароля" button.
    void ChangePassword();

    // ---- Polling ------------------------------------------------------------
    // The "Опрос" click: true starts the poll worker, false stops and joins it.
    void SetPolling(bool bOn);
    bool IsPolling() const { return m_bPolling.load(); }
    // Period in milliseconds; a running worker takes it from its next wait on.
    void SetPollPeriod(uint32_t dwMs) { m_dwPollPeriod.store(dwMs); }
    uint32_t GetPollPeriod() const { return m_dwPollPeriod.load(); }
    // Polling ended on a lost port and starts again by itself once the link
    // monitor found the counter on the reopened port.
    bool IsPollingToResume() const { return m_bResumePolling; }
    // Command 32784: the three runs once, with progress; error box with the code's text.
    bool ReadOperatingValues();
    // Computes the panel from the value block under the engine's lock, hands it to
    // IViewControls and remembers it for the log line. Returns what was shown.
    tagOPERATING_TEXTS ShowOperatingValues();
    // The panel texts and colours of a value block (no lock; the caller holds one if needed).
    static tagOPERATING_TEXTS ComputeOperatingTexts(const tagVALUES_RN52& v);
    const tagOPERATING_TEXTS& GetShownTexts() const { return m_shown; }
    // ShowOperatingValues, the poll history's new sample, then the log line.
    void OnPollValues();
    // The values of every poll cycle handled by OnPollValues (the chart and the
    // CSV export read it); a new run starts each time polling is switched on.
    CPollHistory& GetPollHistory() { return m_history; }
    // Adds the value block's poll values to the history, timed when the worker
    // read "Ctr". Null without a document, and for a cycle already recorded.
    const tagPOLL_POINT* RecordPollSample();
    // Unticks "Опрос", warning box with caption "CfgRN52". Polling that ends because
    // the device was lost (UpdateConnectionControls) gives the same one box.
    void OnPollFailed();

    // The reads of one poll cycle (the panel's three runs) from the counter at
    // wAddress into the document's value block, each under the engine's lock;
    // any thread. fnStop (if any) is asked before each request with the lock
    // held; true ends the cycle with bStopped set. nCtrReadUs: the steady time
    // (microseconds) at which "Ctr" was read, for the rate. Returns the first
    // failing code, or RC_OK.
    [[nodiscard]] uint8_t ReadPollCycle(uint16_t wAddress, const std::function<bool()>& fnStop,
                                        bool& bStopped, int64_t& nCtrReadUs);
    // The link monitor's reopen of a lost port, for any thread: a network port
    // is connected off the engine's lock and the connection dropped when the
    // port was set up again meanwhile; a serial port is reopened at once.
    // True when fnStop said stop before it ended.
    bool ReopenLostPort(const std::function<bool()>& fnStop);

    // ---- Operating-value log ------------------------------------------------
    // The "Регистрация" click after the file dialog's OK: logging on, the path
    // remembered, the file created or emptied (bAppend: kept, the lines go
    // after it). False when it cannot be opened: logging is off again and
    // GetLogError names the file and the reason.
    bool StartLogging(const std::string& strPath, bool bAppend = false);
    void StopLogging(); // logging off, the file closed
    bool IsLogging() const { return m_bLogging; }
    bool IsLogOpen() const { return m_pLogFile != nullptr; }
    const std::string& GetLogFileName() const { return m_strLogName; }
    // Appends the line of the shown texts with the local time now (or the given
    // time). False when logging is off or the line could not be written whole;
    // a failed write ends logging (the file closed) and sets GetLogError.
    bool WriteLogLine();
    bool WriteLogLine(const std::tm& when);
    // Why the log file could not be opened or written: its name and the
    // system's reason. Empty until a failure.
    const std::string& GetLogError() const { return m_strLogError; }
    // The window's answer to a failed StartLogging or WriteLogLine: the warning
    // with GetLogError, and "Регистрация" unticked.
    void ReportLogFailure();
    // One log line in cp1251 bytes, ending " \r\n".
    static std::string BuildLogLine(const std::tm& when, const tagOPERATING_TEXTS& texts);
    // The panel's fields as the log line names them: "; Счетчик = ...; Старт/стоп = ..." (UTF-8).
    static std::string FormatOperatingFields(const tagOPERATING_TEXTS& t);

    // ---- Device search -------------------------------------------------------
    // "Поиск устройства РН52...", "Поиск устройства РН62..." or "Поиск устройства...".
    static std::string GetSearchTitle(int nModel);
    // Dialog initialisation: stops the workers (the search changes the address
    // settings they read), saves the address length and device address, sets
    // 8-bit addresses (view and engine) and address 1.
    void BeginSearch();
    // "Начать поиск": stop event cleared, SearchWorker started; it posts
    // ENotify::ScanProgress and ENotify::ScanDone to dialogSink. Until ScanDone
    // is handled, the stored result is kScanCancelled (BeginSearch sets it).
    void StartSearch(INotifySink& dialogSink);
    // "Отмена": sets the stop event and joins the worker (at most one probe).
    void CancelSearch();
    // Shows the box of the result and, unless found, restores the saved address
    // length and address. ENotify::ScanDone calls it with its parameter, "Отмена" with
    // the stored result (GetSearchResult): kScanCancelled says the search was cancelled.
    void FinishSearch(int nResult);
    void OnScanDone(int nResult); // stores the result, then FinishSearch
    int GetSearchResult() const { return m_nSearchResult; }
    // "Устройство обнаружено." and, on a second line, where: the address, its
    // length and the protocol now set.
    std::string GetSearchFoundText() const;
    // "Длина адреса: %d бит   Aдрес: %d" and the bar position for the address now tried.
    std::string GetScanProgressText() const;
    int GetScanProgressPos() const;
    bool IsSearchRunning() const { return m_search.joinable(); }
    // A pause between the probes of the device search and the settings search
    // (ms, 0 by default): some Modbus slaves take the frame after a request to
    // another address for that device's reply, and answer only after quiet.
    void SetProbeGap(unsigned nMs) { m_nProbeGapMs = nMs; }
    unsigned GetProbeGap() const { return m_nProbeGapMs; }

    // ---- Lossy lines ---------------------------------------------------------
    // Each exchange of the probe, the reads and the writes that gets no usable
    // answer (IsNoUsableAnswer: silence or a garbled reply) is sent up to
    // nRetries more times before it counts as failed; a refused value is never
    // sent again. A link row that the counter takes at once (its write with
    // Modbus, "APLY" with Вирс) may have moved it although the answer was
    // lost: it is sent again only when the counter does not answer at the
    // settings the row leads to (then the port follows it there).
    // 0, the default: every exchange once. Call with the workers stopped.
    void SetAnswerRetries(unsigned nRetries) { m_nAnswerRetries = nRetries; }

private:
    // Runs on the workers.
    void PollWorker();
    void LinkMonitor();
    void SearchWorker(INotifySink* pSink);

    // Interface helpers (null-safe).
    EMsgAnswer Message(const std::string& strText, EMsgIcon eIcon,
                       const std::string& strCaption = {});
    void Post(INotifySink* pSink, ENotify eWhat, intptr_t nParam);
    bool ProgressOpen();
    void ProgressClose();

    [[nodiscard]] uint8_t SetupPortFrom(const PortSettings& settings, int nProtocol);
    // Reads "dev" (and "ver" when it is "RN52") under the engine's lock; any thread.
    bool ReadIdentity();
    // The connected flag, the model index and the controls after a probe.
    bool FinishProbe(bool bFound);
    // The engine's next port, made ahead by a CPortConnector, for this thread's
    // next call of the port factory; SetupPort or Reopen then takes it at once.
    void HandOver(const std::string& strName, std::unique_ptr<IPort> pPort,
                  const std::string& strReason);
    void TakeBackHandOver();
    std::string RowName(int nRow) const;
    // fnExchange, sent again while it gets no usable answer (SetAnswerRetries).
    [[nodiscard]] uint8_t Retried(const std::function<uint8_t()>& fnExchange);
    // fnExchange carries link row nRow (see SetAnswerRetries): sent again
    // while it gets no usable answer and the counter is not found where the
    // row leads; RC_OK once found there.
    [[nodiscard]] uint8_t CarryLinkRow(int nRow, const std::function<uint8_t()>& fnExchange);
    // True when the counter answers at the port settings with link row nRow's
    // value: the port stays there and the row counts as written. Otherwise the
    // port is set up where it was.
    bool FollowLinkRow(int nRow);
    uint16_t ReadCurLocked();
    bool OpenWriteAccess();
    bool IsDeviceName() const; // dev text is "RN52"; caller holds the lock
    void StopPolling();
    void ShowPollStopped();
    // Polling ended on a lost port: one warning naming the port and the cause,
    // and polling resumes once the device is back.
    void TellPortLost();
    // The lost port's notice goes once the port is back or the user decided about polling.
    void ClearPortLost();
    // Reads rows nFirst..nFirst+nCount-1 of the document from the counter at
    // wAddress (ReadBlock under the engine's lock). With Вирс, whose runs are read row by row
    // anyway, each row is its own locked read, and fnBetween (if any) runs between rows without the
    // lock. fnStop (if any) is asked with the lock held before each request; true ends the run with
    // bStopped set. Returns the first failing code, or RC_OK.
    [[nodiscard]] uint8_t ReadRun(uint16_t wAddress, int nFirst, int nCount,
                                  const std::function<void()>& fnBetween,
                                  const std::function<bool()>& fnStop, bool& bStopped);
    void StopLinkMonitor();
    void StopAll(bool bDisplay);
    void SetRowState(int nRow, uint8_t byState);
    bool ReadIntoCheckSet(std::initializer_list<int> rows);
    void JoinSearch();
    void RestoreSearchAddress();

    tagDEVICE_UI m_ui;
    PortFactory m_factory; // what SetPortFactory gave; empty: ports are opened by the engine
    std::shared_ptr<struct tagHANDOVER> m_pHandOver;
    CProtocol m_proto;
    CParametersRN52 m_check;
    CParametersRN52* m_pDoc = nullptr;
    int* m_pModel = nullptr;      // the document's index; user interface thread only
    std::atomic<int> m_nModel{0}; // what the workers see
    std::thread::id m_uiThread;

    // Port settings: address, address length and protocol change under a running
    // search worker, so they are atomic; the rest changes on this thread only.
    PortSettings m_line;
    std::atomic<uint16_t> m_wAddress{16};
    std::atomic<uint16_t> m_wAddrLen{0};
    std::atomic<int> m_nProtocol{2};
    std::string m_strPortError; // port failure texts collected during SetupPort

    // The last port set-up asked for; a reconnect of the monitor counts only
    // while the generation is the one it started under. Taken only for
    // moments: nothing waits on the network with it held.
    std::mutex m_setupMutex;
    uint64_t m_nSetupGen = 0;
    std::string m_strTarget;
    tagLINE_SETTINGS m_lineTarget;
    // The window connects: the monitor opens nothing meanwhile, since a server
    // that takes one client at a time would drop the window's connection for it.
    bool m_bSettingUp = false;
    std::atomic<uint64_t> m_nLinkGen{0}; // the set-up the monitor's last notice was about
    bool m_bGaveUp = false;
    bool m_bConnecting = false;

    std::atomic<bool> m_bConnected{false};
    std::atomic<bool> m_bPolling{false};
    std::atomic<uint32_t> m_dwPollPeriod{500};
    std::atomic<bool> m_bPollEnded{false}; // the poll worker has left its loop
    std::atomic<bool> m_bPollFailPosted{
        false}; // it ended on an error and posted ENotify::PollFailed
    // Polling that ended because the port was lost (222) starts again by
    // itself once the device answers on the reopened port.
    std::atomic<bool> m_bPortLost{false}; // the last exchange of a worker or probe found it lost
    bool m_bResumePolling = false;        // user interface thread only
    std::atomic<unsigned> m_nProbeGapMs{0};
    unsigned m_nAnswerRetries = 0;
    std::atomic<int64_t> m_nPollReadUs{0}; // steady time of the last "Ctr" read
    bool m_bProgressOpen = false;

    std::thread m_poll, m_monitor, m_search;
    CAutoResetEvent m_evPollStop, m_evMonitorStop, m_evSearchStop;
    std::function<void()> m_fnStopPrint;

    tagOPERATING_TEXTS m_shown;
    // The panel shows values of the counter the port settings name, or none:
    // each change of counter (port, protocol, address, line) is a new
    // generation, and values read belong to the generation they were read in.
    std::optional<PortSettings> m_appliedCounter;
    std::atomic<uint64_t> m_nCounterGen{1};
    std::atomic<uint64_t> m_nValuesGen{1}; // the document's own values count as read
    CPollHistory m_history;
    int64_t m_nRecordedReadUs = 0; // the cycle the history got last
    bool m_bLogging = false;
    std::string m_strLogName;
    std::string m_strLogError;
    std::FILE* m_pLogFile = nullptr; // errno tells why a write failed, as a C++ stream's would not

    int m_nSearchResult = kScanNotFound;
    uint16_t m_wSavedAddrLen = 0;
    uint16_t m_wSavedAddress = 16;
};
