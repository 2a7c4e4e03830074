// rn52ctl watch: unattended polling of several counters into the terminal, a
// CSV file and an MQTT broker.
#include <chrono>
#include <memory>
#include <mutex>

#include "cli/CtlCommands.h"
#include "cli/WatchEvents.h"
#include "cli/WatchSinks.h"
#include "device/WatchLoop.h"
#ifdef RN52_HAVE_MQTT
#include "cli/WatchMqtt.h"
#endif

namespace {
// How long the end waits for the broker to take what is queued: with the end
// of the cycle under way, the program is gone within 5 s of SIGTERM.
constexpr std::chrono::seconds kMqttFinishWait{2};
} // namespace

int CCtlCommands::Watch() {
    const tagWATCH_OPTIONS& w = m_opts.watch;
    if (!w.strConfig.empty())
        return WatchLines();
    // Warnings come from the loop's thread and the MQTT client's as well.
    std::mutex sayMutex;
    const auto say = [this, &sayMutex](const std::string& strText) {
        std::lock_guard lock(sayMutex);
        m_ui.Say(strText);
    };

    CCsvWatchSink csv;
    if (m_opts.bCsv && !csv.Open(m_opts.strCsv, m_opts.csvFormat)) {
        say(csv.GetError());
        return kExitFile;
    }
    if (!csv.GetNotice().empty())
        say(csv.GetNotice());
#ifdef RN52_HAVE_MQTT
    std::unique_ptr<CMqttSink> pMqtt;
    if (w.bMqtt) {
        tagWATCH_MQTT_SETUP setup{
            w.strMqttUrl, w.strMqttPasswordFile, w.strMqttCa, w.nMqttQueue, {}};
        for (const uint16_t wAddress : w.addresses)
            setup.counters.push_back(MqttCounterLevel({}, wAddress));
        std::string strError;
        pMqtt = OpenWatchMqtt(setup, say, strError);
        if (!pMqtt) {
            say(strError);
            return kExitFile;
        }
    }
#else
    if (w.bMqtt) {
        say("MQTT в этой сборке rn52ctl не поддерживается");
        return kExitUsage;
    }
#endif

    // A port that does not open now, or counters that are silent, are no
    // reason to stop: the loop reopens the port and records the gaps.
    m_pOps->SetPortSettings(m_opts.port);
    (void)m_pOps->ApplyPortSettings();

    CWatchLoop loop(*m_pOps, w.addresses, m_opts.dwPeriod);
    CStreamWatchSink out(m_pOut, m_opts.bJson, "стандартный вывод", say);
    if (!w.bQuiet)
        loop.AddSink(&out);
    if (m_opts.bCsv)
        loop.AddSink(&csv);
#ifdef RN52_HAVE_MQTT
    if (pMqtt)
        loop.AddSink(pMqtt.get());
#endif

    // Said whatever --quiet says: with no lines on standard output, this is
    // all the journal of a service gets.
    int nStatus = kExitOk;
    size_t nSaid = 0;
    const auto sayEvents = [&] {
        const std::vector<tagWATCH_EVENT> events = loop.GetEvents();
        for (; nSaid < events.size(); ++nSaid) {
            say(WatchEventText(events[nSaid], m_opts.port.strPort, {}));
            if (events[nSaid].eKind == EWatchEvent::SinkFailed)
                nStatus = kExitFile;
        }
    };
    {
        CInterruptScope scope; // Ctrl+C and SIGTERM end the watch cleanly
        loop.Start([this] { m_ui.PostNotify(ENotify::WatchNotice, 0); });
        CTerminalUi::tagNOTE note;
        while (m_ui.WaitNote(note)) {
            if (note.eWhat != ENotify::WatchNotice)
                continue;
            sayEvents();
            if (loop.HasEnded())
                break;
        }
        loop.Stop();
    }
    sayEvents();
    // Said once: not again at the program's end.
    if (!out.GetError().empty())
        m_bOutFailed = true;
    // Lines skipped while nobody read them: not everything was written.
    if (out.GetSkipped() != 0 && nStatus == kExitOk)
        nStatus = kExitFile;
    if (m_opts.bCsv && !csv.Close() && nStatus == kExitOk) {
        say(csv.GetError());
        nStatus = kExitFile;
    }
#ifdef RN52_HAVE_MQTT
    if (pMqtt) {
        const size_t nLeft = pMqtt->Finish(kMqttFinishWait);
        if (nLeft != 0) {
            // "сообщений: N" agrees with any number.
            say("MQTT: брокер " + pMqtt->GetBrokerName() +
                " до завершения не принял сообщений: " + std::to_string(nLeft) + "; они потеряны");
            if (nStatus == kExitOk)
                nStatus = kExitFailed;
        }
    }
#endif
    return nStatus;
}
