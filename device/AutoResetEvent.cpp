/*
 * Set raises a flag under the mutex and wakes one waiter, and a successful Wait clears the flag,
 * so each Set releases a single wait.
 */
#include "device/AutoResetEvent.h"

void CAutoResetEvent::Set() {
    {
        std::lock_guard lock(m_mutex);
        m_bSet = true;
    }
    // The notify comes after the lock is released, so the woken waiter can take the mutex at once.
    m_cond.notify_one();
}

void CAutoResetEvent::Reset() {
    std::lock_guard lock(m_mutex);
    m_bSet = false;
}

bool CAutoResetEvent::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    if (!m_cond.wait_for(lock, timeout, [this] { return m_bSet; }))
        return false;
    m_bSet = false;
    return true;
}
