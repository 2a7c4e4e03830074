/*
 * Turns a watch loop's event into the sentence printed on standard error, beginning with the
 * line's name when strLine is not empty. A local helper writes millisecond waits as seconds with a
 * comma decimal, or as milliseconds below one second. SinkFailed, and any kind the switch does not
 * name, falls through to the event's own text.
 */
#include "cli/WatchEvents.h"

#include "device/PollCsv.h"

namespace {
// "2 с", "1,5 с" or "500 мс".
std::string WaitText(uint32_t dwMs) {
    if (dwMs < 1000)
        return std::to_string(dwMs) + " мс";
    std::string s = std::to_string(dwMs / 1000);
    if (dwMs % 1000 != 0) {
        // Adding 1000 keeps the fraction's leading zeros: 2050 ms gives "1050", then "050",
        // trimmed to "05", so "2,05 с". 1500 ms gives "500", trimmed to "5", so "1,5 с".
        std::string strFrac = std::to_string(1000 + dwMs % 1000).substr(1);
        // The remainder is not zero, so trimming stops before the string is empty.
        while (strFrac.back() == '0')
            strFrac.pop_back();
        s += "," + strFrac;
    }
    return s + " с";
}
} // namespace

std::string WatchEventText(const tagWATCH_EVENT& e, const std::string& strPort,
                           const std::string& strLine) {
    const std::string strWhere = strLine.empty() ? std::string() : "линия «" + strLine + "»: ";
    const std::string strCounter = "счетчик " + std::to_string(e.wAddress);
    switch (e.eKind) {
    case EWatchEvent::PortLost:
        return strWhere + "порт " + strPort + " недоступен: " + WatchStatusText(e.byResult) +
               " Опрос продолжится, когда порт вернется";
    case EWatchEvent::PortBack:
        return strWhere + "порт " + strPort + " снова доступен, опрос продолжается";
    case EWatchEvent::SlowCycles:
        return strWhere + "цикл опроса занял " + std::to_string(e.dwCycleMs) +
               " мс, больше периода " + std::to_string(e.dwPeriodMs) +
               " мс: счетчики опрашиваются реже";
    case EWatchEvent::PeriodKept:
        return strWhere + "цикл опроса снова укладывается в период " +
               std::to_string(e.dwPeriodMs) + " мс";
    case EWatchEvent::Silent:
        return strWhere + strCounter + " не отвечает с " + FormatIsoTimeMs(e.nSinceMs) + " (" +
               WatchStatusText(e.byResult) + "): он опрашивается реже, сейчас раз в " +
               WaitText(e.dwCycleMs) + ", чтобы не задерживать остальные";
    case EWatchEvent::Answers:
        return strWhere + strCounter + " снова отвечает и опрашивается со своим периодом " +
               WaitText(e.dwPeriodMs);
    case EWatchEvent::SinkFailed:
        break;
    }
    // SinkFailed carries its output's own error text, which is said as it is.
    return e.strText;
}
