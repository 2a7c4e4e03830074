#pragma once
// A wait on a condition with a deadline, for what gives no notice of its own
// (a file that grows, a peer's state).
#include <chrono>
#include <functional>
#include <thread>

namespace rn52test {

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

} // namespace rn52test
