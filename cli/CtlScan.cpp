// rn52ctl scan: every counter on the line at the given settings and protocol.
#include <algorithm>

#include "cli/CliValues.h"
#include "cli/CtlCommands.h"
#include "device/DetectWorker.h"
#include "device/LineScanWorker.h"
#include "model/StdioFile.h"

namespace {
// One row of the list: address, name, version, Cur, CEU, line settings, note.
std::string ScanRowText(const tagLINE_COUNTER& c) {
    return std::to_string(c.wAddress) + "\t" + LineCounterNameText(c) + "\t" + c.strVersion + "\t" +
           (c.bMode ? std::to_string(c.wMode) : "") + "\t" +
           (c.bCount ? std::to_string(c.nCount) : "") + "\t" + LineCounterLineText(c) + "\t" +
           (c.bConflict ? "конфликт" : "") + "\n";
}

nlohmann::ordered_json ScanRowJson(const tagLINE_COUNTER& c) {
    nlohmann::ordered_json j = {{"addr", c.wAddress}, {"conflict", c.bConflict}};
    if (c.bConflict)
        return j;
    j["counter"] = !c.bOther;
    j["dev"] = LineCounterNameText(c);
    if (c.bOther)
        return j;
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
    return j;
}
} // namespace

int CCtlCommands::Scan() {
    m_pOps->SetPortSettings(m_opts.port);
    m_pOps->SetProbeGap(m_opts.nProbeGapMs);
    CLineScanWorker worker(*m_pOps);
    // Without a range: every address the address length has.
    const bool bWhole = m_opts.wDetectFrom == 1 && m_opts.wDetectTo == 255;
    const tagLINE_SCAN_OPTIONS options =
        worker.MakeOptions(m_opts.wDetectFrom, bWhole ? 2047 : m_opts.wDetectTo);
    const std::vector<uint16_t> addresses = CLineScan::Addresses(options);
    if (addresses.empty()) { // the range was Вирс's group address alone
        m_ui.Say("адрес 255 - групповой адрес протокола Вирс, он не опрашивается");
        return kExitUsage;
    }

    // A file that cannot be written is known before the scan (opened to add
    // nothing: a pipe gets no second header); it gets the list at the end.
    const ECsvFormat eCsvFormat = m_opts.csvFormat.value_or(ECsvFormat::Plain);
    std::string strCsvError;
    if (m_opts.bCsv && !MayReplaceCsv(m_opts.strCsv, LineScanCsvColumns())) {
        m_ui.Say("файл «" + m_opts.strCsv +
                 "» уже есть, и это не список счетчиков rn52ctl scan: он не заменяется");
        return kExitFile;
    }
    if (m_opts.bCsv && !WriteTextFile(m_opts.strCsv, {}, strCsvError, true)) {
        m_ui.Say(strCsvError);
        return kExitFile;
    }

    CInterruptScope scope; // Ctrl+C ends the scan with what it found
    worker.Start(options, m_ui);
    const bool bBar = m_ui.Open();
    if (bBar) {
        m_ui.SetMessage("Счетчики на линии...");
        m_ui.SetRange(static_cast<int>(std::max<size_t>(1, worker.GetAddressCount())));
        m_ui.SetPos(0);
    }
    // Each row is printed as it is found; JSON is one document at the end.
    size_t nShown = 0;
    const auto showRows = [&] {
        if (m_opts.bJson)
            return;
        const std::vector<tagLINE_COUNTER> counters = worker.GetCounters();
        for (; nShown < counters.size(); ++nShown) {
            m_ui.HideBar();
            Out(ScanRowText(counters[nShown]));
        }
        std::fflush(m_pOut);
    };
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
                showRows();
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
    // What was found before a stop or a lost port stands: it is printed first.
    showRows();
    const std::vector<tagLINE_COUNTER> counters = worker.GetCounters();
    if (m_opts.bJson) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const tagLINE_COUNTER& c : counters)
            list.push_back(ScanRowJson(c));
        Out(JsonText(list) + "\n");
    }
    // What was found before a stop or a lost port goes to the file as well.
    if (m_opts.bCsv && !SaveLineScanCsv(counters, m_opts.strCsv, strCsvError, eCsvFormat))
        m_ui.Say(strCsvError);
    if (eResult == ELineScanResult::PortError) {
        std::string strCause = m_pOps->GetProtocol().GetLastPortError();
        std::replace(strCause.begin(), strCause.end(), '\n', ' ');
        m_ui.Say("ошибка порта: " + m_opts.port.strPort +
                 (strCause.empty() ? std::string() : " (" + strCause + ")") +
                 (counters.empty() ? std::string("; опрос прерван")
                                   : std::string("; опрос прерван, список выше неполон")));
        return kExitPortLost;
    }
    if (eResult == ELineScanResult::Stopped)
        m_ui.Say("сканирование прервано");
    else if (counters.empty())
        m_ui.Say("по адресам " + std::to_string(addresses.front()) + "-" +
                 std::to_string(addresses.back()) + " никто не ответил: " + m_opts.port.strPort +
                 ", " + ProtocolOptionName(m_opts.port.nProtocol) + ", " +
                 LineText(GetLine(m_opts.port)));
    if (!strCsvError.empty())
        return kExitFile;
    return counters.empty() ? kExitNoDevice : kExitOk;
}
