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
// How long the end waits for the broker to take what is queued.
constexpr std::chrono::seconds kMqttFinishWait{5};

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
    if (m_opts.bCsv && !csv.Open(m_opts.strCsv)) {
        say(csv.GetError());
        return kExitFile;
    }
#ifdef RN52_HAVE_MQTT
    std::unique_ptr<CMqttSink> pMqtt;
    if (w.bMqtt) {
        tagMQTT_SETTINGS settings;
        std::string strError;
        // Checked when the options were read.
        (void)ParseMqttUrl(w.strMqttUrl, settings.url, strError);
        if (!TakeMqttPassword(w, settings.url, strError)) {
            say(strError);
            return kExitFile;
        }
        settings.strCaFile = w.strMqttCa;
        settings.nQueueMax = w.nMqttQueue;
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
    CStreamWatchSink out(m_pOut, m_opts.bJson, "стандартный вывод");
    if (!w.bQuiet)
        loop.AddSink(&out);
    if (m_opts.bCsv)
        loop.AddSink(&csv);
#ifdef RN52_HAVE_MQTT
    if (pMqtt)
        loop.AddSink(pMqtt.get());
#endif

    int nStatus = kExitOk;
    size_t nSaid = 0;
    const auto sayFailures = [&] {
        const std::vector<std::string> errors = loop.GetSinkErrors();
        for (; nSaid < errors.size(); ++nSaid) {
            say(errors[nSaid]);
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
            sayFailures();
            if (loop.HasEnded())
                break;
        }
        loop.Stop();
    }
    sayFailures();
    if (m_opts.bCsv && !csv.Close() && nStatus == kExitOk) {
        say(csv.GetError());
        nStatus = kExitFile;
    }
#ifdef RN52_HAVE_MQTT
    if (pMqtt) {
        const size_t nLeft = pMqtt->Finish(kMqttFinishWait);
        if (nLeft != 0) {
            say("MQTT: брокер не принял " + std::to_string(nLeft) + " сообщений до завершения");
            if (nStatus == kExitOk)
                nStatus = kExitFailed;
        }
    }
#endif
    return nStatus;
}
