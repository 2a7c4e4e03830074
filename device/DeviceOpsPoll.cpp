#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "device/DeviceOps.h"
#include "model/ErrnoText.h"
#include "model/StdioFile.h"
#include "model/TextCodec.h"

using namespace std::chrono;

namespace {
// The three runs of one poll cycle, in order.
struct tagRUN {
    int nFirst;
    int nCount;
    int nPosAfter; // progress position after the run (one-shot read)
};
constexpr tagRUN kRuns[3] = {{ROW_CTR, 4, 4}, {ROW_OST1, 2, 6}, {ROW_RSTI, 2, 8}};

int64_t SteadyMicroseconds() {
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

const char* OnOffText(uint8_t b) {
    return b ? "Вкл" : "Выкл";
}
tagRGB OnOffColour(uint8_t b) {
    return b ? kColourOn : kColourOff;
}
} // namespace

// ---- Indicator panel ------------------------------------------------------------

tagOPERATING_TEXTS CDeviceOps::ComputeOperatingTexts(const tagVALUES_RN52& v) {
    tagOPERATING_TEXTS t;
    const tagDECIMAL_FORMAT fmt = GetDecimalFormat(v.dP);
    t.strPulses = std::to_string(v.Ctr);
    t.strCounter = FormatFixed(static_cast<double>(v.CEU) / fmt.dDivisor, fmt.nPrecision);
    t.strResetIn = OnOffText(v.rSti);
    t.strLockIn = OnOffText(v.Loci);
    t.strOut1 = OnOffText(v.OSt1);
    t.strOut2 = OnOffText(v.OSt2);
    t.crResetIn = OnOffColour(v.rSti);
    t.crLockIn = OnOffColour(v.Loci);
    t.crOut1 = OnOffColour(v.OSt1);
    t.crOut2 = OnOffColour(v.OSt2);
    switch (v.Cur) {
    case 0:
    case 3:
        t.strMode = "Счет";
        break;
    case 1:
        t.strMode = "Настройка с панели прибора";
        break;
    case 2:
        t.strMode = "Настройка по RS-485";
        break;
    default:
        t.strMode = "Неопределенное состояние";
        break;
    }
    t.strStartStop = v.StSt == 0 ? "Старт" : "Стоп";
    return t;
}

tagOPERATING_TEXTS CDeviceOps::ShowOperatingValues() {
    if (m_pDoc) {
        CProtocol::CSession session(m_proto);
        m_shown =
            m_nValuesGen == m_nCounterGen ? ComputeOperatingTexts(m_pDoc->v) : tagOPERATING_TEXTS{};
    }
    if (m_ui.pControls)
        m_ui.pControls->ShowOperatingValues(m_shown);
    return m_shown;
}

// ---- Polling --------------------------------------------------------------------

void CDeviceOps::SetPolling(bool bOn) {
    m_bResumePolling = false; // the user's choice stands
    ClearPortLost();
    if (!bOn) {
        StopPolling();
        return;
    }
    m_bPortLost = false;
    m_bPolling = true;
    if (m_poll.joinable()) {
        if (!m_bPollEnded)
            return; // already polling
        m_poll.join();
    }
    m_bPollEnded = false;
    m_bPollFailPosted = false;
    m_history.BeginRun();
    m_evPollStop.Reset();
    m_poll = std::thread(&CDeviceOps::PollWorker, this);
}

void CDeviceOps::PollWorker() {
    if (m_evPollStop.Wait(milliseconds(0))) {
        m_bPollEnded = true;
        return;
    }
    for (;;) {
        const auto t0 = steady_clock::now();
        if (m_nModel == 0 && m_pDoc) {
            // The stop signal is looked at before every request, with the line
            // already ours: stopping waits for one transaction at most, not for
            // the whole cycle, nor for another worker's transaction and then ours.
            const auto stop = [this] { return m_evPollStop.Wait(milliseconds(0)); };
            bool bStopped = false;
            int64_t nCtrReadUs = 0;
            const uint64_t nGen = m_nCounterGen;
            const uint8_t rc = ReadPollCycle(m_wAddress, stop, bStopped, nCtrReadUs);
            if (bStopped) {
                m_bPollEnded = true;
                return;
            }
            if (rc != RC_OK) {
                m_bPortLost = rc == RC_PORT;
                m_bPollEnded = true; // before the post: the handler may look at it at once
                m_bPollFailPosted = true;
                Post(m_ui.pNotify, ENotify::PollFailed, 0);
                return;
            }
            // The history's rate does not wait for the user interface thread.
            m_nPollReadUs = nCtrReadUs;
            m_nValuesGen = nGen;
            Post(m_ui.pNotify, ENotify::PollValues, 0);
        }
        // The wait subtracts the time the reads took, so the period does not drift.
        const double dElapsed = duration<double, std::milli>(steady_clock::now() - t0).count();
        const double dPeriod = m_dwPollPeriod.load();
        if (dPeriod > dElapsed &&
            m_evPollStop.Wait(milliseconds(static_cast<long>(dPeriod - dElapsed) + 2)))
            break;
        if (m_evPollStop.Wait(milliseconds(0)))
            break;
    }
    m_bPollEnded = true;
}

uint8_t CDeviceOps::ReadPollCycle(uint16_t wAddress, const std::function<bool()>& fnStop,
                                  bool& bStopped, int64_t& nCtrReadUs) {
    bStopped = false;
    // When "Ctr" was read, for the rate of the history: read row by row, that
    // is before the run's second row, not after the whole run.
    nCtrReadUs = 0;
    const std::function<void()> ctrRead = [&nCtrReadUs] {
        if (nCtrReadUs == 0)
            nCtrReadUs = SteadyMicroseconds();
    };
    for (const tagRUN& run : kRuns) {
        const bool bFirst = &run == &kRuns[0];
        const uint8_t rc = ReadRun(wAddress, run.nFirst, run.nCount,
                                   bFirst ? ctrRead : std::function<void()>{}, fnStop, bStopped);
        if (bStopped || rc != RC_OK)
            return rc;
        if (bFirst && nCtrReadUs == 0)
            nCtrReadUs = SteadyMicroseconds();
    }
    return RC_OK;
}

const tagPOLL_POINT* CDeviceOps::RecordPollSample() {
    if (!m_pDoc)
        return nullptr;
    // Taken under the engine's lock as the panel's texts are.
    tagVALUES_RN52 v;
    int64_t nReadUs;
    {
        CProtocol::CSession session(m_proto);
        v = m_pDoc->v;
        nReadUs = m_nPollReadUs.load();
    }
    // Two notices handled after one another (the thread was busy) may find the
    // same cycle: it is recorded once. A cycle of the counter before a change
    // is no poll of this one.
    if ((nReadUs > 0 && nReadUs == m_nRecordedReadUs) || m_nValuesGen != m_nCounterGen)
        return nullptr;
    m_nRecordedReadUs = nReadUs;
    const int64_t nNowUs = SteadyMicroseconds();
    if (nReadUs <= 0 || nReadUs > nNowUs)
        nReadUs = nNowUs;
    const int64_t nWallMs =
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() -
        (nNowUs - nReadUs) / 1000;
    return &m_history.Append(MakePollInput(v, nWallMs, nReadUs));
}

void CDeviceOps::OnPollValues() {
    {
        // The panel and the history show the same cycle, whatever the worker reads meanwhile.
        CProtocol::CSession session(m_proto);
        ShowOperatingValues();
        RecordPollSample();
    }
    if (m_bLogging && !WriteLogLine())
        ReportLogFailure();
}

void CDeviceOps::OnPollFailed() {
    // A notice from a worker that was stopped and replaced since does not concern
    // the one now running.
    if (m_poll.joinable() && !m_bPollEnded)
        return;
    if (m_poll.joinable())
        m_poll.join();
    m_bPolling = false;
    if (m_ui.pControls)
        m_ui.pControls->SetPollingCheck(false);
    if (m_bPortLost)
        TellPortLost();
    else
        ShowPollStopped();
}

void CDeviceOps::ShowPollStopped() {
    Message("Периодический опрос остановлен\nиз-за ошибки при обмене данными с устройством!",
            EMsgIcon::Warning, "CfgRN52");
}

void CDeviceOps::TellPortLost() {
    m_bResumePolling = true;
    const std::string strCause = m_proto.GetLastPortError();
    const std::string strText =
        "Потеряна связь с портом <" + m_line.strPort + ">" +
        (strCause.empty() ? std::string(".") : ": " + strCause + ".") +
        "\nОпрос возобновится, когда порт снова откроется и прибор ответит.";
    // A box would stay open after polling resumed by itself; the notice goes with the loss.
    if (m_ui.pNotice)
        m_ui.pNotice->ShowNotice(strText);
    else
        Message(strText, EMsgIcon::Warning, "CfgRN52");
}

void CDeviceOps::ClearPortLost() {
    if (m_ui.pNotice)
        m_ui.pNotice->ClearNotice();
}

uint8_t CDeviceOps::ReadRun(uint16_t wAddress, int nFirst, int nCount,
                            const std::function<void()>& fnBetween,
                            const std::function<bool()>& fnStop, bool& bStopped) {
    bStopped = false;
    // Вирс reads a run row by row in any case; one locked read per row lets
    // the caller pump or stop in between.
    const bool bByRow = m_proto.GetProtocol() == kProtocolVirs;
    for (int nRow = nFirst; nRow < nFirst + nCount; ++nRow) {
        if (nRow > nFirst && fnBetween)
            fnBetween();
        uint8_t rc;
        {
            CProtocol::CSession session(m_proto);
            if (fnStop && fnStop()) {
                bStopped = true;
                return RC_OK;
            }
            rc = bByRow ? session.ReadRow(nRow, wAddress)
                        : session.ReadBlock(m_pDoc->GetRow(nFirst).pValue, wAddress, nCount);
        }
        if (rc != RC_OK || !bByRow)
            return rc;
    }
    return RC_OK;
}

bool CDeviceOps::ReadOperatingValues() {
    if (!m_pDoc)
        return false;
    IProgressWindow* pProgress = nullptr;
    if (ProgressOpen()) {
        pProgress = m_ui.pProgress;
        pProgress->SetMessage("Идет чтение параметров из устройства...");
        pProgress->SetRange(8);
        pProgress->SetPos(0);
        pProgress->SetStep(1);
    }
    const uint64_t nGen = m_nCounterGen;
    for (const tagRUN& run : kRuns) {
        bool bStopped = false;
        const auto pump = [pProgress] {
            if (pProgress)
                pProgress->PumpMessages();
        };
        const uint8_t rc = ReadRun(m_wAddress, run.nFirst, run.nCount, pump, {}, bStopped);
        if (rc != RC_OK) {
            Message(CProtocol::GetErrorText(rc), EMsgIcon::Error);
            ProgressClose();
            return false;
        }
        if (pProgress) {
            pProgress->PumpMessages();
            pProgress->SetPos(run.nPosAfter);
        }
    }
    m_nValuesGen = nGen;
    ShowOperatingValues();
    ProgressClose();
    return true;
}

// ---- Operating-value log ----------------------------------------------------------

bool CDeviceOps::StartLogging(const std::string& strPath, bool bAppend) {
    StopLogging();
    m_strLogName = strPath;
    errno = 0;
    m_pLogFile = OpenStdioFile(strPath, bAppend ? "ab" : "wb");
    if (!m_pLogFile) {
        m_strLogError = "Не удалось открыть файл регистрации «" + strPath + "».\n" +
                        GetErrnoText(errno) + "\nРегистрация выключена.";
        return false;
    }
    m_bLogging = true;
    return true;
}

void CDeviceOps::StopLogging() {
    m_bLogging = false;
    if (m_pLogFile)
        std::fclose(m_pLogFile);
    m_pLogFile = nullptr;
}

void CDeviceOps::ReportLogFailure() {
    if (m_ui.pControls)
        m_ui.pControls->SetLoggingCheck(false);
    Message(m_strLogError, EMsgIcon::Warning);
}

std::string CDeviceOps::FormatOperatingFields(const tagOPERATING_TEXTS& t) {
    return "; Счетчик = " + t.strCounter + "; Импульсы = " + t.strPulses +
           "; <Сброс> = " + t.strResetIn + "; <Блокировка> = " + t.strLockIn +
           "; ВУ1 = " + t.strOut1 + "; ВУ2 = " + t.strOut2 + "; Режим = " + t.strMode +
           "; Старт/стоп = " + t.strStartStop;
}

std::string CDeviceOps::BuildLogLine(const std::tm& when, const tagOPERATING_TEXTS& t) {
    char szTime[32];
    const size_t nLen = std::strftime(szTime, sizeof szTime, "%d.%m.%y %H:%M:%S", &when);
    std::string strLine = std::string(szTime, nLen) + FormatOperatingFields(t) + " ";
    return Utf8ToCp1251(strLine) + "\r\n";
}

bool CDeviceOps::WriteLogLine() {
    const std::time_t now = std::time(nullptr);
    std::tm when{};
    localtime_r(&now, &when);
    return WriteLogLine(when);
}

bool CDeviceOps::WriteLogLine(const std::tm& when) {
    if (!m_bLogging || !m_pLogFile)
        return false;
    const std::string strLine = BuildLogLine(when, m_shown);
    errno = 0;
    // Each line reaches the file at once, so that a full disk is known at this line.
    if (std::fwrite(strLine.data(), 1, strLine.size(), m_pLogFile) == strLine.size() &&
        std::fflush(m_pLogFile) == 0)
        return true;
    // A full disk or a removed drive: the lines after this one would be lost
    // as well, so logging ends here and the user is told.
    const int nErr = errno != 0 ? errno : EIO;
    m_strLogError = "Не удалось записать строку в файл регистрации «" + m_strLogName + "».\n" +
                    GetErrnoText(nErr) + "\nРегистрация остановлена.";
    StopLogging();
    return false;
}
