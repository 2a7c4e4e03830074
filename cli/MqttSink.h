#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "cli/MqttUrl.h"
#include "device/WatchLoop.h"

struct mosquitto;

struct tagMQTT_SETTINGS {
    tagMQTT_URL url;
    std::string strCaFile;   // mqtts: the CA certificate; empty: the system's
    size_t nQueueMax = 3600; // messages kept while the broker is away
    std::string strClientId; // empty: rn52ctl-HOST-PID
    int nKeepAliveSec = 30;
};

// Publishes the watch to an MQTT broker through libmosquitto: one JSON message
// per counter and cycle on PREFIX/<address>/values (QoS 1), the retained
// PREFIX/<address>/status "online"/"offline" when the counter begins or stops
// answering, and the retained PREFIX/status of the program ("online" on each
// connection, "offline" on Finish and, as the last will, when the program or
// its connection dies). Messages wait in a bounded queue while the broker is
// away and go in order once it is back; when the queue is full the oldest are
// dropped and counted in a warning. A message handed to the library stays with
// it until the broker acknowledges it (the library sends it again after a
// reconnect); new ones follow only once those are acknowledged, so the order holds.
// Put runs on the watch loop's thread; the client and its callbacks run on a
// thread of the sink's own.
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
    // Queues the program's "offline", waits until everything is acknowledged
    // or timeout passed, then disconnects. Returns the messages left unsent.
    size_t Finish(std::chrono::milliseconds timeout);

    // Waiting (not yet handed to the library) and dropped so far; any thread.
    size_t GetQueued() const;
    uint64_t GetDropped() const;
    bool IsConnected() const;

private:
    struct tagMESSAGE {
        std::string strTopic;
        std::string strPayload;
        bool bRetain = false;
    };
    void Enqueue(tagMESSAGE msg, bool bBounded = true);
    // Hands waiting messages to the library while the window allows; m_mutex held.
    void PumpLocked();
    void Warn(const std::string& strText);
    // Connects, runs the client and reconnects after a pause until StopNetwork.
    void NetworkThread();
    void StopNetwork(); // disconnects and joins the thread

    static void OnConnect(mosquitto* pMosq, void* pObj, int nRc);
    static void OnDisconnect(mosquitto* pMosq, void* pObj, int nRc);
    static void OnPublish(mosquitto* pMosq, void* pObj, int nMid);

    tagMQTT_SETTINGS m_settings;
    FnWarn m_fnWarn;
    mosquitto* m_pMosq = nullptr;
    std::thread m_net;
    std::atomic<bool> m_bStopNet{false};
    std::atomic<bool> m_bEverConnected{false};
    std::condition_variable m_cvStop;

    mutable std::mutex m_mutex;
    std::condition_variable m_cvIdle; // everything acknowledged
    std::deque<tagMESSAGE> m_queue;
    std::set<int> m_inFlight; // mids handed to the library, not acknowledged
    bool m_bConnected = false;
    bool m_bWasConnected = false; // a connection was lost: say when it is back
    bool m_bDrainFirst = false;   // after a reconnect: the library's resends go first
    bool m_bFullSaid = false;
    uint64_t m_nDropped = 0;
    uint64_t m_nDroppedSaid = 0;
};
