#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

// Collects one text frame (Modbus ASCII or Вирс) from the line, one character
// at a time, into a fixed buffer it never overruns.
//
// Characters before the start character are line noise and are dropped; the
// start character itself is not stored. A start character inside a frame
// begins the frame again: it can never be part of one (Modbus ASCII carries
// only hex digits, Вирс only the letters 'G'..'V'), so it marks a frame that
// follows noise. The frame ends at CR (Вирс) or at an LF that follows a stored
// CR (Modbus ASCII; the CR stays stored, an LF after anything else is stored).
// A frame longer than the buffer is followed to its end but reported as too long.
class CTextFrameCollector {
public:
    enum EResult { kMore, kComplete, kTooLong };

    CTextFrameCollector(std::span<uint8_t> buffer, uint8_t byStart, bool bEndsWithCrLf)
        : m_buffer(buffer), m_byStart(byStart), m_bCrLf(bEndsWithCrLf) {}

    EResult Put(uint8_t ch) {
        if (ch == m_byStart) {
            m_bStarted = true;
            m_bOverflow = false;
            m_nCount = 0;
            m_byLast = 0;
            return kMore;
        }
        if (!m_bStarted)
            return kMore;
        const bool bEnd = m_bCrLf ? (ch == '\n' && m_byLast == '\r') : ch == '\r';
        if (bEnd) {
            m_bStarted = false;
            return m_bOverflow ? kTooLong : kComplete;
        }
        m_byLast = ch;
        if (m_nCount < m_buffer.size())
            m_buffer[m_nCount++] = ch;
        else
            m_bOverflow = true;
        return kMore;
    }

    bool IsStarted() const { return m_bStarted; }
    bool HasOverflowed() const { return m_bOverflow; }
    // Characters stored (for Modbus ASCII the final CR included).
    size_t GetCount() const { return m_nCount; }

private:
    std::span<uint8_t> m_buffer;
    uint8_t m_byStart;
    bool m_bCrLf;
    bool m_bStarted = false;
    bool m_bOverflow = false;
    size_t m_nCount = 0;
    uint8_t m_byLast = 0;
};
