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

// Waits until fnDone holds, looking every few milliseconds; false at the deadline.
inline bool PollUntil(const std::function<bool()>& fnDone, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!fnDone()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return fnDone();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The broker, with persistence in the test's folder so that a restart keeps
// the subscriber's session and what was queued for it.
class CBroker {
public:
    // strExtra: more lines for the configuration (another listener...).
    explicit CBroker(const std::string& strDir, const std::string& strExtra = {})
        : m_strDir(strDir), m_wPort(FreeLocalPort()) {
        const passwd* pw = ::getpwuid(::geteuid());
        std::ofstream conf(strDir + "/mosquitto.conf");
        conf << "listener " << m_wPort << " 127.0.0.1\n"
             << "allow_anonymous true\n"
             << "persistence true\n"
             << "persistence_location " << strDir << "/\n"
             << "log_dest stderr\n"
             << "log_type error\n"
             << "log_type warning\n";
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

} // namespace rn52test
