// A mosquitto broker on 127.0.0.1 started by the test with a configuration it
// writes, and a subscriber through libmosquitto that keeps what arrives.
#pragma once
#include <mosquitto.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/CliTestUtil.h"
#include "support/LocalPorts.h"
#include "support/PollUntil.h"

namespace rn52test {

// A peer the bootstrap installs. Missing, the test fails where every peer is
// required (scripts/test.sh, CI) and is skipped on a developer's machine.
#define RN52_NEED_PEER(bPresent, text)                                                             \
    do {                                                                                           \
        if (!(bPresent)) {                                                                         \
            if (std::getenv("RN52_REQUIRE_PEERS"))                                                 \
                FAIL() << (text);                                                                  \
            GTEST_SKIP() << (text);                                                                \
        }                                                                                          \
    } while (0)

inline std::string MosquittoPath() {
    for (const char* szPath : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto"})
        if (::access(szPath, X_OK) == 0)
            return szPath;
    return {};
}

// The broker, by default with persistence in the test's folder so that a
// restart keeps the subscriber's session and what was queued for it. Its log
// (connections included) goes to a file in that folder.
class CBroker {
public:
    // strExtra: more lines for the configuration (another listener...).
    explicit CBroker(const std::string& strDir, const std::string& strExtra = {},
                     bool bPersistence = true)
        : m_strDir(strDir), m_wPort(FreeLocalPort()) {
        const passwd* pw = ::getpwuid(::geteuid());
        std::ofstream conf(strDir + "/mosquitto.conf");
        conf << "listener " << m_wPort << " 127.0.0.1\n"
             << "allow_anonymous true\n"
             << "persistence " << (bPersistence ? "true" : "false") << "\n"
             << "persistence_location " << strDir << "/\n"
             << "log_dest file " << strDir << "/mosquitto.log\n"
             << "log_type error\n"
             << "log_type warning\n"
             << "log_type notice\n";
        // Started as root, it would switch to the "mosquitto" user, who may not
        // write the test's folder.
        if (pw)
            conf << "user " << pw->pw_name << "\n";
        conf << strExtra;
    }
    ~CBroker() { Stop(); }

    bool Start() {
        m_pChild = std::make_unique<clitest::CChild>(
            MosquittoPath(), std::vector<std::string>{"-c", m_strDir + "/mosquitto.conf"});
        return m_pChild->Started() &&
               PollUntil([this] { return IsListening(m_wPort); }, std::chrono::seconds(10));
    }
    void Stop() {
        if (!m_pChild)
            return;
        ::kill(m_pChild->Pid(), SIGTERM);
        m_pChild->Wait(std::chrono::seconds(10));
        m_pChild.reset();
    }
    uint16_t Port() const { return m_wPort; }
    // Reads the configuration again (a changed password file) without a restart.
    void Reload() {
        if (m_pChild)
            ::kill(m_pChild->Pid(), SIGHUP);
    }
    // How many client connections the broker has seen so far.
    size_t Connections() const {
        std::ifstream log(m_strDir + "/mosquitto.log");
        size_t n = 0;
        for (std::string strLine; std::getline(log, strLine);)
            n += strLine.find("New connection from") != std::string::npos;
        return n;
    }

private:
    std::string m_strDir;
    uint16_t m_wPort;
    std::unique_ptr<clitest::CChild> m_pChild;
};

// A subscriber to PREFIX/# with QoS 1 and a session the broker keeps.
class CSubscriber {
public:
    struct tagMSG {
        std::string strTopic;
        std::string strPayload;
        bool bRetain;
    };

    CSubscriber(uint16_t wPort, std::string strPrefix) : m_strFilter(std::move(strPrefix) + "/#") {
        mosquitto_lib_init();
        m_pMosq =
            mosquitto_new(("rn52test-sub-" + std::to_string(::getpid())).c_str(), false, this);
        mosquitto_connect_callback_set(m_pMosq, [](mosquitto* m, void* pObj, int nRc) {
            if (nRc == 0)
                mosquitto_subscribe(m, nullptr,
                                    static_cast<CSubscriber*>(pObj)->m_strFilter.c_str(), 1);
        });
        mosquitto_message_callback_set(
            m_pMosq, [](mosquitto*, void* pObj, const mosquitto_message* pMsg) {
                auto* pThis = static_cast<CSubscriber*>(pObj);
                tagMSG msg{pMsg->topic,
                           std::string(static_cast<const char*>(pMsg->payload),
                                       static_cast<size_t>(pMsg->payloadlen)),
                           pMsg->retain};
                {
                    std::lock_guard lock(pThis->m_mutex);
                    // A broker that stops before it took our acknowledgement
                    // delivers the message again after its restart, under the
                    // same packet id (QoS 1 between the broker and us). That is
                    // the broker's retry, not a message sent twice to it.
                    auto& last = pThis->m_lastByMid[pMsg->mid];
                    if (pMsg->mid != 0 && last.strTopic == msg.strTopic &&
                        last.strPayload == msg.strPayload) {
                        ++pThis->m_nRedelivered;
                        return;
                    }
                    last = msg;
                    pThis->m_msgs.push_back(std::move(msg));
                }
                pThis->m_cv.notify_all();
            });
        mosquitto_subscribe_callback_set(m_pMosq, [](mosquitto*, void* pObj, int, int, const int*) {
            static_cast<CSubscriber*>(pObj)->m_bSubscribed = true;
        });
        mosquitto_reconnect_delay_set(m_pMosq, 1, 1, false);
        // A broker that has just bound its port may not listen yet; once
        // connected, the library's loop reconnects by itself.
        PollUntil(
            [&] { return mosquitto_connect(m_pMosq, "127.0.0.1", wPort, 30) == MOSQ_ERR_SUCCESS; },
            std::chrono::seconds(10));
        mosquitto_loop_start(m_pMosq);
    }
    ~CSubscriber() {
        mosquitto_disconnect(m_pMosq);
        mosquitto_loop_stop(m_pMosq, false);
        mosquitto_destroy(m_pMosq);
    }
    CSubscriber(const CSubscriber&) = delete;
    CSubscriber& operator=(const CSubscriber&) = delete;

    bool WaitFor(const std::function<bool(const std::vector<tagMSG>&)>& fnDone,
                 std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return fnDone(m_msgs); });
    }
    bool IsSubscribed() const { return m_bSubscribed.load(); }
    std::vector<tagMSG> Messages() {
        std::lock_guard lock(m_mutex);
        return m_msgs;
    }

private:
    std::string m_strFilter;
    mosquitto* m_pMosq = nullptr;
    std::atomic<bool> m_bSubscribed{false};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<tagMSG> m_msgs;
    std::map<int, tagMSG> m_lastByMid;
    int m_nRedelivered = 0;
};

// A client of its own for one question to the broker, connected (clean
// session, a name of its own) while it lives.
class CMqttClient {
public:
    explicit CMqttClient(uint16_t wPort) {
        mosquitto_lib_init();
        static std::atomic<int> nNext{0};
        const std::string strId =
            "rn52test-" + std::to_string(::getpid()) + "-" + std::to_string(++nNext);
        m_pMosq = mosquitto_new(strId.c_str(), true, this);
        mosquitto_message_callback_set(
            m_pMosq, [](mosquitto*, void* pObj, const mosquitto_message* pMsg) {
                auto* pThis = static_cast<CMqttClient*>(pObj);
                {
                    std::lock_guard lock(pThis->m_mutex);
                    pThis->m_msgs.push_back({pMsg->topic,
                                             std::string(static_cast<const char*>(pMsg->payload),
                                                         static_cast<size_t>(pMsg->payloadlen)),
                                             pMsg->retain});
                }
                pThis->m_cv.notify_all();
            });
        mosquitto_publish_callback_set(m_pMosq, [](mosquitto*, void* pObj, int) {
            auto* pThis = static_cast<CMqttClient*>(pObj);
            {
                std::lock_guard lock(pThis->m_mutex);
                ++pThis->m_nAcked;
            }
            pThis->m_cv.notify_all();
        });
        m_bConnected = mosquitto_connect(m_pMosq, "127.0.0.1", wPort, 30) == MOSQ_ERR_SUCCESS &&
                       mosquitto_loop_start(m_pMosq) == MOSQ_ERR_SUCCESS;
    }
    ~CMqttClient() {
        mosquitto_disconnect(m_pMosq);
        mosquitto_loop_stop(m_pMosq, false);
        mosquitto_destroy(m_pMosq);
    }
    CMqttClient(const CMqttClient&) = delete;
    CMqttClient& operator=(const CMqttClient&) = delete;

    // QoS 1, waiting until the broker took it.
    bool Publish(const std::string& strTopic, const std::string& strPayload, bool bRetain) {
        if (!m_bConnected)
            return false;
        size_t nBefore = 0;
        {
            std::lock_guard lock(m_mutex);
            nBefore = m_nAcked;
        }
        if (mosquitto_publish(m_pMosq, nullptr, strTopic.c_str(),
                              static_cast<int>(strPayload.size()), strPayload.data(), 1,
                              bRetain) != MOSQ_ERR_SUCCESS)
            return false;
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_nAcked > nBefore; });
    }
    // What the broker keeps (retained) under PREFIX/, topic to payload. The
    // broker sends the retained messages on subscribing, before a message of
    // our own that follows; false when that one did not come back.
    bool Retained(const std::string& strPrefix, std::map<std::string, std::string>& retained) {
        const std::string strMarker = strPrefix + "/rn52test-marker";
        if (!m_bConnected ||
            mosquitto_subscribe(m_pMosq, nullptr, (strPrefix + "/#").c_str(), 1) !=
                MOSQ_ERR_SUCCESS ||
            !Publish(strMarker, "end", false))
            return false;
        std::unique_lock lock(m_mutex);
        const bool bDone = m_cv.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const auto& m : m_msgs)
                if (m.strTopic == strMarker)
                    return true;
            return false;
        });
        retained.clear();
        for (const auto& m : m_msgs)
            if (m.bRetain)
                retained[m.strTopic] = m.strPayload;
        return bDone;
    }

private:
    struct tagMSG {
        std::string strTopic, strPayload;
        bool bRetain;
    };
    mosquitto* m_pMosq = nullptr;
    bool m_bConnected = false;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<tagMSG> m_msgs;
    size_t m_nAcked = 0;
};

// The retained messages under PREFIX/ as a new client finds them; empty when
// the broker cannot be asked.
inline std::map<std::string, std::string> RetainedUnder(uint16_t wPort,
                                                        const std::string& strPrefix) {
    CMqttClient client(wPort);
    std::map<std::string, std::string> retained;
    if (!client.Retained(strPrefix, retained))
        retained.clear();
    return retained;
}

} // namespace rn52test
