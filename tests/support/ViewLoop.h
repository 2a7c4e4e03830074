#pragma once
// The user interface thread's loop for the device-layer tests: notifications
// are taken from the fake queue, recorded and handed to CDeviceOps, as the
// view does; every wait has a deadline.
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "device/DeviceOps.h"
#include "support/FakeUi.h"

class CViewLoop {
public:
    using Clock = std::chrono::steady_clock;

    CViewLoop(CNotifyQueue& queue, std::unique_ptr<CDeviceOps>& pOps)
        : m_queue(queue), m_pOps(pOps) {}

    // Handles notifications until bDone() holds (checked after each one and at
    // the start); false at the deadline.
    bool RunUntil(const std::function<bool()>& bDone, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (!bDone()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            // Short slices, so that a condition that changes without a notification is seen.
            if (auto note = m_queue.Take(std::min(left, std::chrono::milliseconds(50))))
                Handle(*note);
        }
        return true;
    }
    // Handles notifications for the whole time (the line stays away meanwhile).
    void RunFor(std::chrono::milliseconds duration) {
        RunUntil([] { return false; }, duration);
    }
    bool RunUntilMessage(ENotify eWhat, std::chrono::milliseconds timeout) {
        const size_t nBefore = Count(eWhat);
        return RunUntil([&] { return Count(eWhat) > nBefore; }, timeout);
    }

    size_t Count(ENotify eWhat) const {
        size_t n = 0;
        for (const auto& note : m_handled)
            n += note.eWhat == eWhat;
        return n;
    }
    size_t Count(ENotify eWhat, intptr_t nParam) const {
        size_t n = 0;
        for (const auto& note : m_handled)
            n += note.eWhat == eWhat && note.nParam == nParam;
        return n;
    }
    const std::vector<CNotifyQueue::tagNOTE>& Handled() const { return m_handled; }

private:
    void Handle(const CNotifyQueue::tagNOTE& note) {
        m_handled.push_back(note);
        if (m_pOps)
            m_pOps->OnNotify(note.eWhat, note.nParam);
    }

    CNotifyQueue& m_queue;
    std::unique_ptr<CDeviceOps>& m_pOps;
    std::vector<CNotifyQueue::tagNOTE> m_handled;
};
