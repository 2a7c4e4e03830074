/*
 * Copies each exchange the engine reports into m_current, and OnResult moves it into a bounded
 * deque under m_mutex; a reader thread drains it with Take, sleeps in Wait and is released early
 * by Wake.
 */
#include "link/TrafficQueue.h"

#include <algorithm>
#include <utility>

// A capacity of 0 becomes 1, so OnResult always has room for the exchange it has just finished.
CTrafficQueue::CTrafficQueue(size_t nCapacity) : m_nCapacity(std::max<size_t>(nCapacity, 1)) {}

void CTrafficQueue::OnRequest(const tagTRAFFIC_FRAME& request) {
    // Cleared so the previous exchange's reply and result cannot remain if OnReply is not called.
    m_current = tagTRAFFIC_EXCHANGE{};
    m_current.nProtocol = request.nProtocol;
    m_current.b11Bit = request.b11Bit;
    m_current.bModbusTcp = request.bModbusTcp;
    m_current.requestWire.assign(request.wire.begin(), request.wire.end());
    m_current.strPort.assign(request.strPort);
    m_current.tpRequest = request.tpAt;
    m_current.request.assign(request.frame.begin(), request.frame.end());
    m_current.requestText.assign(request.text.begin(), request.text.end());
}

void CTrafficQueue::OnReply(const tagTRAFFIC_FRAME& reply) {
    m_current.tpReply = reply.tpAt;
    m_current.reply.assign(reply.frame.begin(), reply.frame.end());
    m_current.replyText.assign(reply.text.begin(), reply.text.end());
    m_current.replyWire.assign(reply.wire.begin(), reply.wire.end());
}

void CTrafficQueue::OnResult(uint8_t byResult) {
    m_current.byResult = byResult;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // With capacity 2 and two queued, a third pushes out the first and m_nDropped becomes 1.
        if (m_queue.size() >= m_nCapacity) {
            m_queue.pop_front();
            ++m_nDropped;
        }
        m_queue.push_back(std::move(m_current));
    }
    m_cv.notify_one();
    m_current = tagTRAFFIC_EXCHANGE{};
    m_nLastQueued.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                        std::memory_order_relaxed);
}

size_t CTrafficQueue::Take(std::vector<tagTRAFFIC_EXCHANGE>& out) {
    std::deque<tagTRAFFIC_EXCHANGE> taken;
    size_t nDropped = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapped under the lock and moved out after it, so OnResult waits only for the swap;
        // clearing m_bWoken lets the next Wait block again.
        taken.swap(m_queue);
        nDropped = std::exchange(m_nDropped, 0);
        m_bWoken = false;
    }
    for (tagTRAFFIC_EXCHANGE& x : taken)
        out.push_back(std::move(x));
    return nDropped;
}

bool CTrafficQueue::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate covers spurious wake-ups and a Wake or push that came before the wait began.
    m_cv.wait_for(lock, timeout, [this] { return !m_queue.empty() || m_bWoken; });
    return !m_queue.empty();
}

void CTrafficQueue::Wake() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bWoken = true;
    }
    m_cv.notify_all();
}
