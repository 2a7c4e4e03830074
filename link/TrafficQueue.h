#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "link/TrafficObserver.h"

// One exchange on the line, copied out of the engine.
struct tagTRAFFIC_EXCHANGE {
    int nProtocol = 0;
    bool b11Bit = false;
    bool bModbusTcp = false; // request and reply in their RTU form; the wire has the MBAP frames
    std::string strPort;
    PortTime tpRequest{};
    std::vector<uint8_t> request, requestText;
    PortTime tpReply{};
    std::vector<uint8_t> reply, replyText;       // both empty: no reply
    std::vector<uint8_t> requestWire, replyWire; // Modbus TCP only
    uint8_t byResult = 0;
};

// A traffic observer that keeps the last exchanges for a reader on another
// thread. The engine's side only copies and appends under a short lock; when
// the queue is full the oldest exchange gives way and is counted, so neither
// a slow reader nor a burst can hold the engine up or grow the memory.
class CTrafficQueue : public ITrafficObserver {
public:
    explicit CTrafficQueue(size_t nCapacity);

    void OnRequest(const tagTRAFFIC_FRAME& request) override;
    void OnReply(const tagTRAFFIC_FRAME& reply) override;
    void OnResult(uint8_t byResult) override;

    // Appends every queued exchange to out, oldest first, and empties the
    // queue. Returns how many exchanges gave way since the last Take.
    size_t Take(std::vector<tagTRAFFIC_EXCHANGE>& out);
    // Waits until an exchange is queued, Wake is called or the time is up;
    // true when the queue holds something.
    bool Wait(std::chrono::milliseconds timeout);
    void Wake();
    size_t GetCapacity() const { return m_nCapacity; }
    // When the last exchange was queued (steady clock): a reader that draws
    // can wait for a pause in the traffic instead of competing with it.
    std::chrono::steady_clock::time_point GetLastQueued() const {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(m_nLastQueued.load(std::memory_order_relaxed)));
    }

private:
    const size_t m_nCapacity;
    // Filled by OnRequest and OnReply, queued by OnResult; only the engine
    // touches it, one exchange at a time under its own lock.
    tagTRAFFIC_EXCHANGE m_current;

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<tagTRAFFIC_EXCHANGE> m_queue;
    size_t m_nDropped = 0;
    bool m_bWoken = false;
    std::atomic<std::chrono::steady_clock::rep> m_nLastQueued{0};
};
