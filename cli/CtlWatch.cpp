// rn52ctl watch: unattended polling of several counters into the terminal, a
// CSV file and an MQTT broker.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>

#include "cli/CtlCommands.h"
#include "cli/WatchSinks.h"
#include "device/WatchLoop.h"
#include "model/ErrnoText.h"
#ifdef RN52_HAVE_MQTT
#include "cli/MqttSink.h"
#endif

namespace {
// How long the end waits for the broker to take what is queued: with the end
// of the cycle under way, the program is gone within 5 s of SIGTERM.
constexpr std::chrono::seconds kMqttFinishWait{2};

// The loop's events but an output's failure, as said on standard error.
std::string WatchEventText(const tagWATCH_EVENT& e, const tagCLI_OPTIONS& opts) {
    const std::string strPeriod = std::to_string(opts.dwPeriod) + " мс";
    switch (e.eKind) {
    case EWatchEvent::PortLost:
        return "порт " + opts.port.strPort + " недоступен: " + WatchStatusText(e.byResult) +
               " Опрос продолжится, когда порт вернется";
    case EWatchEvent::PortBack:
        return "порт " + opts.port.strPort + " снова доступен, опрос продолжается";
    case EWatchEvent::SlowCycles:
        return "цикл опроса занял " + std::to_string(e.dwCycleMs) + " мс, больше периода " +
               strPeriod + ": счетчики опрашиваются реже";
    case EWatchEvent::PeriodKept:
        return "цикл опроса снова укладывается в период " + strPeriod;
    case EWatchEvent::SinkFailed:
        break;
    }
    return e.strText;
}

#ifdef RN52_HAVE_MQTT
// The broker's password: the URL, else the file's first line, else the
// environment. False with a message naming the file and the reason.
bool TakeMqttPassword(const tagWATCH_OPTIONS& w, tagMQTT_URL& url, std::string& strError) {
    if (url.bPassword || url.strUser.empty())
        return true;
    if (!w.strMqttPasswordFile.empty()) {
        errno = 0;
        std::ifstream file(w.strMqttPasswordFile, std::ios::binary);
        std::string strLine;
        if (!file || (!std::getline(file, strLine) && !file.eof())) {
            strError = "не удалось прочитать файл пароля «" + w.strMqttPasswordFile +
                       "»: " + GetErrnoText(errno != 0 ? errno : EIO);
            return false;
        }
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        url.strPassword = strLine;
        url.bPassword = true;
        return true;
    }
    if (const char* szEnv = std::getenv(kMqttPasswordEnv)) {
        url.strPassword = szEnv;
        url.bPassword = true;
    }
    return true;
}
#endif
} // namespace

int CCtlCommands::Watch() {
    const tagWATCH_OPTIONS& w = m_opts.watch;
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
        tagMQTT_SETTINGS settings;
        std::string strError;
        // Checked when the options were read.
        (void)ParseMqttUrl(w.strMqttUrl, settings.url, strError);
        if (!settings.url.strPassword.empty())
            say(std::string("MQTT: пароль брокера указан в адресе, а командную строку видит любой "
                            "пользователь компьютера (ps); дайте его в --mqtt-password-file ФАЙЛ "
                            "или в переменной ") +
                kMqttPasswordEnv);
        if (!TakeMqttPassword(w, settings.url, strError)) {
            say(strError);
            return kExitFile;
        }
        settings.strCaFile = w.strMqttCa;
        settings.nQueueMax = w.nMqttQueue;
        settings.addresses = w.addresses;
        pMqtt = std::make_unique<CMqttSink>(settings, say);
        if (!pMqtt->Start(strError)) {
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
            say(WatchEventText(events[nSaid], m_opts));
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
