// rn52ctl scan: every counter on the line at the given settings and protocol.
#include "cli/CliValues.h"
#include "cli/CtlCommands.h"
#include "device/DetectWorker.h"
#include "device/LineScanWorker.h"

int CCtlCommands::Scan() {
    m_pOps->SetPortSettings(m_opts.port);
    m_pOps->SetProbeGap(m_opts.nProbeGapMs);
    CLineScanWorker worker(*m_pOps);
    // Without a range: every address the address length has.
    const bool bWhole = m_opts.wDetectFrom == 1 && m_opts.wDetectTo == 255;
    const tagLINE_SCAN_OPTIONS options =
        worker.MakeOptions(m_opts.wDetectFrom, bWhole ? 2047 : m_opts.wDetectTo);

    CInterruptScope scope; // Ctrl+C ends the scan with what it found
    worker.Start(options, m_ui);
    const bool bBar = m_ui.Open();
    if (bBar) {
        m_ui.SetMessage("Счетчики на линии...");
        m_ui.SetRange(static_cast<int>(std::max<size_t>(1, worker.GetAddressCount())));
        m_ui.SetPos(0);
    }
    ELineScanResult eResult = ELineScanResult::Stopped;
    size_t nListed = 0;
    const bool bEnded = TakeWorkerNotes(
        {ENotify::LineScanFound, ENotify::LineScanProgress, ENotify::LineScanDone},
        [&](const CTerminalUi::tagNOTE& note) {
            if (note.eWhat == ENotify::LineScanDone) {
                eResult = worker.OnDone(note.nParam);
                return true;
            }
            if (note.eWhat == ENotify::LineScanFound) {
                nListed = static_cast<size_t>(note.nParam);
            } else if (bBar) {
                const tagSEARCH_STEP step = worker.GetStep();
                m_ui.SetMessage("адрес " + std::to_string(step.probe.wAddress) + ", найдено " +
                                std::to_string(nListed) + ", осталось до " +
                                CDetectWorker::FormatTimeLeft(step.left));
                m_ui.SetPos(static_cast<int>(step.nDone));
            }
            return false;
        });
    if (!bEnded) {
        worker.Cancel();
        eResult = worker.GetResult();
    }
    if (bBar)
        m_ui.Close();
    if (eResult == ELineScanResult::PortError) {
        m_ui.Say("ошибка порта: " + m_opts.port.strPort);
        return kExitNoDevice;
    }
    if (eResult == ELineScanResult::Stopped)
        m_ui.Say("сканирование прервано");

    const std::vector<tagLINE_COUNTER> counters = worker.GetCounters();
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    std::string strText;
    for (const tagLINE_COUNTER& c : counters) {
        nlohmann::ordered_json j = {{"addr", c.wAddress}, {"conflict", c.bConflict}};
        if (!c.bConflict) {
            j["dev"] = c.strDevice;
            j["ver"] = c.strVersion;
            j["cur"] = c.bMode ? nlohmann::ordered_json(c.wMode) : nullptr;
            j["ceu"] = c.bCount ? nlohmann::ordered_json(c.nCount) : nullptr;
            if (c.bLine)
                j["line"] = {{"baud", c.line.dwBaud},
                             {"data-bits", c.line.byDataBits},
                             {"parity", ParityName(c.line.eParity)},
                             {"stop-bits", StopBitCount(c.line.eStopBits)}};
            else
                j["line"] = nullptr;
        }
        list.push_back(j);
        strText += std::to_string(c.wAddress) + "\t" + c.strDevice + "\t" + c.strVersion + "\t" +
                   (c.bMode ? std::to_string(c.wMode) : "") + "\t" +
                   (c.bCount ? std::to_string(c.nCount) : "") + "\t" + LineCounterLineText(c) +
                   "\t" + (c.bConflict ? "конфликт" : "") + "\n";
    }
    Out(m_opts.bJson ? JsonText(list) + "\n" : strText);
    return counters.empty() ? kExitNoDevice : kExitOk;
}
