#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/AutoResetEvent.h"
#include "device/DeviceOps.h"
#include "device/PollHistory.h"

// A counter to watch: its address, its name in the plant, how often it is read.
struct tagWATCH_COUNTER {
    uint16_t wAddress = 0;
    std::string strName;        // may be empty
    uint32_t dwPeriodMs = 1000; // 0: as often as the line allows
};

// One counter's outcome of one watch cycle.
struct tagWATCH_RECORD {
    std::string strLine; // the line's name; empty on the one line of the command line
    uint16_t wAddress = 0;
    std::string strName;        // the counter's name; may be empty
    int64_t nWallMs = 0;        // when "Ctr" was read, or when the cycle gave the counter up
    uint8_t byResult = RC_OK;   // RC_OK, or the code of the exchange that failed
    std::string strStatus;      // "ok", or the code's text
    bool bAnswered = false;     // byResult == RC_OK: the values below hold
    bool bChanged = false;      // first record of the counter, or it began or stopped answering
    int64_t nSilentSinceMs = 0; // not answering: the time of its first gap in a row
    // The values as read, with the counter's own "dP"; valid while bAnswered.
    const CParametersRN52* pParams = nullptr;
    tagOPERATING_TEXTS texts; // the panel's texts
    tagPOLL_POINT point;      // the poll history's point: scaled counter, pulses, rate...
    double dRate = 0;         // pulses per second; NaN where the history has none
};

// Where the watch writes: the terminal, a CSV file, an MQTT broker. Put is
// called on the watch loop's thread, once per counter per cycle, in order.
class IWatchSink {
public:
    virtual ~IWatchSink() = default;
    // False when the output failed for good; GetError then names it and says why.
    virtual bool Put(const tagWATCH_RECORD& rec) = 0;
    virtual std::string GetError() const = 0;
};

// "ok" for RC_OK, else the result code's text.
std::string WatchStatusText(uint8_t byResult);

// What the loop has to say besides the records, each once when it happens.
enum class EWatchEvent {
    SinkFailed, // an output failed for good and was dropped
    PortLost,   // the port is gone (or never opened): every counter is a gap
    PortBack,   // a cycle reached the counters again
    SlowCycles, // a cycle took longer than the period
    PeriodKept, // the cycles fit the period again
    Silent,     // a counter silent for kSilentCycles cycles is asked less often
    Answers,    // a counter asked less often answered: back at its period
};
struct tagWATCH_EVENT {
    EWatchEvent eKind = EWatchEvent::SinkFailed;
    std::string strText;      // SinkFailed: the output's error
    uint8_t byResult = RC_OK; // PortLost: the port's code; Silent: the counter's last
    uint32_t dwCycleMs = 0;   // SlowCycles: how long the cycle took; Silent: how often it is asked
    uint16_t wAddress = 0;    // Silent, Answers: the counter
    int64_t nSinceMs = 0;     // Silent: the time of its first gap in a row
    uint32_t dwPeriodMs = 0;  // SlowCycles, PeriodKept: the period not kept
};

// Polls several counters on the operations' port, cycle after cycle, until
// stopped: each cycle reads every counter as the polling panel does
// (CDeviceOps::ReadPollCycle) and hands each outcome to every sink. A counter
// that does not answer is a gap for it alone; a lost port is reopened as the
// link monitor does (CDeviceOps::ReopenLostPort) and the cycle's remaining
// counters are gaps with the port's code. A sink that fails is dropped (its
// error kept); the loop goes on while any sink is left. The loss of the port
// and its return, and cycles that overrun the period and keep it again, are
// events as well; cycles overrun when they take longer than the period and
// keep it again once they take no more than 4/5 of it, so that cycles near
// the period do not flap; either takes kCyclesToJudge cycles in a row.
// Each counter has a period of its own: a cycle reads the counters that are
// due, in the order given. A counter that failed kSilentCycles cycles in a
// row (not for a lost port) is asked half as often after each further gap,
// down to once a minute, and at most one such counter is asked per cycle, so
// that its timeouts do not take the period of the others; once it answers it
// is back at its period. Both changes are events.
// The operations' document takes each read in turn; nothing else may use the
// operations while the loop runs.
class CWatchLoop {
public:
    CWatchLoop(CDeviceOps& ops, std::vector<uint16_t> addresses, uint32_t dwPeriodMs);
    // The counters of the line named strLine (its name goes with each record).
    CWatchLoop(CDeviceOps& ops, std::vector<tagWATCH_COUNTER> counters, std::string strLine);
    ~CWatchLoop(); // stops and joins
    CWatchLoop(const CWatchLoop&) = delete;
    CWatchLoop& operator=(const CWatchLoop&) = delete;

    void AddSink(IWatchSink* pSink); // before Start; not owned
    // Starts the loop on a thread of its own. fnNotice (if any) runs on that
    // thread after each event; once no sink is left the loop ends by itself.
    // bOpenPort: the port is set up first on that thread, so that a gateway
    // slow to connect holds up its own line only.
    void Start(std::function<void()> fnNotice = {}, bool bOpenPort = false);
    // Ends the loop within one transaction and joins it; a cycle under way
    // ends with the counters it read.
    void Stop();
    // Stop without the join: several loops end together, then each is joined.
    void RequestStop();
    // One cycle on the calling thread: the counters due now.
    void RunCycle();

    static constexpr int kSilentCycles = 3;
    static constexpr std::chrono::milliseconds kSilentMaxWait{60'000};

    // The events so far, in order (any thread).
    std::vector<tagWATCH_EVENT> GetEvents() const;
    // The errors of the sinks that failed, in order (any thread).
    std::vector<std::string> GetSinkErrors() const;
    uint64_t GetCycleCount() const { return m_nCycles.load(); }
    bool HasEnded() const { return m_bEnded.load(); } // ended by itself

private:
    struct tagCOUNTER {
        tagWATCH_COUNTER counter;                    // as configured
        bool bKnown = false;                         // a record went out for it
        bool bAnswered = false;                      // its last record
        bool bHaveDp = false;                        // "dP" read since it last answered
        CParametersRN52 params;                      // its own value block and "dP"
        CPollHistory history;                        // for the rate only: a few polls
        std::chrono::steady_clock::time_point due{}; // when it is read next
        int nGaps = 0;                               // gaps in a row, a lost port aside
        int64_t nSilentSinceMs = 0;                  // the first of them
        std::chrono::milliseconds wait{0};           // asked less often: the time between asks
        explicit tagCOUNTER(tagWATCH_COUNTER c);
    };
    // The next ask of c after a read at now that gave rc.
    void Schedule(tagCOUNTER& c, uint8_t rc, std::chrono::steady_clock::time_point now,
                  int64_t nWallMs);
    // The shortest period of the counters (0 when one is read as often as the line allows).
    uint32_t ShortestPeriod() const;

    void Run();
    bool IsStopping() const { return m_bStop.load(); }
    // Reads one counter; RC_OK with its values in rec.
    uint8_t ReadCounter(tagCOUNTER& c, tagWATCH_RECORD& rec, bool& bStopped);
    void Deliver(tagCOUNTER& c, tagWATCH_RECORD& rec, uint8_t byResult, int64_t nWallMs);
    void AddEvent(tagWATCH_EVENT event);
    // The port's state and the cycle's length after a whole cycle.
    void JudgeCycle(uint8_t byPortLost, std::chrono::steady_clock::duration took);

    CDeviceOps& m_ops;
    std::vector<std::unique_ptr<tagCOUNTER>> m_counters;
    std::string m_strLine;
    uint32_t m_dwPeriodMs; // the shortest: the one a cycle is judged by
    std::vector<IWatchSink*> m_sinks;
    mutable std::mutex m_eventMutex;
    std::vector<tagWATCH_EVENT> m_events;
    static constexpr int kCyclesToJudge = 3;
    bool m_bPortLost = false; // said lost, not yet said back
    bool m_bSlow = false;     // said slow, not yet said kept
    int m_nInARow = 0;        // cycles in a row that would change m_bSlow
    std::atomic<bool> m_bStop{false};
    std::atomic<uint64_t> m_nCycles{0};
    std::atomic<bool> m_bEnded{false};
    CAutoResetEvent m_evWake;
    std::function<void()> m_fnNotice;
    bool m_bOpenPort = false;
    std::thread m_thread;
};
