#include "cli/MqttSink.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

#include "cli/WatchSinks.h"
#include "link/NetSocket.h"

using namespace std::chrono;

namespace {
// Messages the library holds unacknowledged at most; it allows 20 by default.
constexpr size_t kWindow = 10;
// One turn of the client's loop at most: how soon the thread sees a stop.
constexpr int kLoopWaitMs = 100;

std::string DefaultClientId() {
    char szHost[256] = {};
    if (::gethostname(szHost, sizeof szHost - 1) != 0)
        szHost[0] = 0;
    return "rn52ctl-" + std::string(szHost) + "-" + std::to_string(::getpid());
}

void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// "5 с", or "500 мс" below a whole second.
std::string DurationText(milliseconds d) {
    if (d.count() % 1000 == 0)
        return std::to_string(d.count() / 1000) + " с";
    return std::to_string(d.count()) + " мс";
}

// A library result as said to the user; nErrno for MOSQ_ERR_ERRNO.
std::string ResultText(int nRc, int nErrno) {
    switch (nRc) {
    case MOSQ_ERR_ERRNO:
        return GetNetErrorText(nErrno != 0 ? nErrno : EIO);
    case MOSQ_ERR_EAI:
        return "имя хоста не найдено";
    case MOSQ_ERR_CONN_LOST:
    case MOSQ_ERR_NO_CONN:
        return "соединение разорвано";
    case MOSQ_ERR_KEEPALIVE:
        return "брокер перестал отвечать";
    case MOSQ_ERR_TLS:
        return "ошибка TLS: сертификат брокера не принят или соединение не удалось";
    case MOSQ_ERR_PROTOCOL:
        return "нарушение протокола MQTT";
    default:
        return mosquitto_strerror(nRc);
    }
}

// The reason in a CONNACK that refused the connection (MQTT 3.1.1).
std::string RefusalText(int nCode) {
    switch (nCode) {
    case 1:
        return "версия протокола MQTT не поддерживается";
    case 2:
        return "идентификатор клиента отклонен";
    case 3:
        return "сервис недоступен";
    case 4:
        return "неверное имя пользователя или пароль";
    case 5: // mosquitto's answer to a wrong password as well
        return "не авторизован (неверное имя пользователя или пароль, или нет прав)";
    default:
        return "код " + std::to_string(nCode);
    }
}

// A host name looked up on a thread of its own, which the wait may leave
// behind: a resolver whose servers do not answer takes as long as it likes,
// and nothing may keep the program from ending.
class CNameLookup {
public:
    enum class EResult { Found, NotFound, TimedOut, Stopped };

    explicit CNameLookup(const std::string& strHost) : m_pState(std::make_shared<tagSTATE>()) {
        std::thread([pState = m_pState, strHost] {
            addrinfo hints{};
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* pFound = nullptr;
            errno = 0;
            const int nRc = ::getaddrinfo(strHost.c_str(), nullptr, &hints, &pFound);
            const int nErrno = errno;
            if (pFound)
                ::freeaddrinfo(pFound);
            {
                std::lock_guard lock(pState->mutex);
                pState->bDone = true;
                if (nRc != 0)
                    pState->strWhy = GetLookupErrorText(nRc, nErrno);
            }
            pState->cv.notify_all();
        }).detach();
    }
    EResult Wait(steady_clock::time_point deadline, const std::atomic<bool>& bStop) {
        std::unique_lock lock(m_pState->mutex);
        while (!m_pState->bDone) {
            if (bStop.load())
                return EResult::Stopped;
            if (steady_clock::now() >= deadline)
                return EResult::TimedOut;
            m_pState->cv.wait_for(lock, milliseconds(kLoopWaitMs));
        }
        return m_pState->strWhy.empty() ? EResult::Found : EResult::NotFound;
    }
    // Why the name was not found.
    std::string GetWhy() const {
        std::lock_guard lock(m_pState->mutex);
        return m_pState->strWhy;
    }

private:
    struct tagSTATE {
        std::mutex mutex;
        std::condition_variable cv;
        bool bDone = false;
        std::string strWhy; // not found: the resolver's reason
    };
    std::shared_ptr<tagSTATE> m_pState;
};

bool IsNumericHost(const std::string& strHost) {
    in6_addr addr{};
    return ::inet_pton(AF_INET, strHost.c_str(), &addr) == 1 ||
           ::inet_pton(AF_INET6, strHost.c_str(), &addr) == 1;
}

bool IsAddressLevel(std::string_view level) {
    return !level.empty() && level.size() <= 5 && level.front() != '0' &&
           std::all_of(level.begin(), level.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The counter's level in PREFIX/<counter>/status ("16" or "boiler/16"); empty
// for any other topic.
std::string_view StatusLevel(std::string_view topic, std::string_view prefix) {
    constexpr std::string_view kTail = "/status";
    if (topic.size() <= prefix.size() + 1 + kTail.size() ||
        topic.substr(0, prefix.size()) != prefix || topic[prefix.size()] != '/' ||
        topic.substr(topic.size() - kTail.size()) != kTail)
        return {};
    const std::string_view level =
        topic.substr(prefix.size() + 1, topic.size() - prefix.size() - 1 - kTail.size());
    const size_t nSlash = level.find('/');
    if (nSlash == std::string_view::npos)
        return IsAddressLevel(level) ? level : std::string_view();
    const std::string_view address = level.substr(nSlash + 1);
    if (nSlash == 0 || !IsAddressLevel(address))
        return {};
    return level;
}
} // namespace

// ---- CMqttSink ---------------------------------------------------------------------

CMqttSink::CMqttSink(tagMQTT_SETTINGS settings, FnWarn fnWarn)
    : m_settings(std::move(settings)), m_fnWarn(std::move(fnWarn)) {
    if (m_settings.strClientId.empty())
        m_settings.strClientId = DefaultClientId();
    if (m_settings.nQueueMax == 0)
        m_settings.nQueueMax = 1;
}

CMqttSink::~CMqttSink() {
    StopNetwork();
    if (m_pMosq)
        mosquitto_destroy(m_pMosq);
}

void CMqttSink::Warn(const std::string& strText) {
    if (m_fnWarn)
        m_fnWarn("MQTT: " + strText);
}

std::string CMqttSink::GetBrokerName() const {
    const tagMQTT_URL& url = m_settings.url;
    const bool bV6 = url.strHost.find(':') != std::string::npos;
    return (bV6 ? "[" + url.strHost + "]" : url.strHost) + ":" + std::to_string(url.nPort);
}

std::string MqttCounterLevel(const std::string& strLine, uint16_t wAddress) {
    return (strLine.empty() ? std::string() : strLine + "/") + std::to_string(wAddress);
}

std::string CMqttSink::StatusTopic(const std::string& strLevel) const {
    return m_settings.url.strPrefix + "/" + strLevel + "/status";
}

bool CMqttSink::Start(std::string& strError) {
    InitLibrary();
    const tagMQTT_URL& url = m_settings.url;
    m_pMosq = mosquitto_new(m_settings.strClientId.c_str(), true, this);
    if (!m_pMosq) {
        strError = "MQTT: не удалось создать клиента";
        return false;
    }
    mosquitto_connect_callback_set(m_pMosq, &CMqttSink::OnConnect);
    mosquitto_disconnect_callback_set(m_pMosq, &CMqttSink::OnDisconnect);
    mosquitto_publish_callback_set(m_pMosq, &CMqttSink::OnPublish);
    mosquitto_message_callback_set(m_pMosq, &CMqttSink::OnMessage);
    if (!url.strUser.empty() &&
        mosquitto_username_pw_set(m_pMosq, url.strUser.c_str(),
                                  url.bPassword ? url.strPassword.c_str() : nullptr) !=
            MOSQ_ERR_SUCCESS) {
        strError = "MQTT: неверное имя пользователя или пароль";
        return false;
    }
    const std::string strStatus = url.strPrefix + "/status";
    if (mosquitto_will_set(m_pMosq, strStatus.c_str(), 7, "offline", 1, true) != MOSQ_ERR_SUCCESS) {
        strError = "MQTT: неверная тема " + strStatus;
        return false;
    }
    if (url.bTls) {
        const char* szCa = m_settings.strCaFile.empty() ? nullptr : m_settings.strCaFile.c_str();
        const char* szCaPath = szCa ? nullptr : "/etc/ssl/certs";
        if (mosquitto_tls_set(m_pMosq, szCa, szCaPath, nullptr, nullptr, nullptr) !=
            MOSQ_ERR_SUCCESS) {
            strError = "MQTT: не удалось прочитать сертификат центра сертификации \"" +
                       m_settings.strCaFile + "\"";
            return false;
        }
    }
    if (mosquitto_threaded_set(m_pMosq, true) != MOSQ_ERR_SUCCESS) {
        strError = "MQTT: не удалось создать клиента";
        return false;
    }
    m_net = std::thread(&CMqttSink::NetworkThread, this);
    return true;
}

void CMqttSink::NetworkThread() {
    milliseconds delay = m_settings.retryFirst;
    std::string strSaid; // the failure said last; none since the broker last took us
    while (!m_bStopNet.load()) {
        const tagOUTCOME outcome = RunConnection();
        if (m_bStopNet.load())
            break;
        if (outcome.bSession) {
            delay = m_settings.retryFirst;
            strSaid.clear();
            Warn(outcome.strWhy + "; сообщения ждут в очереди");
        } else if (outcome.strWhy != strSaid) {
            strSaid = outcome.strWhy;
            {
                std::lock_guard lock(m_mutex);
                m_bFailureSaid = true;
            }
            Warn(outcome.strWhy + "; сообщения ждут в очереди");
        }
        {
            std::unique_lock lock(m_mutex);
            m_cvStop.wait_for(lock, delay, [this] { return m_bStopNet.load(); });
        }
        if (!outcome.bSession)
            delay = std::min(delay * 2,
                             outcome.bRefused ? m_settings.retryMaxRefused : m_settings.retryMax);
    }
}

CMqttSink::tagOUTCOME CMqttSink::RunConnection() {
    const tagMQTT_URL& url = m_settings.url;
    const std::string strNoLink = "нет связи с брокером " + GetBrokerName() + " (";
    {
        std::lock_guard lock(m_mutex);
        m_bSession = false;
        m_nRefused = 0;
    }
    // The deadline bounds the whole attempt: the name, the connection and
    // the broker's answer. The name first, where the wait can give it up;
    // the library's own look-up then finds the resolver's answer at hand.
    const auto deadline = steady_clock::now() + m_settings.connectTimeout;
    if (!IsNumericHost(url.strHost)) {
        CNameLookup lookup(url.strHost);
        switch (lookup.Wait(deadline, m_bStopNet)) {
        case CNameLookup::EResult::Stopped:
            return {};
        case CNameLookup::EResult::TimedOut:
            return {strNoLink + "имя хоста не найдено за " +
                    DurationText(m_settings.connectTimeout) + ")"};
        case CNameLookup::EResult::NotFound:
            return {strNoLink + "имя хоста не найдено: " + lookup.GetWhy() + ")"};
        case CNameLookup::EResult::Found:
            break;
        }
    }
    // Asynchronous: the thread waits on no connect, whatever the broker's
    // host does with it. Each attempt names the broker anew: one given up
    // before this call left the client without it.
    errno = 0;
    int nRc =
        mosquitto_connect_async(m_pMosq, url.strHost.c_str(), url.nPort, m_settings.nKeepAliveSec);
    if (nRc != MOSQ_ERR_SUCCESS)
        return {strNoLink + ResultText(nRc, errno) + ")"};
    for (;;) {
        errno = 0;
        nRc = mosquitto_loop(m_pMosq, kLoopWaitMs, 1);
        const int nErrno = errno;
        bool bSession = false;
        int nRefused = 0;
        {
            std::lock_guard lock(m_mutex);
            bSession = m_bSession;
            nRefused = m_nRefused;
        }
        if (m_bStopNet.load())
            return {{}, bSession};
        if (nRefused != 0)
            return {"брокер " + GetBrokerName() +
                        " отказал в подключении: " + RefusalText(nRefused),
                    false, true};
        if (nRc != MOSQ_ERR_SUCCESS) {
            if (bSession)
                return {"связь с брокером потеряна (" + ResultText(nRc, nErrno) + ")", true};
            return {strNoLink + ResultText(nRc, nErrno) + ")"};
        }
        if (!bSession && steady_clock::now() >= deadline) {
            // A connection the host took and a broker that keeps silent on
            // it, or no connection at all (a host that drops the attempts).
            const int fd = mosquitto_socket(m_pMosq);
            sockaddr_storage peer{};
            socklen_t nLen = sizeof peer;
            const bool bTaken =
                fd >= 0 && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &nLen) == 0;
            const std::string strWait = DurationText(m_settings.connectTimeout);
            if (bTaken)
                return {"брокер " + GetBrokerName() + " не ответил на подключение за " + strWait};
            return {strNoLink + "соединение не установлено за " + strWait + ")"};
        }
    }
}

void CMqttSink::StopNetwork() {
    if (!m_net.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_bStopNet = true;
    }
    m_cvStop.notify_all();
    m_net.join();
    // A clean goodbye, so the broker sends no last will; the client's loop
    // is this thread's now, and a turn or two write it.
    if (mosquitto_disconnect(m_pMosq) != MOSQ_ERR_SUCCESS)
        return;
    int nTurns = 0;
    while (nTurns++ < 2 && mosquitto_loop(m_pMosq, kLoopWaitMs, 1) == MOSQ_ERR_SUCCESS)
        continue;
}

bool CMqttSink::Put(const tagWATCH_RECORD& rec) {
    std::string strWarn;
    {
        std::lock_guard lock(m_mutex);
        const std::string strLevel = MqttCounterLevel(rec.strLine, rec.wAddress);
        m_answering[strLevel] = rec.bAnswered;
        // The status first: a reader that sees "offline" knows the gap it gets next.
        if (rec.bChanged)
            EnqueueLocked({StatusTopic(strLevel), rec.bAnswered ? "online" : "offline", true}, true,
                          strWarn);
        EnqueueLocked(
            {m_settings.url.strPrefix + "/" + strLevel + "/values", WatchRecordJson(rec), false},
            true, strWarn);
        PumpLocked();
    }
    if (!strWarn.empty())
        Warn(strWarn);
    return true;
}

void CMqttSink::EnqueueLocked(tagMESSAGE msg, bool bBounded, std::string& strWarn) {
    if (bBounded && m_queue.size() >= m_settings.nQueueMax) {
        m_queue.pop_front();
        ++m_nDropped;
        if (!m_bFullSaid) {
            m_bFullSaid = true;
            strWarn = "очередь заполнена (" + std::to_string(m_settings.nQueueMax) +
                      " сообщений): самые старые отбрасываются";
        }
    }
    m_queue.push_back(std::move(msg));
}

void CMqttSink::PumpLocked() {
    if (!m_bConnected || !m_pMosq)
        return;
    if (m_bDrainFirst) {
        if (!m_inFlight.empty())
            return;
        m_bDrainFirst = false;
    }
    while (!m_queue.empty() && m_inFlight.size() < kWindow) {
        const tagMESSAGE& msg = m_queue.front();
        int nMid = 0;
        const int nRc = mosquitto_publish(m_pMosq, &nMid, msg.strTopic.c_str(),
                                          static_cast<int>(msg.strPayload.size()),
                                          msg.strPayload.data(), 1, msg.bRetain);
        // Not connected any more: the library has queued it all the same and
        // sends it after the reconnect, so it is in flight either way.
        if (nRc == MOSQ_ERR_SUCCESS || nRc == MOSQ_ERR_NO_CONN) {
            m_inFlight.insert(nMid);
        } else {
            ++m_nDropped;
        }
        m_queue.pop_front();
        if (nRc == MOSQ_ERR_NO_CONN)
            break;
    }
}

void CMqttSink::RepublishStatusLocked() {
    // Reversed, so that the statuses stand at the head in the counters' order.
    for (auto it = m_settings.counters.rbegin(); it != m_settings.counters.rend(); ++it) {
        const auto known = m_answering.find(*it);
        if (known == m_answering.end())
            continue; // its first record says it
        const std::string strTopic = StatusTopic(*it);
        // One waiting says the same or newer, and goes anyway.
        if (std::any_of(m_queue.begin(), m_queue.end(),
                        [&](const tagMESSAGE& m) { return m.strTopic == strTopic; }))
            continue;
        m_queue.push_front({strTopic, known->second ? "online" : "offline", true});
    }
}

void CMqttSink::OnConnect(mosquitto* pMosq, void* pObj, int nRc) {
    auto* pThis = static_cast<CMqttSink*>(pObj);
    if (nRc != 0) {
        std::lock_guard lock(pThis->m_mutex);
        pThis->m_nRefused = nRc;
        return;
    }
    const std::string& strPrefix = pThis->m_settings.url.strPrefix;
    (void)mosquitto_publish(pMosq, nullptr, (strPrefix + "/status").c_str(), 6, "online", 1, true);
    // The retained statuses come back at once: those of addresses not
    // watched are cleared (OnMessage).
    (void)mosquitto_subscribe(pMosq, nullptr, (strPrefix + "/+/status").c_str(), 0);
    (void)mosquitto_subscribe(pMosq, nullptr, (strPrefix + "/+/+/status").c_str(), 0);
    std::string strWarn;
    {
        std::lock_guard lock(pThis->m_mutex);
        const bool bBack = pThis->m_bSessionLost;
        pThis->m_bConnected = true;
        pThis->m_bSession = true;
        pThis->m_bDrainFirst = !pThis->m_inFlight.empty();
        pThis->RepublishStatusLocked();
        if (bBack) {
            strWarn = "связь с брокером восстановлена";
            if (pThis->m_nDropped != pThis->m_nDroppedSaid)
                strWarn += "; отброшено сообщений: " +
                           std::to_string(pThis->m_nDropped - pThis->m_nDroppedSaid);
            pThis->m_nDroppedSaid = pThis->m_nDropped;
        } else if (pThis->m_bFailureSaid) {
            strWarn = "связь с брокером установлена";
        }
        pThis->m_bSessionLost = false;
        pThis->m_bFailureSaid = false;
        pThis->m_bFullSaid = false;
        pThis->PumpLocked();
    }
    if (!strWarn.empty())
        pThis->Warn(strWarn);
}

void CMqttSink::OnDisconnect(mosquitto*, void* pObj, int) {
    auto* pThis = static_cast<CMqttSink*>(pObj);
    {
        std::lock_guard lock(pThis->m_mutex);
        if (pThis->m_bConnected)
            pThis->m_bSessionLost = true;
        pThis->m_bConnected = false;
    }
    pThis->m_cvIdle.notify_all();
}

void CMqttSink::OnPublish(mosquitto*, void* pObj, int nMid) {
    auto* pThis = static_cast<CMqttSink*>(pObj);
    {
        std::lock_guard lock(pThis->m_mutex);
        pThis->m_inFlight.erase(nMid);
        pThis->PumpLocked();
    }
    pThis->m_cvIdle.notify_all();
}

void CMqttSink::OnMessage(mosquitto* pMosq, void* pObj, const mosquitto_message* pMsg) {
    auto* pThis = static_cast<CMqttSink*>(pObj);
    // Only what the broker kept: a live status is some other client's business.
    if (!pMsg->retain || pMsg->payloadlen == 0 || !pMsg->topic)
        return;
    const std::vector<std::string>& watched = pThis->m_settings.counters;
    const std::string_view level = StatusLevel(pMsg->topic, pThis->m_settings.url.strPrefix);
    if (level.empty() || std::find(watched.begin(), watched.end(), level) != watched.end())
        return;
    // An address of an earlier run keeps "online" for ever otherwise.
    if (mosquitto_publish(pMosq, nullptr, pMsg->topic, 0, nullptr, 1, true) == MOSQ_ERR_SUCCESS)
        pThis->Warn("сохраненное состояние " + std::string(pMsg->topic) +
                    " удалено: этот адрес не опрашивается");
}

size_t CMqttSink::Finish(milliseconds timeout) {
    if (!m_net.joinable())
        return GetQueued();
    std::string strWarn;
    size_t nLeft = 0;
    {
        std::unique_lock lock(m_mutex);
        // Beyond the bound: the end pushes no value out. The counters are
        // not watched any more: their status is unknown from now on.
        for (const std::string& strLevel : m_settings.counters)
            EnqueueLocked({StatusTopic(strLevel), "offline", true}, false, strWarn);
        EnqueueLocked({m_settings.url.strPrefix + "/status", "offline", true}, false, strWarn);
        PumpLocked();
        m_cvIdle.wait_for(lock, timeout, [this] { return m_queue.empty() && m_inFlight.empty(); });
        nLeft = m_queue.size() + m_inFlight.size();
    }
    StopNetwork();
    return nLeft;
}

size_t CMqttSink::GetQueued() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

uint64_t CMqttSink::GetDropped() const {
    std::lock_guard lock(m_mutex);
    return m_nDropped;
}

bool CMqttSink::IsConnected() const {
    std::lock_guard lock(m_mutex);
    return m_bConnected;
}
