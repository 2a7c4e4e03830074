/*
 * Runs each rn52ctl command against one RN52 counter and reports the result as an exit status. Run
 * dispatches on the parsed command; most commands first call Connect, then read or write through
 * the CDeviceOps object and print with Out, as text or JSON. Messages go through the CTerminalUi,
 * and some steps judge success by whether its message-box counts grew. Poll, search and detect
 * loop on WaitNote under a CInterruptScope, so Ctrl+C ends their wait. After any command, Run
 * stops the workers and the trace, and Finish flushes the output, turning a failed flush into
 * kExitFile.
 */
#include "cli/CtlCommands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <new>
#include <vector>

#include "cli/CliValues.h"
#include "device/DetectWorker.h"
#include "device/PollCsv.h"
#include "document/FileSystem.h"
#include "model/ErrnoText.h"
#include "model/SettingChecks.h"

namespace {

// Rows from ROW_BPS up to but not including ROW_PASS, in table order, so the password row is never
// listed; read, diff and show use this as the full settings set.
std::vector<int> SettingsRows() {
    std::vector<int> rows;
    for (int i = ROW_BPS; i < ROW_PASS; ++i)
        rows.push_back(i);
    return rows;
}

// Two settings count as one link only when protocol, address, address length, line codes and port
// name all match; a change in any of them is reported by ReportMovedLink.
bool SameLink(const PortSettings& a, const PortSettings& b) {
    return a.nProtocol == b.nProtocol && a.wAddress == b.wAddress && a.wAddrLen == b.wAddrLen &&
           GetLineCodes(a) == GetLineCodes(b) && a.strPort == b.strPort;
}

// Gives year-month-day, a literal T, then hours:minutes:seconds, which is 19 characters and fits
// the 32-byte buffer; if strftime fails it returns 0 and the string is empty.
std::string IsoTime(const std::tm& when) {
    char buf[32];
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &when);
    return std::string(buf, n);
}

} // namespace

// An errno of 0 gives the bare message, with no colon or system text after it.
std::string StdoutError(int nErrno) {
    return "не удалось записать стандартный вывод" +
           (nErrno != 0 ? ": " + GetErrnoText(nErrno) : std::string());
}

// A nonzero wAddrLen is shown as 11-bit addressing and zero as 8-bit, followed by the text of the
// line settings.
std::string DescribePortSettings(const PortSettings& ps) {
    return std::string(ProtocolOptionName(ps.nProtocol)) + ", адрес " +
           std::to_string(ps.wAddress) + (ps.wAddrLen ? " (11 бит), " : " (8 бит), ") +
           LineText(GetLine(ps));
}

// Passwords from the options reach the UI before the ops exist. The ops are bound to the
// document's RN52 parameters and model, and a traffic trace on stderr is made only when tracing
// was asked for.
CCtlCommands::CCtlCommands(const tagCLI_OPTIONS& opts, CTerminalUi& ui, FILE* pOut)
    : m_opts(opts), m_ui(ui), m_pOut(pOut), m_doc(&ui) {
    if (opts.bPassword)
        m_ui.SetPassword(opts.wPassword);
    if (opts.bNewPassword)
        m_ui.SetNewPassword(opts.wNewPassword);
    m_pOps = std::make_unique<CDeviceOps>(ui.Hooks());
    m_pOps->SetDocument(m_doc.paramsRN52, m_doc.nModel);
    if (opts.bTrace)
        m_pTrace = std::make_unique<CTrafficTrace>(m_pOps->GetProtocol(), stderr);
}

// The trace is released first, since it was built on the protocol object that the ops own; then
// the ops go.
CCtlCommands::~CCtlCommands() {
    m_pTrace.reset();
    m_pOps.reset();
}

// No error check here: a short write sets the stream's error flag, which FlushOut reads later.
void CCtlCommands::Out(const std::string& strText) {
    std::fwrite(strText.data(), 1, strText.size(), m_pOut);
}

// errno is cleared first so that a value left over from an earlier call is not reported. The
// message is said only once, through m_bOutFailed, so repeated flushes in the poll loop do not
// repeat it.
bool CCtlCommands::FlushOut() {
    errno = 0;
    if (std::fflush(m_pOut) == 0 && !std::ferror(m_pOut))
        return true;
    if (!m_bOutFailed) {
        m_bOutFailed = true;
        m_ui.Say(StdoutError(errno));
    }
    return false;
}

// A failed flush replaces any status with kExitFile, even kExitOk.
int CCtlCommands::Finish(int nStatus) {
    return FlushOut() ? nStatus : kExitFile;
}

int CCtlCommands::Run() {
    // ECliCommand::None runs no command and leaves kExitUsage, which still passes through Finish.
    int nStatus = kExitUsage;
    switch (m_opts.eCommand) {
    case ECliCommand::Ports:
        nStatus = Ports();
        break;
    case ECliCommand::Info:
        nStatus = Info();
        break;
    case ECliCommand::Read:
        nStatus = Read();
        break;
    case ECliCommand::Ops:
        nStatus = Ops();
        break;
    case ECliCommand::Write:
        nStatus = Write();
        break;
    case ECliCommand::Poll:
        nStatus = Poll();
        break;
    case ECliCommand::Reset:
        nStatus = Reset();
        break;
    case ECliCommand::Factory:
        nStatus = Factory();
        break;
    case ECliCommand::Password:
        nStatus = Password();
        break;
    case ECliCommand::Search:
        nStatus = Search();
        break;
    case ECliCommand::Backup:
        nStatus = Backup();
        break;
    case ECliCommand::Restore:
        nStatus = Restore();
        break;
    case ECliCommand::Diff:
        nStatus = Diff();
        break;
    case ECliCommand::Show:
        nStatus = Show();
        break;
    case ECliCommand::Detect:
        nStatus = Detect();
        break;
    case ECliCommand::Watch:
        nStatus = Watch();
        break;
    case ECliCommand::Scan:
        nStatus = Scan();
        break;
    case ECliCommand::Commission:
        nStatus = Commission();
        break;
    case ECliCommand::None:
        break;
    }
    // Workers end (joined) before the result is final.
    m_pOps->StopWorkers();
    if (m_pTrace)
        m_pTrace->Stop();
    return Finish(nStatus);
}

// ---- Connection ---------------------------------------------------------------------

bool CCtlCommands::Connect() {
    m_pOps->SetPortSettings(m_opts.port);
    // The error-box count taken before the apply shows whether ApplyPortSettings reported a
    // failure itself; only when it added none is the generic no-answer message said.
    const int nErrors = m_ui.GetBoxCount(EMsgIcon::Error);
    if (m_pOps->ApplyPortSettings())
        return true;
    // A port that could not be set up has been reported already.
    if (m_ui.GetBoxCount(EMsgIcon::Error) == nErrors)
        m_ui.Say("счетчик РН52 не отвечает: " + m_opts.port.strPort + ", " +
                 DescribePortSettings(m_opts.port));
    return false;
}

// The link held by the ops after a write is compared with the one from before it. Only on a
// difference is the new link said, so the user knows how to reach the counter now.
void CCtlCommands::ReportMovedLink(const PortSettings& before) {
    const PortSettings after = m_pOps->GetPortSettings();
    if (!SameLink(before, after))
        m_ui.Say("настройки связи изменены, счетчик отвечает так: " + DescribePortSettings(after));
}

// ---- Files ----------------------------------------------------------------------------

bool CCtlCommands::LoadFile(CCfgDoc& doc, const std::string& strPath) {
    struct stat st {};
    // An existing regular file of zero bytes is refused with the not-a-configuration text before
    // it is opened. A missing path or a non-regular file goes on to OnOpenDocument, which reports
    // its own error.
    if (::stat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
        m_ui.ShowError(std::string(kTextNotConfig));
        return false;
    }
    return doc.OnOpenDocument(strPath);
}

bool CCtlCommands::SaveFile(CCfgDoc& doc, const std::string& strPath) {
    struct stat st {};
    // An existing regular file with no write bits at all, or one that access finds not writable
    // with EACCES, is refused and reported as EACCES. A path that does not exist yet passes this
    // check.
    if (::stat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
         (::access(strPath.c_str(), W_OK) != 0 && errno == EACCES))) {
        // The window would ask before replacing a read-only file; a script is not asked.
        m_ui.ShowError(GetSaveErrorText(strPath, EACCES));
        return false;
    }
    std::vector<uint8_t> bytes;
    try {
        // Only running out of memory is caught here, and it is reported as ENOMEM; any other
        // exception from StoreToBytes passes on.
        bytes = doc.StoreToBytes();
    } catch (const std::bad_alloc&) {
        m_ui.ShowError(GetSaveErrorText(strPath, ENOMEM));
        return false;
    }
    // A nonzero result is an errno-style code, which is turned into the save error text.
    const int nErr = ReplaceFileContents(CFileSystem::GetDefault(), strPath, bytes);
    if (nErr != 0) {
        m_ui.ShowError(GetSaveErrorText(strPath, nErr));
        return false;
    }
    return true;
}

// Every settings row of a loaded file goes through the same check as typed input. The first
// refused value stops the loop, naming the path, the row and the value, and the check's own
// message is then shown as a warning.
bool CCtlCommands::CheckFileValues(const CParametersRN52& params, const std::string& strPath) {
    for (int nRow = ROW_BPS; nRow < ROW_PASS; ++nRow) {
        const int64_t nValue = GetStoredValue(params, nRow);
        const tagCHECK check = CheckStoredValue(params, nRow, nValue);
        if (!check.bOk) {
            m_ui.Say(strPath + ": " + RowName(params, nRow) + "=" + std::to_string(nValue) +
                     " - значение не принято, ничего не записано:");
            m_ui.ShowMessageBox(check.strMessage, EMsgIcon::Warning, {}, EMsgButtons::Ok);
            return false;
        }
    }
    return true;
}

// ---- Commands -----------------------------------------------------------------------

int CCtlCommands::Ports() {
    // No connection is made; JSON output is one array on one line, and text output is one port per
    // line.
    std::vector<std::string> list;
    if (!CProtocol::GetPortList(list)) {
        m_ui.Say("не удалось прочитать список последовательных портов");
        return kExitFailed;
    }
    if (m_opts.bJson) {
        Out(JsonText(list) + "\n");
    } else {
        for (const std::string& port : list)
            Out(port + "\n");
    }
    return kExitOk;
}

int CCtlCommands::Info() {
    // Unlike the other connecting commands, a failed connection here gives kExitNoDevice rather
    // than kExitFailed.
    if (!Connect())
        return kExitNoDevice;
    // Only the value at v.Cur is read; the device and version rows are printed from what the
    // document already holds.
    if (!m_pOps->ReadSettingsAt(&m_doc.paramsRN52.v.Cur, 1))
        return kExitFailed;
    Out(FormatSettings(m_doc.paramsRN52, {ROW_DEV, ROW_VER, ROW_CUR}, m_opts.bJson));
    return kExitOk;
}

int CCtlCommands::Read() {
    if (!Connect())
        return kExitFailed;
    CParametersRN52& p = m_doc.paramsRN52;
    // With no rows named, every setting is read and every row from SettingsRows is printed.
    if (m_opts.rows.empty()) {
        if (!m_pOps->ReadAll())
            return kExitFailed;
        Out(FormatSettings(p, SettingsRows(), m_opts.bJson));
        return kExitOk;
    }
    // The texts of setpoints and multiplier follow their decimal point settings:
    // read those too, so that a text never uses a value the counter did not give.
    std::vector<int> rows = m_opts.rows;
    // A missing row is put at the front so that it is read before the rows that depend on it, and
    // never twice. Example: rows {ROW_U1, ROW_U2} take ROW_DP once and become {ROW_DP, ROW_U1,
    // ROW_U2}.
    auto need = [&rows](int nRow) {
        if (std::find(rows.begin(), rows.end(), nRow) == rows.end())
            rows.insert(rows.begin(), nRow);
    };
    for (const int nRow : m_opts.rows) {
        if (nRow == ROW_U1 || nRow == ROW_U2)
            need(ROW_DP);
        else if (nRow == ROW_F)
            need(ROW_FDP);
    }
    // Rows are read one value at a time, and the first failed read ends the command with
    // kExitFailed.
    for (const int nRow : rows)
        if (!m_pOps->ReadSettingsAt(p.GetRow(nRow).pValue, 1))
            return kExitFailed;
    // Only the rows that were asked for are printed; the decimal point rows added above are read
    // but not shown.
    Out(FormatSettings(p, m_opts.rows, m_opts.bJson));
    return kExitOk;
}

int CCtlCommands::Ops() {
    if (!Connect())
        return kExitFailed;
    // The counter's text follows the decimal point of the counter, not of a file.
    if (!m_pOps->ReadSettingsAt(&m_doc.paramsRN52.v.dP, 1))
        return kExitFailed;
    // Operating values are read after dP, and the shown texts are then taken from the ops.
    if (!m_pOps->ReadOperatingValues())
        return kExitFailed;
    Out(FormatIndicators(m_doc.paramsRN52, m_pOps->GetShownTexts(), m_opts.bJson));
    return kExitOk;
}

int CCtlCommands::Write() {
    if (!Connect())
        return kExitFailed;
    // The rules between settings are judged against the counter's own values.
    if (!m_pOps->ReadAll())
        return kExitFailed;
    CParametersRN52& p = m_doc.paramsRN52;
    std::vector<int> rows;
    // Every assignment is checked and stored in the document before anything is sent, so one
    // refused value means nothing is written. When the check passes but SetStoredValue refuses,
    // the message is empty, and a fixed out-of-range text is shown instead.
    for (const tagASSIGNMENT& a : m_opts.assignments) {
        const tagCHECK check = CheckStoredValue(p, a.nRow, a.nValue);
        if (!check.bOk || !SetStoredValue(p, a.nRow, a.nValue)) {
            m_ui.Say(a.strText + " - значение не принято, ничего не записано:");
            m_ui.ShowMessageBox(check.strMessage.empty() ? "Значение вне допустимых пределов."
                                                         : check.strMessage,
                                EMsgIcon::Warning, {}, EMsgButtons::Ok);
            return kExitFailed;
        }
        // A row assigned twice keeps its first place in the write order but holds the last value.
        // Example: a=1 b=2 a=3 gives rows {a, b}, and a is sent as 3.
        p.GetState(a.nRow) = kStateChanged;
        if (std::find(rows.begin(), rows.end(), a.nRow) == rows.end())
            rows.push_back(a.nRow);
    }
    // Row by row in the order given, so the counter meets the values in the order
    // the rules accepted them.
    const PortSettings before = m_pOps->GetPortSettings();
    int nStatus = kExitOk;
    // The first failed write stops the rest, but the link is still checked, because the rows
    // already sent may have moved it.
    for (const int nRow : rows) {
        if (!m_pOps->WriteSettingsAt(p.GetRow(nRow).pValue, 1)) {
            nStatus = kExitFailed;
            break;
        }
    }
    ReportMovedLink(before);
    return nStatus;
}

int CCtlCommands::Poll() {
    if (!Connect())
        return kExitFailed;
    // The decimal point is read from the counter so that the shown values follow the counter's
    // setting.
    if (!m_pOps->ReadSettingsAt(&m_doc.paramsRN52.v.dP, 1))
        return kExitFailed;
    // Logging starts before the CSV checks, so each early return below stops the log again.
    if (m_opts.bLog && !m_pOps->StartLogging(m_opts.strLog)) {
        m_pOps->StopLogging();
        m_ui.Say("не удалось открыть файл регистрации \"" + m_opts.strLog + "\"");
        return kExitFile;
    }
    CPollCsvFile csv;
    // A file of another kind (a configuration, someone's table) is not overwritten.
    if (m_opts.bCsv && !MayReplaceCsv(m_opts.strCsv, PollCsvColumns())) {
        m_pOps->StopLogging();
        m_ui.Say("файл «" + m_opts.strCsv +
                 "» уже есть, и это не файл CSV команды poll: он не заменяется");
        return kExitFile;
    }
    // With no format given, the CSV is written as ECsvFormat::Plain.
    if (m_opts.bCsv && !csv.Open(m_opts.strCsv, m_opts.csvFormat.value_or(ECsvFormat::Plain))) {
        m_pOps->StopLogging();
        m_ui.Say(csv.GetError());
        return kExitFile;
    }
    // The period is set and the interrupt scope entered before polling starts, so the first cycle
    // already uses the period and Ctrl+C is caught from then on.
    m_pOps->SetPollPeriod(m_opts.dwPeriod);
    CInterruptScope scope; // Ctrl+C ends polling cleanly
    m_pOps->SetPolling(true);

    int nStatus = kExitOk;
    // nLines counts printed samples; an nCount of 0 means no limit.
    uint64_t nLines = 0;
    bool bPortLost = false; // waiting for the port to come back
    CTerminalUi::tagNOTE note;
    // The loop also ends when WaitNote gives no note; the status then stays what it was.
    while (m_ui.WaitNote(note)) {
        if (note.eWhat == ENotify::PollValues) {
            if (bPortLost)
                m_ui.Say("порт " + m_opts.port.strPort + " снова открыт, опрос возобновлен");
            bPortLost = false;
            const std::time_t now = std::time(nullptr);
            std::tm when{};
            // localtime_r is the POSIX form that fills the caller's struct.
            localtime_r(&now, &when);
            std::string strLine;
            const tagPOLL_POINT* pSample = nullptr;
            {
                // The worker writes the values under the engine's lock: the texts and
                // the numbers beside them come from the same cycle.
                CProtocol::CSession session(m_pOps->GetProtocol());
                // The panel refresh and the log line of the window, with one time for both.
                const tagOPERATING_TEXTS texts = m_pOps->ShowOperatingValues();
                pSample = m_pOps->RecordPollSample();
                if (m_opts.bJson) {
                    nlohmann::ordered_json line = {{"time", IsoTime(when)}};
                    line.update(IndicatorsJson(m_doc.paramsRN52, texts));
                    strLine = JsonText(line) + "\n";
                } else {
                    strLine = LogLineForTerminal(CDeviceOps::BuildLogLine(when, texts));
                }
            }
            // Two notices handled after one another may find the same cycle: it is
            // printed, logged and counted once, as the CSV row is written once.
            if (!pSample)
                continue;
            // The log line gets the same time as the printed line.
            if (m_pOps->IsLogging() && !m_pOps->WriteLogLine(when)) {
                m_ui.Say("не удалось записать файл регистрации \"" + m_opts.strLog + "\"");
                nStatus = kExitFile;
                break;
            }
            if (csv.IsOpen() && !csv.Write(*pSample)) {
                m_ui.Say(csv.GetError());
                nStatus = kExitFile;
                break;
            }
            Out(strLine);
            // A reader that went away (poll | head) ends the poll.
            if (!FlushOut()) {
                nStatus = kExitFile;
                break;
            }
            // Example: with nCount 3, the loop ends right after the third printed line.
            if (m_opts.nCount != 0 && ++nLines >= m_opts.nCount)
                break;
        } else if (note.eWhat == ENotify::PollFailed) {
            m_pOps->OnNotify(note.eWhat, note.nParam); // the window's warning
            // A poll failure that will not resume ends the command with kExitFailed.
            if (!m_pOps->IsPollingToResume()) {
                nStatus = kExitFailed;
                break;
            }
            // A lost port: as in the window, the link monitor reopens it and
            // polling goes on once the counter answers there.
            bPortLost = true;
            // The link monitor is started only if it is not already running, since several
            // failures can arrive while the port is lost.
            if (!m_pOps->IsLinkMonitorRunning())
                m_pOps->StartLinkMonitor();
        } else {
            m_pOps->OnNotify(note.eWhat, note.nParam);
            if (!m_pOps->IsPolling() && !m_pOps->IsPollingToResume()) {
                nStatus = kExitFailed; // the counter went away without the port
                break;
            }
            // Losing the counter closed the log: it goes on in the same file.
            if (m_opts.bLog && !m_pOps->IsLogging() && m_pOps->IsPolling() &&
                !m_pOps->StartLogging(m_opts.strLog, true)) {
                m_ui.Say("не удалось открыть файл регистрации \"" + m_opts.strLog + "\"");
                nStatus = kExitFile;
                break;
            }
        }
    }
    // These steps run for every way out of the loop. A CSV close error changes only a status that
    // is still kExitOk, so an earlier error code is kept.
    m_pOps->SetPolling(false);
    m_pOps->StopLogging();
    if (csv.IsOpen() && !csv.Close() && nStatus == kExitOk) {
        m_ui.Say(csv.GetError());
        nStatus = kExitFile;
    }
    return nStatus;
}

int CCtlCommands::Reset() {
    if (!Connect())
        return kExitFailed;
    // The result comes only from IssueReset; the link is not checked afterwards.
    return m_pOps->IssueReset() ? kExitOk : kExitFailed;
}

int CCtlCommands::Factory() {
    if (!Connect())
        return kExitFailed;
    // A factory restore may change the link settings, so the link from before is kept to compare
    // afterwards.
    const PortSettings before = m_pOps->GetPortSettings();
    const bool bOk = m_pOps->RestoreFactorySettings();
    ReportMovedLink(before);
    return bOk ? kExitOk : kExitFailed;
}

int CCtlCommands::Password() {
    if (!Connect())
        return kExitFailed;
    // The sequence tells its success only by its closing information box.
    const int nInfo = m_ui.GetBoxCount(EMsgIcon::Information);
    m_pOps->ChangePassword();
    return m_ui.GetBoxCount(EMsgIcon::Information) > nInfo ? kExitOk : kExitFailed;
}

int CCtlCommands::Search() {
    // The result of ApplyPortSettings is ignored here; only a new error box, meaning the port
    // itself failed, ends the command with kExitNoDevice.
    m_pOps->SetPortSettings(m_opts.port);
    const int nErrors = m_ui.GetBoxCount(EMsgIcon::Error);
    m_pOps->ApplyPortSettings(); // sets the port up; who answers is the search's business
    if (m_ui.GetBoxCount(EMsgIcon::Error) != nErrors)
        return kExitNoDevice;

    // Other workers are stopped and the probe gap set before the search begins.
    m_pOps->StopWorkers();
    m_pOps->SetProbeGap(m_opts.nProbeGapMs);
    m_pOps->BeginSearch();
    CInterruptScope scope; // Ctrl+C is the dialog's "Отмена"
    // The progress bar is used only if Open succeeds, and every bar call below checks bBar.
    const bool bBar = m_ui.Open();
    if (bBar) {
        m_ui.SetMessage(CDeviceOps::GetSearchTitle(m_doc.nModel));
        m_ui.SetRange(kScanRange);
        m_ui.SetPos(0);
    }
    m_pOps->StartSearch(m_ui);
    int nResult = kScanNotFound;
    CTerminalUi::tagNOTE note;
    for (;;) {
        // With no note left, the search is cancelled and the result it had reached is taken; that
        // can still be kScanFound, which is then printed.
        if (!m_ui.WaitNote(note)) {
            if (bBar)
                m_ui.Close();
            m_pOps->CancelSearch();
            nResult = m_pOps->GetSearchResult();
            m_pOps->FinishSearch(nResult);
            break;
        }
        if (note.eWhat == ENotify::ScanProgress) {
            if (bBar) {
                m_ui.SetMessage(m_pOps->GetScanProgressText());
                m_ui.SetPos(m_pOps->GetScanProgressPos());
            }
        } else if (note.eWhat == ENotify::ScanDone) {
            if (bBar)
                m_ui.Close();
            // ScanDone carries the search result in nParam.
            nResult = static_cast<int>(note.nParam);
            m_pOps->OnScanDone(nResult);
            break;
        } else {
            m_pOps->OnNotify(note.eWhat, note.nParam);
        }
    }
    // Any result other than found gives kExitNoDevice. Otherwise the protocol and address the ops
    // now hold are printed.
    if (nResult != kScanFound)
        return kExitNoDevice;
    const PortSettings ps = m_pOps->GetPortSettings();
    const std::string strProtocol = ProtocolOptionName(ps.nProtocol);
    const std::string strAddrLen = ps.wAddrLen ? "11" : "8";
    if (m_opts.bJson)
        Out(JsonText({{"protocol", strProtocol},
                      {"addr", ps.wAddress},
                      {"addr-len", ps.wAddrLen ? 11 : 8}}) +
            "\n");
    else
        Out("protocol\t" + strProtocol + "\naddr\t" + std::to_string(ps.wAddress) + "\naddr-len\t" +
            strAddrLen + "\n");
    return kExitOk;
}

int CCtlCommands::Backup() {
    if (!Connect())
        return kExitFailed;
    // Every setting is read before saving; a save failure gives kExitFile, a link failure
    // kExitFailed.
    if (!m_pOps->ReadAll())
        return kExitFailed;
    return SaveFile(m_doc, m_opts.args[0]) ? kExitOk : kExitFile;
}

int CCtlCommands::Restore() {
    const std::string& strPath = m_opts.args[0];
    // The file is loaded and checked before any connection, so a refused file never reaches the
    // counter.
    if (!LoadFile(m_doc, strPath))
        return kExitFile;
    // Any model other than 0 is refused, with the message naming the RN62.
    if (m_doc.nModel != 0) {
        m_ui.Say(strPath + ": это конфигурация счетчика РН62, в РН52 она не записывается");
        return kExitFile;
    }
    // A file is outside input: a value the pages would refuse is not sent either.
    if (!CheckFileValues(m_doc.paramsRN52, strPath))
        return kExitFailed;
    if (!Connect())
        return kExitFailed;
    const PortSettings before = m_pOps->GetPortSettings();
    const bool bOk = m_pOps->WriteAll();
    ReportMovedLink(before);
    return bOk ? kExitOk : kExitFailed;
}

int CCtlCommands::Diff() {
    const std::string& strPath = m_opts.args[0];
    // The file goes into its own document, so m_doc keeps the values read from the counter.
    CCfgDoc file(&m_ui);
    if (!LoadFile(file, strPath))
        return kExitFile;
    if (file.nModel != 0) {
        m_ui.Say(strPath + ": это конфигурация счетчика РН62, ее не с чем сравнить в РН52");
        return kExitFile;
    }
    if (!Connect())
        return kExitFailed;
    if (!m_pOps->ReadAll())
        return kExitFailed;
    const CParametersRN52& f = file.paramsRN52;
    const CParametersRN52& d = m_doc.paramsRN52;
    std::string out;
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    int nDiffers = 0;
    for (const int nRow : SettingsRows()) {
        // Stored values are compared, not their texts; rows that are equal are not printed.
        if (GetStoredValue(f, nRow) == GetStoredValue(d, nRow))
            continue;
        if (m_opts.bJson)
            json[RowName(f, nRow)] = {{"file", JsonValueObject(f, nRow)},
                                      {"device", JsonValueObject(d, nRow)}};
        else
            out += RowName(f, nRow) + "\t" + TextOrNumber(f, nRow) + "\t" + TextOrNumber(d, nRow) +
                   "\n";
        ++nDiffers;
    }
    // With no differences, JSON output is an empty object and text output is empty. Any difference
    // gives kExitDiffer.
    Out(m_opts.bJson ? JsonText(json) + "\n" : out);
    return nDiffers ? kExitDiffer : kExitOk;
}

int CCtlCommands::Show() {
    if (!LoadFile(m_doc, m_opts.args[0]))
        return kExitFile;
    // No connection: model 1 shows the RN62 parameters, and any other model the RN52 ones.
    const CParametersRN52& p = m_doc.nModel == 1 ? m_doc.paramsRN62 : m_doc.paramsRN52;
    Out(FormatSettings(p, SettingsRows(), m_opts.bJson));
    return kExitOk;
}

// ---- Settings search --------------------------------------------------------------

bool CCtlCommands::TakeWorkerNotes(std::initializer_list<ENotify> worker,
                                   const std::function<bool(const CTerminalUi::tagNOTE&)>& fnNote) {
    // Notes not in the worker list go to OnNotify as usual. A worker note goes to fnNote, and a
    // true from it ends the wait with true; false means WaitNote stopped first.
    CTerminalUi::tagNOTE note;
    while (m_ui.WaitNote(note)) {
        if (std::find(worker.begin(), worker.end(), note.eWhat) == worker.end())
            m_pOps->OnNotify(note.eWhat, note.nParam);
        else if (fnNote(note))
            return true;
    }
    return false;
}

int CCtlCommands::Detect() {
    m_pOps->SetPortSettings(m_opts.port);
    m_pOps->SetProbeGap(m_opts.nProbeGapMs);
    tagSEARCH_OPTIONS options;
    // An empty protocol list keeps the options' own protocols; bauds and the address range are
    // copied as given.
    if (!m_opts.detectProtocols.empty())
        options.protocols = m_opts.detectProtocols;
    options.bauds = m_opts.detectBauds;
    options.wFrom = m_opts.wDetectFrom;
    options.wTo = m_opts.wDetectTo;

    CDetectWorker worker(*m_pOps);
    // The worker starts inside the interrupt scope and before the bar, so its plan size is known
    // when the range is set.
    CInterruptScope scope; // Ctrl+C is the dialog's "Отмена"
    worker.Start(options, m_ui);
    const bool bBar = m_ui.Open();
    if (bBar) {
        m_ui.SetMessage("Определение настроек связи...");
        // A range of at least 1 is set, even when the plan is empty.
        m_ui.SetRange(static_cast<int>(std::max<size_t>(1, worker.GetPlanSize())));
        m_ui.SetPos(0);
    }
    ESearchResult eResult = ESearchResult::Stopped;
    const bool bEnded = TakeWorkerNotes(
        {ENotify::DetectProgress, ENotify::DetectDone}, [&](const CTerminalUi::tagNOTE& note) {
            if (note.eWhat == ENotify::DetectDone) {
                eResult = worker.OnDone(note.nParam);
                return true;
            }
            if (bBar) {
                const tagSEARCH_STEP step = worker.GetStep();
                m_ui.SetMessage(CDetectWorker::DescribeProbe(step.probe) + ", осталось до " +
                                CDetectWorker::FormatTimeLeft(step.left));
                m_ui.SetPos(static_cast<int>(step.nDone));
            }
            return false;
        });
    // The wait ended without DetectDone, so the worker is cancelled and its result so far is
    // taken.
    if (!bEnded) {
        worker.Cancel();
        eResult = worker.GetResult();
    }
    if (bBar)
        m_ui.Close();
    // A port error and a counter that was not found both give kExitNoDevice, with different
    // messages.
    if (eResult == ESearchResult::PortError) {
        m_ui.Say("ошибка порта: " + m_opts.port.strPort);
        return kExitNoDevice;
    }
    if (eResult != ESearchResult::Found) {
        m_ui.Say("счетчик РН52 не найден");
        return kExitNoDevice;
    }
    const tagSEARCH_FOUND& found = worker.GetFound();
    // The port settings are built from the found probe together with the command-line port.
    const PortSettings ps = ProbeToPortSettings(found.probe, m_opts.port);
    const tagLINE_SETTINGS line = GetLine(ps);
    const char* szParity = ParityName(line.eParity);
    const int nBaud = static_cast<int>(line.dwBaud);
    const int nDataBits = line.byDataBits;
    const int nStopBits = StopBitCount(line.eStopBits);
    const int nAddrLen = ps.wAddrLen ? 11 : 8;
    // Over a server's line only protocol and address were searched; the line
    // settings shown are the counter's own, read from it.
    const bool bServer = found.probe.bServerLine;
    // The counter's own line settings come from the probe's line codes and are used only for a
    // server line.
    const tagLINE_SETTINGS c = LineFromCodes(ProbeLineCodes(found.probe));
    const int nCounterBaud = static_cast<int>(c.dwBaud);
    const char* szCounterParity = ParityName(c.eParity);
    // Four output forms: JSON or text, each for a server line or a direct line. For a server line,
    // JSON marks the line settings as "server" and adds counter-line only if the counter's line
    // was read.
    if (m_opts.bJson && bServer) {
        nlohmann::ordered_json j = {{"protocol", ProtocolOptionName(ps.nProtocol)},
                                    {"addr", ps.wAddress},
                                    {"addr-len", nAddrLen},
                                    {"line-settings", "server"},
                                    {"dev", found.strDevice},
                                    {"ver", found.strVersion}};
        if (found.bLineRead)
            j["counter-line"] = {{"baud", nCounterBaud},
                                 {"data-bits", c.byDataBits},
                                 {"parity", szCounterParity},
                                 {"stop-bits", StopBitCount(c.eStopBits)}};
        Out(JsonText(j) + "\n");
        return kExitOk;
    }
    if (m_opts.bJson) {
        Out(JsonText({{"protocol", ProtocolOptionName(ps.nProtocol)},
                      {"baud", nBaud},
                      {"data-bits", nDataBits},
                      {"parity", szParity},
                      {"stop-bits", nStopBits},
                      {"addr", ps.wAddress},
                      {"addr-len", nAddrLen},
                      {"dev", found.strDevice},
                      {"ver", found.strVersion}}) +
            "\n");
        return kExitOk;
    }
    // For a server line, only the protocol and address options are printed; the counter's line and
    // the device go out as UI messages.
    if (bServer) {
        Out(std::string("--protocol ") + ProtocolOptionName(ps.nProtocol) + " --addr " +
            std::to_string(ps.wAddress) + " --addr-len " + std::to_string(nAddrLen) + "\n");
        m_ui.Say(std::string("настройки линии задает сервер; у счетчика: ") +
                 (found.bLineRead
                      ? std::to_string(nCounterBaud) + " бит/с, " + std::to_string(c.byDataBits) +
                            " бит данных, четность " + szCounterParity + ", " +
                            std::to_string(StopBitCount(c.eStopBits)) + " стоп"
                      : std::string("не прочитаны")));
        m_ui.Say("найден " + found.strDevice + ", версия ПО " + found.strVersion);
        return kExitOk;
    }
    // One line that can be pasted back as options.
    Out(std::string("--protocol ") + ProtocolOptionName(ps.nProtocol) + " --baud " +
        std::to_string(nBaud) + " --data-bits " + std::to_string(nDataBits) + " --parity " +
        szParity + " --stop-bits " + std::to_string(nStopBits) + " --addr " +
        std::to_string(ps.wAddress) + " --addr-len " + std::to_string(nAddrLen) + "\n");
    m_ui.Say("найден " + found.strDevice + ", версия ПО " + found.strVersion);
    return kExitOk;
}
