#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/Port.h"
#include "sim/SimLine.h"

// The port name under which the virtual line is offered by default.
inline constexpr const char* kSimVirtualPortName = "sim:virtual";

// An in-process line to a simulated counter: every port opened on it is an
// IPort whose bytes go to the counter through a model of two UARTs (UartHear):
// the counter hears our characters with its own line settings and we hear its
// reply with ours, so every combination, 7E1 included, and every mismatch
// (a parity bit read as a stop bit, a garbled reply) behaves as on a real
// line. Replies arrive at the time the counter gives them.
// Several counters can share the line: each hears with its own settings, and
// what comes back is what SimLineReply makes of their replies.
// Each open port is a separate master connection; ports are independent of
// each other and each is safe to use from several threads. Thread-safe.
class CSimVirtualLine : public std::enable_shared_from_this<CSimVirtualLine> {
public:
    static std::shared_ptr<CSimVirtualLine> Create(std::shared_ptr<CSimCounter> pCounter);
    static std::shared_ptr<CSimVirtualLine> Create(SimCounterList counters);

    // A new port on the line; null with the system's reason while unplugged.
    std::unique_ptr<IPort> OpenPort(std::string& strReason);

    // Unplugging kills every open port for good (their calls fail, a waiting
    // read returns false at once) and makes opening fail; plugging in again
    // lets new ports open, as with a USB converter pulled out and put back.
    void SetPlugged(bool bPlugged);
    bool IsPlugged() const;

    // From now on, time on this line passes only when a port waits: a read
    // that waits for a reply or its deadline moves the line's clock there at
    // once (the ports' Now() and the counters' counting follow that clock), so
    // time-outs cost no real time. For one master at a time; ports opened
    // before keep real time.
    void UseVirtualTime();

    const std::shared_ptr<CSimCounter>& GetCounter() const { return m_counters.front(); }
    const SimCounterList& GetCounters() const { return m_counters; }

    struct tagPORT_STATE; // shared between a port and the line
    class CVirtualClock;  // shared between the line, its ports and its counters

private:
    explicit CSimVirtualLine(SimCounterList counters);

    SimCounterList m_counters; // never empty
    mutable std::mutex m_mutex;
    bool m_bPlugged = true;
    std::shared_ptr<CVirtualClock> m_pClock; // null: real time
    std::vector<std::weak_ptr<tagPORT_STATE>> m_ports;
};

// A port factory that opens the virtual line for strName and hands every other
// name to fallback (when fallback is empty, other names fail with "No such
// file or directory").
PortFactory MakeVirtualPortFactory(std::shared_ptr<CSimVirtualLine> pLine,
                                   PortFactory fallback = {},
                                   std::string strName = kSimVirtualPortName);
