/*
 * Simulates a serial line in-process, with each opened port sharing a state block (mutex,
 * condition variable, dead flag, queue of timed arriving bytes) with the line. A write cuts the
 * request into frames and gives each frame to every counter with the settings that counter heard
 * it with. It then merges their replies through SimLineReply and queues the reply bytes at their
 * send time. A read takes the bytes whose time has come, and otherwise either waits on the
 * condition variable or, under virtual time, moves the shared clock forward to the next wake
 * point. Unplugging marks every live port state dead. UseVirtualTime affects only ports opened
 * after it, because each port copies the clock pointer when it opens.
 */
#include "sim/SimVirtualLine.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>

#include "model/ErrnoText.h"
#include "model/UartLine.h"

// The line holds only a weak reference to this state, so it lives as long as its port does; it is
// guarded by its own mutex and not by the line's.
struct CSimVirtualLine::tagPORT_STATE {
    std::mutex mutex;
    std::condition_variable cv;
    bool bDead = false;
    struct Arrival {
        SimClock::time_point tp;
        uint8_t byte;
    };
    // Kept sorted by arrival time, which lets Read stop at the first byte that is not yet due.
    std::vector<Arrival> rx; // in arrival order
};

class CSimVirtualLine::CVirtualClock {
public:
    SimClock::time_point Now() const { return SimClock::time_point(SimClock::duration(m_nTicks)); }
    // Moves forward only: the compare-exchange loop retries while another thread changed the
    // value, and stops once the stored tick count is already at or past the target, so ticks 100
    // with AdvanceTo(80) stay 100.
    void AdvanceTo(SimClock::time_point tp) {
        const auto nTicks = tp.time_since_epoch().count();
        auto nOld = m_nTicks.load();
        while (nOld < nTicks && !m_nTicks.compare_exchange_weak(nOld, nTicks)) {
        }
    }

private:
    // Starts at the real clock's present, so switching to virtual time does not jump back to the
    // epoch.
    std::atomic<SimClock::rep> m_nTicks{SimClock::now().time_since_epoch().count()};
};

namespace {
using State = CSimVirtualLine::tagPORT_STATE;
using Clock = CSimVirtualLine::CVirtualClock;

class CSimVirtualPort : public IPort {
public:
    CSimVirtualPort(SimCounterList counters, std::shared_ptr<State> pState,
                    std::shared_ptr<Clock> pClock)
        : m_counters(std::move(counters)), m_pState(std::move(pState)),
          m_pClock(std::move(pClock)) {}

    // Without a virtual clock the port runs on real time.
    PortTime Now() const override { return m_pClock ? m_pClock->Now() : SimClock::now(); }

    bool SetLineSettings(const tagLINE_SETTINGS& s) override {
        if (!IsValidLine(s))
            return false;
        std::lock_guard lock(m_pState->mutex);
        m_line = s;
        // The settings are stored even on a dead port, but the call still reports failure.
        return !m_pState->bDead;
    }

    bool Discard(size_t& nDropped) override {
        std::lock_guard lock(m_pState->mutex);
        const auto now = Now();
        // Only bytes already due are counted as dropped; later ones are cleared without being
        // counted.
        nDropped = static_cast<size_t>(std::count_if(m_pState->rx.begin(), m_pState->rx.end(),
                                                     [now](const auto& a) { return a.tp <= now; }));
        // Everything on its way to us is dropped, replies still "in the wire"
        // included, so a late reply cannot spill into the next exchange.
        m_pState->rx.clear();
        m_pState->cv.notify_all();
        return !m_pState->bDead;
    }

    bool Write(const uint8_t* pData, size_t nCount, size_t& nWritten, PortTime) override {
        nWritten = 0;
        std::lock_guard lock(m_pState->mutex);
        if (m_pState->bDead)
            return false;
        const auto now = Now();
        // Each counter's UART samples what ours sends with its own settings,
        // character by character; only a burst it hears exactly as sent makes
        // sense to it. Anything else is what a real line does with other
        // settings: errors and wrong characters, which it drops.
        const tagLINE_SETTINGS ours = m_line;
        std::vector<tagLINE_SETTINGS> counterLines;
        for (const auto& pCounter : m_counters)
            counterLines.push_back(pCounter->GetActiveLine());
        // With 7 data bits the top bit never reaches the wire, so 0xC1 is sent as 0x41.
        const uint8_t byMask = m_line.byDataBits == 7 ? 0x7F : 0xFF;
        std::vector<uint8_t> sent(pData, pData + nCount);
        for (auto& b : sent)
            b &= byMask;
        std::vector<tagSIM_FRAME> frames;
        // Frames are cut at the first counter's baud rate, whatever the other counters use.
        m_framer.SetBaud(counterLines.front().dwBaud);
        m_framer.Push(sent.data(), sent.size(), now, frames);
        // one write is one burst: the sender is done when it returns
        m_framer.FlushComplete(frames);
        for (const auto& frame : frames) {
            std::vector<tagSIM_REPLY> replies;
            tagLINE_SETTINGS theirs = counterLines.front();
            bool bAnswered = false;
            for (size_t i = 0; i < m_counters.size(); ++i) {
                const tagLINE_SETTINGS& format = counterLines[i];
                // Judged on the whole written buffer, so every frame of one write gets the same
                // verdict for a given counter.
                const bool bClean = UartHearsClean({pData, nCount}, ours, format);
                // Heard badly, the request goes in with the settings it was
                // sent with, which the counter counts as another line's and
                // ignores.
                replies.push_back(
                    m_counters[i]->HandleRequest(frame, bClean ? counterLines[i] : m_line, true));
                // The reply is heard as if sent with the settings of the first counter that
                // answered; if none answered, the first counter's settings are used.
                if (!bAnswered && !replies.back().bytes.empty()) {
                    bAnswered = true;
                    theirs = format;
                }
            }
            tagSIM_REPLY reply = SimLineReply(std::move(replies));
            // A reply timed before the write is queued as arriving at once.
            const auto tp = std::max(reply.tpSendAt, now);
            auto& rx = m_pState->rx;
            // keep arrival order (a late reply may be overtaken)
            auto it = std::upper_bound(
                rx.begin(), rx.end(), tp,
                [](SimClock::time_point t, const State::Arrival& a) { return t < a.tp; });
            // The reply goes back the same way: our UART hears the counter's
            // characters with our settings, a garbled reply stays garbled.
            std::vector<State::Arrival> add;
            for (const tagUART_CHAR& c : UartHear(reply.bytes, theirs, ours))
                add.push_back({tp, UartDeliveredByte(c, ours)});
            // Inserted before the first arrival due later than tp: with a queue at 5, 10 and 20
            // and tp 10, the bytes go between 10 and 20, so equal times stay in order.
            rx.insert(it, add.begin(), add.end());
        }
        if (!frames.empty())
            m_pState->cv.notify_all();
        // The whole buffer counts as written, even when no complete frame came out of it.
        nWritten = nCount;
        return true;
    }

    bool Read(uint8_t* pData, size_t nCount, size_t& nRead, const tagREAD_LIMITS& limits) override {
        nRead = 0;
        std::unique_lock lock(m_pState->mutex);
        const auto deadline = limits.tpDeadline;
        const bool bGap = limits.gap.count() > 0;
        SimClock::time_point tpLastByte{};
        for (;;) {
            if (m_pState->bDead)
                return false;
            const auto now = Now();
            auto& rx = m_pState->rx;
            size_t nTaken = 0;
            while (nRead < nCount && nTaken < rx.size() && rx[nTaken].tp <= now) {
                pData[nRead++] = rx[nTaken].byte;
                tpLastByte = rx[nTaken].tp;
                ++nTaken;
            }
            rx.erase(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(nTaken));
            // A zero-length read returns at once without waiting.
            if (nRead == nCount || nCount == 0)
                return true;
            // Reaching the deadline is not an error: the result is true with whatever was read,
            // possibly nothing.
            if (now >= deadline)
                return true;
            auto wake = deadline;
            // Once a byte has arrived, the read ends when nothing is due within the gap after the
            // last byte: a last byte at 10 ms with a 2 ms gap ends at 12 ms unless another is due
            // by then.
            if (bGap && nRead > 0) {
                const auto gapEnd = tpLastByte + limits.gap;
                if (now >= gapEnd && (rx.empty() || rx.front().tp > gapEnd))
                    return true;
                wake = std::min(wake, gapEnd);
            }
            if (!rx.empty())
                wake = std::min(wake, rx.front().tp);
            // With no deadline and nothing queued, only a write, Discard or unplug can wake the
            // read. Under virtual time the clock jumps to the wake point and the loop runs again
            // without sleeping.
            if (wake == SimClock::time_point::max())
                m_pState->cv.wait(lock);
            else if (m_pClock)
                m_pClock->AdvanceTo(wake);
            else
                m_pState->cv.wait_until(lock, wake);
        }
    }

private:
    SimCounterList m_counters;
    std::shared_ptr<State> m_pState;
    std::shared_ptr<Clock> m_pClock; // null: real time
    tagLINE_SETTINGS m_line;
    CSimFramer m_framer;
};
} // namespace

std::shared_ptr<CSimVirtualLine> CSimVirtualLine::Create(std::shared_ptr<CSimCounter> pCounter) {
    return Create(SimCounterList{std::move(pCounter)});
}

std::shared_ptr<CSimVirtualLine> CSimVirtualLine::Create(SimCounterList counters) {
    // An empty list gets a default counter, which keeps the list non-empty for GetCounter's
    // front().
    if (counters.empty())
        counters.push_back(std::make_shared<CSimCounter>());
    return std::shared_ptr<CSimVirtualLine>(new CSimVirtualLine(std::move(counters)));
}

CSimVirtualLine::CSimVirtualLine(SimCounterList counters) : m_counters(std::move(counters)) {}

std::unique_ptr<IPort> CSimVirtualLine::OpenPort(std::string& strReason) {
    std::lock_guard lock(m_mutex);
    if (!m_bPlugged) {
        strReason = GetSystemErrorText(ENOENT);
        return nullptr;
    }
    // Ports already closed are pruned here, so the list does not grow with each open.
    std::erase_if(m_ports, [](const std::weak_ptr<tagPORT_STATE>& w) { return w.expired(); });
    auto pState = std::make_shared<tagPORT_STATE>();
    m_ports.push_back(pState);
    return std::make_unique<CSimVirtualPort>(m_counters, pState, m_pClock);
}

void CSimVirtualLine::UseVirtualTime() {
    std::lock_guard lock(m_mutex);
    if (m_pClock)
        return;
    m_pClock = std::make_shared<CVirtualClock>();
    for (const auto& pCounter : m_counters)
        pCounter->SetClock([pClock = m_pClock] { return pClock->Now(); });
}

void CSimVirtualLine::SetPlugged(bool bPlugged) {
    std::lock_guard lock(m_mutex);
    m_bPlugged = bPlugged;
    if (bPlugged)
        return;
    for (auto& w : m_ports)
        if (auto p = w.lock()) {
            std::lock_guard portLock(p->mutex);
            p->bDead = true;
            p->rx.clear();
            p->cv.notify_all();
        }
    // Killed states are forgotten; ports opened after plugging in again start with fresh states.
    m_ports.clear();
}

bool CSimVirtualLine::IsPlugged() const {
    std::lock_guard lock(m_mutex);
    return m_bPlugged;
}

PortFactory MakeVirtualPortFactory(std::shared_ptr<CSimVirtualLine> pLine, PortFactory fallback,
                                   std::string strName) {
    return [pLine = std::move(pLine), fallback = std::move(fallback), strName = std::move(strName)](
               const std::string& strPort, std::string& strReason) -> std::unique_ptr<IPort> {
        // Only an exact name match opens the virtual line.
        if (strPort == strName)
            return pLine->OpenPort(strReason);
        if (fallback)
            return fallback(strPort, strReason);
        strReason = GetSystemErrorText(ENOENT);
        return nullptr;
    };
}
