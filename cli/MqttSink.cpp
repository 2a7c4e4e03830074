#include "cli/MqttSink.h"

#include <unistd.h>

#include <mosquitto.h>

#include <mutex>

#include "cli/WatchSinks.h"

namespace {
// Messages the library holds unacknowledged at most; it allows 20 by default.
constexpr size_t kWindow = 10;
// A broker that restarts is found again within a second.
constexpr std::chrono::seconds kReconnectDelay{1};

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
    const tagMQTT_URL& url = m_settings.url;
    // The first connection is tried like every later one: a broker that is
    // not there yet, or a name that does not resolve yet, is tried again.
    int nRc = mosquitto_connect(m_pMosq, url.strHost.c_str(), url.nPort, m_settings.nKeepAliveSec);
    bool bSaid = false;
    while (!m_bStopNet.load()) {
        if (nRc == MOSQ_ERR_SUCCESS) {
            nRc = mosquitto_loop(m_pMosq, 500, 1);
            continue;
        }
        if (!bSaid && !m_bEverConnected.load()) {
            bSaid = true;
            Warn("нет связи с брокером " + url.strHost + ":" + std::to_string(url.nPort) + " (" +
                 mosquitto_strerror(nRc) + "); сообщения ждут в очереди");
        }
        {
            std::unique_lock lock(m_mutex);
            m_cvStop.wait_for(lock, kReconnectDelay, [this] { return m_bStopNet.load(); });
        }
        if (!m_bStopNet.load())
            nRc = mosquitto_reconnect(m_pMosq);
    }
}

void CMqttSink::StopNetwork() {
    if (!m_net.joinable())
        return;
    mosquitto_disconnect(m_pMosq);
    {
        std::lock_guard lock(m_mutex);
        m_bStopNet = true;
    }
    m_cvStop.notify_all();
    m_net.join();
}

bool CMqttSink::Put(const tagWATCH_RECORD& rec) {
    const std::string strBase = m_settings.url.strPrefix + "/" + std::to_string(rec.wAddress);
    // The status first: a reader that sees "offline" knows the gap it gets next.
    if (rec.bChanged)
        Enqueue({strBase + "/status", rec.bAnswered ? "online" : "offline", true});
    Enqueue({strBase + "/values", WatchRecordJson(rec), false});
    return true;
}

void CMqttSink::Enqueue(tagMESSAGE msg, bool bBounded) {
    std::string strWarn;
    {
        std::lock_guard lock(m_mutex);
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
        PumpLocked();
    }
    if (!strWarn.empty())
        Warn(strWarn);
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

void CMqttSink::OnConnect(mosquitto* pMosq, void* pObj, int nRc) {
    auto* pThis = static_cast<CMqttSink*>(pObj);
    if (nRc != 0) {
        pThis->Warn(std::string("брокер отказал в подключении: ") + mosquitto_connack_string(nRc));
        return;
    }
    const std::string strStatus = pThis->m_settings.url.strPrefix + "/status";
    (void)mosquitto_publish(pMosq, nullptr, strStatus.c_str(), 6, "online", 1, true);
    std::string strWarn;
    {
        std::lock_guard lock(pThis->m_mutex);
        pThis->m_bConnected = true;
        pThis->m_bEverConnected = true;
        pThis->m_bDrainFirst = !pThis->m_inFlight.empty();
        if (pThis->m_bWasConnected) {
            strWarn = "связь с брокером восстановлена";
            if (pThis->m_nDropped != pThis->m_nDroppedSaid)
                strWarn += "; отброшено сообщений: " +
                           std::to_string(pThis->m_nDropped - pThis->m_nDroppedSaid);
            pThis->m_nDroppedSaid = pThis->m_nDropped;
        }
        pThis->m_bFullSaid = false;
        pThis->PumpLocked();
    }
    if (!strWarn.empty())
        pThis->Warn(strWarn);
}

void CMqttSink::OnDisconnect(mosquitto*, void* pObj, int nRc) {
    auto* pThis = static_cast<CMqttSink*>(pObj);
    bool bSay = false;
    {
        std::lock_guard lock(pThis->m_mutex);
        bSay = pThis->m_bConnected && nRc != 0;
        if (pThis->m_bConnected)
            pThis->m_bWasConnected = true;
        pThis->m_bConnected = false;
    }
    pThis->m_cvIdle.notify_all();
    if (bSay)
        pThis->Warn(std::string("связь с брокером потеряна (") + mosquitto_strerror(nRc) +
                    "); сообщения ждут в очереди");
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

size_t CMqttSink::Finish(std::chrono::milliseconds timeout) {
    if (!m_net.joinable())
        return GetQueued();
    // Beyond the bound: the end pushes no value out.
    Enqueue({m_settings.url.strPrefix + "/status", "offline", true}, false);
    size_t nLeft = 0;
    {
        std::unique_lock lock(m_mutex);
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
