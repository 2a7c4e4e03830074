#pragma once
// A scripted serial line for tests of framing and transactions, on a virtual
// clock: nothing here sleeps, yet the read time-outs mean what they mean on a
// real port. Every write may be answered by the next scripted reply or by a
// responder; a reply is a list of chunks, each arriving a gap (virtual ms)
// after the previous one. A read returns when the count arrived, when the gap
// before the next byte exceeds the read interval (once a byte came), or when
// the read total ran out; the record of each read says which.
//
//   auto line = std::make_shared<CFakeLine>();
//   engine.SetPortFactory(MakeFakeFactory(line));
//   line->QueueReply(Bytes("10 03 04 ..."));

#include <algorithm>
#include <atomic>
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

enum class EReadEnd { kCount, kInterval, kTotal, kForever };

struct tagFAKE_READ {
    size_t nAsked = 0;
    size_t nGot = 0;
    EReadEnd end = EReadEnd::kCount;
    uint64_t qwElapsedMs = 0;
    tagTIMEOUTS timeouts;
};

class CFakeLine {
public:
    static constexpr uint32_t kForever = std::numeric_limits<uint32_t>::max();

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

    // ---- faults (set while no exchange runs) -------------------------------
    bool bAvailable = true;
    std::string strOpenError = "No such file or directory";
    bool bFailTimeouts = false;
    bool bFailLine = false;
    bool bFailQueues = false;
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
    std::vector<tagFAKE_READ> Reads() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reads;
    }
    // Timeouts as set on the port at each write (the write time-out of that write).
    std::vector<tagTIMEOUTS> WriteTimeouts() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_writeTimeouts;
    }
    tagTIMEOUTS OpenTimeouts() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_openTimeouts;
    }
    tagLINE_SETTINGS Line() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_line;
    }
    std::vector<unsigned> Purges() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_purges;
    }
    size_t PendingBytes() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (const auto& c : m_pending)
            n += c.bytes.size();
        return n;
    }
    uint64_t NowMs() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_qwNowMs;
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
        m_reads.clear();
        m_writeTimeouts.clear();
        m_purges.clear();
    }

private:
    friend class CFakePort;
    friend PortFactory MakeFakeFactory(std::shared_ptr<CFakeLine>, std::string);

    // Port calls from the engine.
    struct Guard {
        explicit Guard(CFakeLine& l) : line(l) {
            if (line.m_nInside.fetch_add(1) != 0)
                ++line.m_nOverlaps;
        }
        ~Guard() { line.m_nInside.fetch_sub(1); }
        CFakeLine& line;
    };

    void RecordSetTimeouts(const tagTIMEOUTS& t, bool bFirst) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (bFirst)
            m_openTimeouts = t;
    }
    void SetLine(const tagLINE_SETTINGS& s) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_line = s;
    }
    void Purge(unsigned nFlags) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_purges.push_back(nFlags);
        if (nFlags & (kPurgeRxClear | kPurgeRxAbort))
            m_pending.clear();
    }
    bool Write(const uint8_t* p, size_t n, size_t& nWritten, const tagTIMEOUTS& t) {
        std::lock_guard<std::mutex> lock(m_mutex);
        nWritten = 0;
        if (bFailWrite)
            return false;
        nWritten = std::min(n, nWriteLimit);
        ByteVec written(p, p + nWritten);
        m_writes.push_back(written);
        m_writeTimeouts.push_back(t);
        FakeReply reply;
        if (!m_queue.empty()) {
            reply = std::move(m_queue.front());
            m_queue.pop_front();
        } else if (m_responder) {
            reply = m_responder(written);
        }
        for (auto& c : reply)
            m_pending.push_back(std::move(c));
        return true;
    }
    bool Read(uint8_t* p, size_t n, size_t& nRead, const tagTIMEOUTS& t) {
        std::lock_guard<std::mutex> lock(m_mutex);
        nRead = 0;
        if (bFailRead)
            return false;
        tagFAKE_READ rec;
        rec.nAsked = n;
        rec.timeouts = t;
        const uint64_t qwTotal = t.dwReadTotalConstant + uint64_t{t.dwReadTotalMultiplier} * n;
        const uint64_t kInf = std::numeric_limits<uint64_t>::max();
        uint64_t qwElapsed = 0;
        rec.end = EReadEnd::kCount;
        while (nRead < n) {
            const uint64_t qwWait = m_pending.empty() ? kInf : m_pending.front().dwGapMs;
            uint64_t qwLimit = qwTotal ? qwTotal - qwElapsed : kInf;
            EReadEnd why = EReadEnd::kTotal;
            if (t.dwReadInterval && nRead > 0 && t.dwReadInterval < qwLimit) {
                qwLimit = t.dwReadInterval;
                why = EReadEnd::kInterval;
            }
            if (qwWait > qwLimit) {
                if (qwLimit == kInf) {
                    rec.end = EReadEnd::kForever; // a real port would hang here
                    break;
                }
                qwElapsed += qwLimit;
                rec.end = why;
                break;
            }
            qwElapsed += qwWait;
            tagFAKE_CHUNK& c = m_pending.front();
            c.dwGapMs = 0;
            const size_t nTake = std::min(n - nRead, c.bytes.size());
            std::copy_n(c.bytes.begin(), nTake, p + nRead);
            nRead += nTake;
            c.bytes.erase(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(nTake));
            if (c.bytes.empty())
                m_pending.pop_front();
        }
        rec.nGot = nRead;
        rec.qwElapsedMs = qwElapsed;
        m_qwNowMs += qwElapsed;
        m_reads.push_back(rec);
        return true;
    }

    mutable std::mutex m_mutex;
    std::deque<FakeReply> m_queue;
    std::function<FakeReply(const ByteVec&)> m_responder;
    std::deque<tagFAKE_CHUNK> m_pending;
    std::vector<ByteVec> m_writes;
    std::vector<tagFAKE_READ> m_reads;
    std::vector<tagTIMEOUTS> m_writeTimeouts;
    std::vector<unsigned> m_purges;
    tagTIMEOUTS m_openTimeouts;
    tagLINE_SETTINGS m_line;
    uint64_t m_qwNowMs = 0;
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

    bool GetTimeouts(tagTIMEOUTS& t) override {
        CFakeLine::Guard g(*m_line);
        t = m_timeouts;
        return true;
    }
    bool SetTimeouts(const tagTIMEOUTS& t) override {
        CFakeLine::Guard g(*m_line);
        if (m_line->bFailTimeouts)
            return Fail("Invalid argument");
        m_timeouts = t;
        m_line->RecordSetTimeouts(t, !m_bTimeoutsSet);
        m_bTimeoutsSet = true;
        return true;
    }
    bool SetLineSettings(const tagLINE_SETTINGS& s) override {
        CFakeLine::Guard g(*m_line);
        if (m_line->bFailLine)
            return Fail("Invalid argument");
        m_line->SetLine(s);
        return true;
    }
    bool SetQueueSizes(size_t, size_t) override {
        CFakeLine::Guard g(*m_line);
        return m_line->bFailQueues ? Fail("Cannot allocate memory") : true;
    }
    bool Purge(unsigned nFlags) override {
        CFakeLine::Guard g(*m_line);
        m_line->Purge(nFlags);
        return true;
    }
    bool Write(const uint8_t* p, size_t n, size_t& nWritten) override {
        CFakeLine::Guard g(*m_line);
        return m_line->Write(p, n, nWritten, m_timeouts) ? true : Fail("Input/output error");
    }
    bool Read(uint8_t* p, size_t n, size_t& nRead) override {
        CFakeLine::Guard g(*m_line);
        return m_line->Read(p, n, nRead, m_timeouts) ? true : Fail("Input/output error");
    }
    std::string GetLastErrorText() const override { return m_strError; }

private:
    bool Fail(const char* sz) {
        m_strError = sz;
        return false;
    }
    std::shared_ptr<CFakeLine> m_line;
    tagTIMEOUTS m_timeouts;
    bool m_bTimeoutsSet = false;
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
