#pragma once
// A scripted serial line for tests of framing and transactions, on a virtual
// clock: nothing here sleeps, yet deadlines and gaps mean what they mean on a
// real port. Every write may be answered by the next scripted reply or by a
// responder; a reply is a list of chunks, the first arriving a gap (virtual
// ms) after the request has left the wire, each further one a gap after the
// previous one. A read returns when the count arrived, when no byte followed
// the last one within the read's gap (once a byte came), or at its deadline;
// the record of each read says which and when.
//
//   auto line = std::make_shared<CFakeLine>();
//   engine.SetPortFactory(MakeFakeFactory(line));
//   line->QueueReply(Bytes("10 03 04 ..."));

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "link/Port.h"

using ByteVec = std::vector<uint8_t>;

// "10 03 00 0C" -> bytes.
inline ByteVec Bytes(const std::string& strHex) {
    ByteVec v;
    std::istringstream in(strHex);
    std::string tok;
    while (in >> tok)
        v.push_back(static_cast<uint8_t>(std::stoul(tok, nullptr, 16)));
    return v;
}

inline ByteVec Text(const std::string& str) {
    return ByteVec(str.begin(), str.end());
}

struct tagFAKE_CHUNK {
    uint32_t dwGapMs = 0; // virtual time before the first byte of the chunk
    ByteVec bytes;
};
using FakeReply = std::vector<tagFAKE_CHUNK>;

// Why a read returned: its count came, the gap after a byte passed, its
// deadline passed, or it had no limit at all (a real port would hang).
enum class EReadEnd { kCount, kInterval, kTotal, kForever };

// Times on the line's virtual clock, in microseconds.
struct tagFAKE_READ {
    size_t nAsked = 0;
    size_t nGot = 0;
    EReadEnd end = EReadEnd::kCount;
    uint64_t qwStartUs = 0;
    uint64_t qwEndUs = 0;
    uint64_t qwDeadlineUs = 0;
    uint64_t qwGapUs = 0;
    uint64_t ElapsedMs() const { return (qwEndUs - qwStartUs) / 1000; }
};

struct tagFAKE_WRITE {
    uint64_t qwStartUs = 0;  // the write was called
    uint64_t qwReturnUs = 0; // it returned
    uint64_t qwLimitUs = 0;  // its deadline
    uint64_t qwOnWireUs = 0; // the request has left the wire
};

class CFakeLine {
public:
    static constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

    // ---- script ------------------------------------------------------------
    void QueueReply(FakeReply reply) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(reply));
    }
    void QueueReply(ByteVec bytes, uint32_t dwDelayMs = 0) {
        QueueReply(FakeReply{{dwDelayMs, std::move(bytes)}});
    }
    void QueueSilence() { QueueReply(FakeReply{}); }
    // Answers writes when no scripted reply is queued; runs under the line's lock.
    void SetResponder(std::function<FakeReply(const ByteVec& request)> responder) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_responder = std::move(responder);
    }

    // ---- wire (set while no exchange runs) ----------------------------------
    // Time a written byte takes on the wire, in virtual microseconds (0: none).
    uint32_t dwWireUsPerByte = 0;
    // Time a byte of a reply takes on the wire (0: none): a chunk is in once
    // its last byte is, so a reply can come no sooner than a real line allows.
    uint32_t dwReplyWireUsPerByte = 0;
    // True: a write returns once its bytes left the wire (RTS raised by hand,
    // then drained); false: at once, with the bytes still going out, as in
    // the kernel's RS-485 mode.
    bool bWriteDrains = false;
    // What the ports of this line pose as (a Modbus TCP port makes the engine
    // frame in MBAP headers).
    EPortKind eKind = EPortKind::Serial;

    // ---- faults (set while no exchange runs) -------------------------------
    bool bAvailable = true;
    std::string strOpenError = "No such file or directory";
    bool bFailDiscard = false;
    bool bFailLine = false;
    bool bFailWrite = false;
    bool bFailRead = false;
    size_t nWriteLimit = std::numeric_limits<size_t>::max(); // a short write

    // ---- records -----------------------------------------------------------
    std::vector<ByteVec> Writes() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_writes;
    }
    ByteVec LastWrite() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_writes.empty() ? ByteVec{} : m_writes.back();
    }
    std::vector<tagFAKE_WRITE> WriteTimes() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_writeTimes;
    }
    std::vector<tagFAKE_READ> Reads() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reads;
    }
    tagLINE_SETTINGS Line() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_line;
    }
    int Discards() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nDiscards;
    }
    size_t PendingBytes() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (const auto& c : m_pending)
            n += c.bytes.size();
        return n;
    }
    uint64_t NowUs() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_qwNowUs;
    }
    // Moves the virtual clock on, as time passing between exchanges.
    void Advance(uint64_t qwUs) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_qwNowUs += qwUs;
    }
    // Forgets the line settings applied so far, to see them applied again.
    void ForgetLine() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_line = tagLINE_SETTINGS{};
        m_line.dwBaud = 0;
    }
    int Opens() const { return m_nOpens; }
    int LivePorts() const { return m_nLive; }
    // More than one port call at the same moment: an exchange was not under the lock.
    int Overlaps() const { return m_nOverlaps; }
    void ClearRecords() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_writes.clear();
        m_writeTimes.clear();
        m_reads.clear();
        m_nDiscards = 0;
    }

    static PortTime ToTime(uint64_t qwUs) {
        return PortTime(
            std::chrono::duration_cast<PortClock::duration>(std::chrono::microseconds(qwUs)));
    }
    static uint64_t ToUs(PortTime tp) {
        const auto us =
            std::chrono::duration_cast<std::chrono::microseconds>(tp.time_since_epoch()).count();
        return us < 0 ? 0 : static_cast<uint64_t>(us);
    }

private:
    friend class CFakePort;
    friend PortFactory MakeFakeFactory(std::shared_ptr<CFakeLine>, std::string);

    struct tagPENDING {
        uint64_t qwAtUs = 0; // arrival on the virtual clock
        ByteVec bytes;
    };

    // Port calls from the engine.
    struct Guard {
        explicit Guard(CFakeLine& l) : line(l) {
            if (line.m_nInside.fetch_add(1) != 0)
                ++line.m_nOverlaps;
        }
        ~Guard() { line.m_nInside.fetch_sub(1); }
        CFakeLine& line;
    };

    void SetLine(const tagLINE_SETTINGS& s) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_line = s;
    }
    bool Discard(size_t& nDropped) {
        std::lock_guard<std::mutex> lock(m_mutex);
        nDropped = 0;
        if (bFailDiscard)
            return false;
        ++m_nDiscards;
        // Only what has arrived can be dropped; a reply still on its way comes later.
        while (!m_pending.empty() && m_pending.front().qwAtUs <= m_qwNowUs) {
            nDropped += m_pending.front().bytes.size();
            m_pending.pop_front();
        }
        return true;
    }
    bool Write(const uint8_t* p, size_t n, size_t& nWritten, PortTime tpLimit) {
        std::lock_guard<std::mutex> lock(m_mutex);
        nWritten = 0;
        if (bFailWrite)
            return false;
        nWritten = std::min(n, nWriteLimit);
        ByteVec written(p, p + nWritten);
        m_writes.push_back(written);
        tagFAKE_WRITE w;
        w.qwStartUs = m_qwNowUs;
        w.qwLimitUs = ToUs(tpLimit);
        w.qwOnWireUs = m_qwNowUs + uint64_t{dwWireUsPerByte} * nWritten;
        if (bWriteDrains)
            m_qwNowUs = w.qwOnWireUs;
        w.qwReturnUs = m_qwNowUs;
        m_writeTimes.push_back(w);
        FakeReply reply;
        if (!m_queue.empty()) {
            reply = std::move(m_queue.front());
            m_queue.pop_front();
        } else if (m_responder) {
            reply = m_responder(written);
        }
        uint64_t qwAt = w.qwOnWireUs;
        for (auto& c : reply) {
            qwAt += uint64_t{c.dwGapMs} * 1000 + uint64_t{dwReplyWireUsPerByte} * c.bytes.size();
            tagPENDING pending{qwAt, std::move(c.bytes)};
            // Keep arrival order: a late reply of an earlier request may be overtaken.
            auto it =
                std::upper_bound(m_pending.begin(), m_pending.end(), qwAt,
                                 [](uint64_t t, const tagPENDING& x) { return t < x.qwAtUs; });
            m_pending.insert(it, std::move(pending));
        }
        return true;
    }
    bool Read(uint8_t* p, size_t n, size_t& nRead, const tagREAD_LIMITS& limits) {
        std::lock_guard<std::mutex> lock(m_mutex);
        nRead = 0;
        if (bFailRead)
            return false;
        tagFAKE_READ rec;
        rec.nAsked = n;
        rec.qwStartUs = m_qwNowUs;
        rec.qwDeadlineUs = ToUs(limits.tpDeadline);
        rec.qwGapUs = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(limits.gap).count());
        rec.end = EReadEnd::kCount;
        uint64_t qwLastByte = m_qwNowUs;
        while (nRead < n) {
            while (!m_pending.empty() && m_pending.front().bytes.empty())
                m_pending.pop_front();
            const uint64_t qwNext = m_pending.empty() ? kNever : m_pending.front().qwAtUs;
            uint64_t qwLimit = limits.tpDeadline == PortTime::max() ? kNever : rec.qwDeadlineUs;
            EReadEnd why = EReadEnd::kTotal;
            if (rec.qwGapUs && nRead > 0 && qwLastByte + rec.qwGapUs < qwLimit) {
                qwLimit = qwLastByte + rec.qwGapUs;
                why = EReadEnd::kInterval;
            }
            if (qwNext > std::max(qwLimit, m_qwNowUs)) {
                if (qwLimit == kNever) {
                    rec.end = EReadEnd::kForever;
                    break;
                }
                m_qwNowUs = std::max(m_qwNowUs, qwLimit);
                rec.end = why;
                break;
            }
            m_qwNowUs = std::max(m_qwNowUs, qwNext);
            tagPENDING& c = m_pending.front();
            const size_t nTake = std::min(n - nRead, c.bytes.size());
            std::copy_n(c.bytes.begin(), nTake, p + nRead);
            nRead += nTake;
            c.bytes.erase(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(nTake));
            qwLastByte = m_qwNowUs;
        }
        rec.nGot = nRead;
        rec.qwEndUs = m_qwNowUs;
        m_reads.push_back(rec);
        return true;
    }

    mutable std::mutex m_mutex;
    std::deque<FakeReply> m_queue;
    std::function<FakeReply(const ByteVec&)> m_responder;
    std::deque<tagPENDING> m_pending;
    std::vector<ByteVec> m_writes;
    std::vector<tagFAKE_WRITE> m_writeTimes;
    std::vector<tagFAKE_READ> m_reads;
    int m_nDiscards = 0;
    tagLINE_SETTINGS m_line;
    // Starts well after the clock's epoch, so that no deadline lies before it.
    uint64_t m_qwNowUs = 1000000;
    std::atomic<int> m_nOpens{0};
    std::atomic<int> m_nLive{0};
    std::atomic<int> m_nInside{0};
    std::atomic<int> m_nOverlaps{0};
};

// One handle on a CFakeLine, as the engine's port factory hands it out.
class CFakePort : public IPort {
public:
    explicit CFakePort(std::shared_ptr<CFakeLine> line) : m_line(std::move(line)) {
        ++m_line->m_nLive;
    }
    ~CFakePort() override { --m_line->m_nLive; }

    bool SetLineSettings(const tagLINE_SETTINGS& s) override {
        CFakeLine::Guard g(*m_line);
        if (m_line->bFailLine)
            return Fail("Invalid argument");
        m_line->SetLine(s);
        return true;
    }
    bool Discard(size_t& nDropped) override {
        CFakeLine::Guard g(*m_line);
        return m_line->Discard(nDropped) ? true : Fail("Input/output error");
    }
    bool Write(const uint8_t* p, size_t n, size_t& nWritten, PortTime tpDeadline) override {
        CFakeLine::Guard g(*m_line);
        return m_line->Write(p, n, nWritten, tpDeadline) ? true : Fail("Input/output error");
    }
    bool Read(uint8_t* p, size_t n, size_t& nRead, const tagREAD_LIMITS& limits) override {
        CFakeLine::Guard g(*m_line);
        return m_line->Read(p, n, nRead, limits) ? true : Fail("Input/output error");
    }
    PortTime Now() const override { return CFakeLine::ToTime(m_line->NowUs()); }
    std::string GetLastErrorText() const override { return m_strError; }
    EPortKind GetKind() const override { return m_line->eKind; }

private:
    bool Fail(const char* sz) {
        m_strError = sz;
        return false;
    }
    std::shared_ptr<CFakeLine> m_line;
    std::string m_strError;
};

// A factory that opens strName on the line while it is available.
inline PortFactory MakeFakeFactory(std::shared_ptr<CFakeLine> line, std::string strName = "fake") {
    return
        [line, strName](const std::string& name, std::string& strReason) -> std::unique_ptr<IPort> {
            if (name != strName || !line->bAvailable) {
                strReason = line->strOpenError;
                return nullptr;
            }
            ++line->m_nOpens;
            return std::make_unique<CFakePort>(line);
        };
}
