// rn52ctl watch --config FILE: the lines of a configuration file, each on a
// thread of its own, into shared outputs.
#include <chrono>
#include <memory>
#include <mutex>
#include <set>

#include "cli/CtlCommands.h"
#include "cli/WatchConfig.h"
#include "cli/WatchEvents.h"
#include "cli/WatchSinks.h"
#include "device/WatchLine.h"
#ifdef RN52_HAVE_MQTT
#include "cli/WatchMqtt.h"
#endif

namespace {
// As for one line: the program is gone within 5 s of SIGTERM.
constexpr std::chrono::seconds kMqttFinishWait{2};
} // namespace

int CCtlCommands::WatchLines() {
    const tagWATCH_OPTIONS& w = m_opts.watch;
    std::mutex sayMutex;
    const auto say = [this, &sayMutex](const std::string& strText) {
        std::lock_guard lock(sayMutex);
        m_ui.Say(strText);
    };

    // A mistake in the file stops everything before a port or an output opens.
    tagWATCH_CONFIG cfg;
    std::string strError;
    if (!ReadWatchConfig(w.strConfig, cfg, strError)) {
        say(strError);
        return kExitConfig;
    }
    size_t nCounters = 0;
    for (const tagWATCH_LINE& line : cfg.lines)
        nCounters += line.counters.size();
    if (w.bCheck) {
        Out("файл настроек «" + w.strConfig + "» в порядке: линий " +
            std::to_string(cfg.lines.size()) + ", счетчиков " + std::to_string(nCounters) + "\n");
        return kExitOk;
    }
    if (w.bQuiet && !cfg.bCsv && !cfg.bMqtt) {
        say("с --quiet в файле настроек нужен [csv] или [mqtt]: иначе watch некуда писать");
        return kExitConfig;
    }

    CCsvWatchSink csv(true);
    if (cfg.bCsv && !csv.Open(cfg.strCsv, cfg.csvFormat)) {
        say(csv.GetError());
        return kExitFile;
    }
    if (!csv.GetNotice().empty())
        say(csv.GetNotice());
#ifdef RN52_HAVE_MQTT
    std::unique_ptr<CMqttSink> pMqtt;
    if (cfg.bMqtt) {
        tagWATCH_MQTT_SETUP setup;
        setup.strUrl = cfg.strMqttUrl;
        setup.strPasswordFile = cfg.strMqttPasswordFile;
        setup.strCa = cfg.strMqttCa;
        setup.nQueue = w.nMqttQueue;
        for (const tagWATCH_LINE& line : cfg.lines)
            for (const tagWATCH_COUNTER& c : line.counters)
                setup.counters.push_back(MqttCounterLevel(line.strName, c.wAddress));
        pMqtt = OpenWatchMqtt(setup, say, strError);
        if (!pMqtt) {
            say(strError);
            return kExitFile;
        }
    }
#endif

    CStreamWatchSink out(m_pOut, m_opts.bJson, "стандартный вывод");
    std::vector<std::unique_ptr<CSharedWatchSink>> shared;
    if (!w.bQuiet)
        shared.push_back(std::make_unique<CSharedWatchSink>(out));
    if (cfg.bCsv)
        shared.push_back(std::make_unique<CSharedWatchSink>(csv));
#ifdef RN52_HAVE_MQTT
    if (pMqtt)
        shared.push_back(std::make_unique<CSharedWatchSink>(*pMqtt));
#endif

    std::vector<std::unique_ptr<CWatchLine>> lines;
    for (tagWATCH_LINE& line : cfg.lines) {
        lines.push_back(std::make_unique<CWatchLine>(m_ui.Hooks(), line.strName, line.port,
                                                     std::move(line.counters)));
        for (const auto& pSink : shared)
            lines.back()->Loop().AddSink(pSink.get());
    }

    // Each line's events in turn; a shared output's failure is said once,
    // though every line drops it.
    int nStatus = kExitOk;
    std::vector<size_t> said(lines.size(), 0);
    std::set<std::string> failuresSaid;
    const auto sayEvents = [&] {
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::vector<tagWATCH_EVENT> events = lines[i]->Loop().GetEvents();
            for (; said[i] < events.size(); ++said[i]) {
                const tagWATCH_EVENT& e = events[said[i]];
                if (e.eKind != EWatchEvent::SinkFailed) {
                    say(WatchEventText(e, lines[i]->GetPort(), lines[i]->GetName()));
                    continue;
                }
                nStatus = kExitFile;
                if (failuresSaid.insert(e.strText).second)
                    say(e.strText);
            }
        }
    };
    const auto allEnded = [&] {
        for (const auto& pLine : lines)
            if (!pLine->Loop().HasEnded())
                return false;
        return true;
    };
    {
        CInterruptScope scope; // Ctrl+C and SIGTERM end the watch cleanly
        // Each line opens its own port on its own thread: a gateway slow to
        // connect holds up no other line.
        for (const auto& pLine : lines)
            pLine->Loop().Start([this] { m_ui.PostNotify(ENotify::WatchNotice, 0); }, true);
        CTerminalUi::tagNOTE note;
        while (m_ui.WaitNote(note)) {
            if (note.eWhat != ENotify::WatchNotice)
                continue;
            sayEvents();
            if (allEnded())
                break;
        }
        // Every line ends its transaction at once, not one after the other.
        for (const auto& pLine : lines)
            pLine->Loop().RequestStop();
        for (const auto& pLine : lines)
            pLine->Loop().Stop();
    }
    sayEvents();
    if (!out.GetError().empty())
        m_bOutFailed = true;
    if (cfg.bCsv && !csv.Close() && nStatus == kExitOk) {
        say(csv.GetError());
        nStatus = kExitFile;
    }
#ifdef RN52_HAVE_MQTT
    if (pMqtt) {
        const size_t nLeft = pMqtt->Finish(kMqttFinishWait);
        if (nLeft != 0) {
            say("MQTT: брокер " + pMqtt->GetBrokerName() + " не принял " + std::to_string(nLeft) +
                " сообщений до завершения; они потеряны");
            if (nStatus == kExitOk)
                nStatus = kExitFailed;
        }
    }
#endif
    return nStatus;
}
