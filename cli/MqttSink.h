#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/MqttUrl.h"
#include "device/WatchLoop.h"

struct mosquitto;
struct mosquitto_message;

struct tagMQTT_SETTINGS {
    tagMQTT_URL url;
    std::string strCaFile;   // mqtts: the CA certificate; empty: the system's
    size_t nQueueMax = 3600; // messages kept while the broker is away
    std::string strClientId; // empty: rn52ctl-HOST-PID
    int nKeepAliveSec = 30;
    // The counters watched, as their topic levels (MqttCounterLevel): their
    // retained status is kept up on the broker, and any other's under the
    // prefix is cleared.
    std::vector<std::string> counters;
    // From the start of a connection to the broker's answer to it.
    std::chrono::milliseconds connectTimeout{5000};
    // Between failed connections: doubled after each, up to the cap (a
    // refused login is tried again no more than once a minute).
    std::chrono::milliseconds retryFirst{1000};
    std::chrono::milliseconds retryMax{10000};
    std::chrono::milliseconds retryMaxRefused{60000};
};

// A counter's topic level under the prefix: "<address>", or on a named line
// "<line>/<address>".
std::string MqttCounterLevel(const std::string& strLine, uint16_t wAddress);

// Publishes the watch to an MQTT broker through libmosquitto: one JSON message
// per counter and cycle on PREFIX/<counter>/values (QoS 1; <counter> is the
// counter's level, MqttCounterLevel), the retained PREFIX/<counter>/status "online"/"offline" when
// the counter begins or stops answering (again for every counter on each connection, since a broker
// without persistence forgets it; "offline" for each on Finish), and the
// retained PREFIX/status of the program ("online" on each connection,
// "offline" on Finish and, as the last will, when the program or its
// connection dies). On each connection the retained status of an address
// under the prefix that is not watched is cleared. Messages wait in a bounded
// queue while the broker is away and go in order once it is back; when the
// queue is full the oldest are dropped and counted in a warning. A message
// handed to the library stays with it until the broker acknowledges it (the
// library sends it again after a reconnect); new ones follow only once those
// are acknowledged, so the order holds.
// A connection that is not up (the broker's answer included) within the
// connect timeout is given up and tried again later; each reason a connection
// failed is said once, until it changes or a connection succeeds.
// Put runs on the watch loop's thread; the client and its callbacks run on a
// thread of the sink's own, which never blocks on the network.
class CMqttSink : public IWatchSink {
public:
    using FnWarn = std::function<void(const std::string& strText)>; // any thread
    CMqttSink(tagMQTT_SETTINGS settings, FnWarn fnWarn);
    ~CMqttSink() override; // stops the library's thread; Finish first to send what is queued
    CMqttSink(const CMqttSink&) = delete;
    CMqttSink& operator=(const CMqttSink&) = delete;

    // Sets the client up and starts connecting (a broker not there yet is no
    // error: the messages wait). False with a message for what cannot work.
    bool Start(std::string& strError);
    bool Put(const tagWATCH_RECORD& rec) override; // always true: a message waits or goes
    std::string GetError() const override { return {}; }
    // Queues every counter's "offline" and the program's, waits until
    // everything is acknowledged or timeout passed, then disconnects. Returns
    // the messages left unsent.
    size_t Finish(std::chrono::milliseconds timeout);

    // Waiting (not yet handed to the library) and dropped so far; any thread.
    size_t GetQueued() const;
    uint64_t GetDropped() const;
    bool IsConnected() const;
    std::string GetBrokerName() const; // HOST:PORT, for messages

private:
    struct tagMESSAGE {
        std::string strTopic;
        std::string strPayload;
        bool bRetain = false;
    };
    // How a connection ended (or never began), as it is said.
    struct tagOUTCOME {
        std::string strWhy;    // empty: stopped
        bool bSession = false; // the broker took the connection
        bool bRefused = false; // the broker refused the login
    };
    void EnqueueLocked(tagMESSAGE msg, bool bBounded, std::string& strWarn);
    // Hands waiting messages to the library while the window allows; m_mutex held.
    void PumpLocked();
    // Each counter's known status at the head of the queue, unless one waits there.
    void RepublishStatusLocked();
    void Warn(const std::string& strText);
    std::string StatusTopic(const std::string& strLevel) const;
    // Connects, runs the client and reconnects after a growing pause until StopNetwork.
    void NetworkThread();
    tagOUTCOME RunConnection();
    void StopNetwork(); // disconnects and joins the thread

    static void OnConnect(mosquitto* pMosq, void* pObj, int nRc);
    static void OnDisconnect(mosquitto* pMosq, void* pObj, int nRc);
    static void OnPublish(mosquitto* pMosq, void* pObj, int nMid);
    static void OnMessage(mosquitto* pMosq, void* pObj, const mosquitto_message* pMsg);

    tagMQTT_SETTINGS m_settings;
    FnWarn m_fnWarn;
    mosquitto* m_pMosq = nullptr;
    std::thread m_net;
    std::atomic<bool> m_bStopNet{false};
    std::condition_variable m_cvStop;

    mutable std::mutex m_mutex;
    std::condition_variable m_cvIdle; // everything acknowledged
    std::deque<tagMESSAGE> m_queue;
    std::set<int> m_inFlight;                // mids handed to the library, not acknowledged
    std::map<std::string, bool> m_answering; // each counter's last status: answering or not
    bool m_bConnected = false;
    bool m_bSession = false;     // OnConnect took this connection
    int m_nRefused = 0;          // the broker's refusal of this connection (CONNACK code)
    bool m_bSessionLost = false; // a connection was lost: say when it is back
    bool m_bFailureSaid = false; // a failed connection was said: say when one succeeds
    bool m_bDrainFirst = false;  // after a reconnect: the library's resends go first
    bool m_bFullSaid = false;
    uint64_t m_nDropped = 0;
    uint64_t m_nDroppedSaid = 0;
};
