#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

// An auto-reset event: Set wakes one waiter (or the next one to wait), and a
// successful wait clears it again. The stop signal of every worker.
class CAutoResetEvent {
public:
    void Set();
    void Reset();
    // Waits up to the time-out; true when the event was set (and is now clear).
    // A zero time-out tests the event without waiting.
    bool Wait(std::chrono::milliseconds timeout);

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_bSet = false;
};
