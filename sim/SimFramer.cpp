/*
 * Implements the framer's receive state machine. Each pushed byte first lets Flush close a frame
 * whose silence has run out. It then either opens a new frame (':' for ASCII, '#' for Вирс, any
 * other byte for RTU) or extends the pending one, and Emit moves a finished frame to the output
 * and returns to Idle. An RTU frame ends when its bytes reach a known request length with a good
 * CRC, or by silence; a text frame ends at its terminator or is dropped after the timeout. A
 * buffer grown past 600 bytes is thrown away.
 */
#include "sim/SimFramer.h"

namespace {
constexpr size_t kMaxFrame = 600;
constexpr auto kTextTimeout = std::chrono::seconds(1);
} // namespace

// A zero rate counts as 9600. At 9600 bit/s, (38 500 000 000 + 9599) / 9600 = 4 010 417 ns, about
// 4.01 ms, which is 38.5 bit times rounded up so the silence is never shorter than 3.5 characters.
SimClock::duration CSimFramer::RtuSilence(uint32_t dwBaud) {
    if (dwBaud == 0)
        dwBaud = 9600;
    if (dwBaud > 19200)
        return std::chrono::microseconds(1750);
    // 3.5 characters of 11 bits, rounded up to the nanosecond
    return std::chrono::nanoseconds((38'500'000'000ULL + dwBaud - 1) / dwBaud);
}

void CSimFramer::Reset() {
    m_eState = EState::Idle;
    m_frame.text.clear();
}

void CSimFramer::Emit(std::vector<tagSIM_FRAME>& out) {
    out.push_back(std::move(m_frame));
    m_frame = tagSIM_FRAME{};
    m_eState = EState::Idle;
}

SimClock::time_point CSimFramer::NextDeadline() const {
    switch (m_eState) {
    case EState::Rtu:
        return m_frame.tpLast + RtuSilence(m_dwBaud);
    case EState::Ascii:
    case EState::Virs:
        return m_frame.tpLast + kTextTimeout;
    default:
        return SimClock::time_point::max();
    }
}

// Nothing happens before NextDeadline. An RTU frame ends by silence, so it is emitted even without
// a good CRC; a text frame that timed out never got its terminator and is reset.
void CSimFramer::Flush(SimClock::time_point tp, std::vector<tagSIM_FRAME>& out) {
    if (m_eState == EState::Idle || tp < NextDeadline())
        return;
    if (m_eState == EState::Rtu)
        Emit(out);
    else
        Reset(); // a text frame without its end is lost
}

// Emits only when the whole buffer decodes as RTU with a good CRC; otherwise the frame stays
// pending until Flush sees its silence.
void CSimFramer::FlushComplete(std::vector<tagSIM_FRAME>& out) {
    if (m_eState != EState::Rtu)
        return;
    ByteVec frame;
    if (SimDecodeRtu(m_frame.text.data(), m_frame.text.size(), frame))
        Emit(out);
}

void CSimFramer::Push(const uint8_t* pData, size_t nCount, SimClock::time_point tp,
                      std::vector<tagSIM_FRAME>& out) {
    for (size_t i = 0; i < nCount; ++i)
        PushByte(pData[i], tp, out);
}

void CSimFramer::PushByte(uint8_t c, SimClock::time_point tp, std::vector<tagSIM_FRAME>& out) {
    // Flushing first makes a byte that arrives after the deadline start a new frame rather than
    // join the stale one.
    Flush(tp, out);
    if (m_eState == EState::Idle) {
        m_frame = tagSIM_FRAME{};
        m_frame.tpFirst = tp;
        m_eState = c == ':' ? EState::Ascii : c == '#' ? EState::Virs : EState::Rtu;
    } else if ((m_eState == EState::Ascii && c == ':') || (m_eState == EState::Virs && c == '#')) {
        // a new start character: the receiver starts over
        m_frame = tagSIM_FRAME{};
        m_frame.tpFirst = tp;
    }
    m_frame.text.push_back(c);
    m_frame.tpLast = tp;
    const ByteVec& t = m_frame.text;

    // After two characters, a frame that opened with ':' or '#' is checked again and becomes RTU
    // when SimDetectProtocol says so.
    if (m_eState != EState::Rtu && t.size() == 2 &&
        SimDetectProtocol(t.data(), t.size()) == ESimProtocol::Rtu)
        m_eState = EState::Rtu; // an RTU request to address ':' or '#'

    switch (m_eState) {
    case EState::Ascii:
        if (c == '\n' && t.size() >= 2 && t[t.size() - 2] == '\r')
            return Emit(out);
        break;
    case EState::Virs:
        if (c == '\r')
            return Emit(out);
        break;
    case EState::Rtu: {
        const int nLen = SimRtuRequestLength(t.data(), t.size());
        ByteVec frame;
        if (nLen > 0 && t.size() == static_cast<size_t>(nLen) &&
            SimDecodeRtu(t.data(), t.size(), frame))
            return Emit(out);
        break;
    }
    default:
        break;
    }
    // An oversized buffer is dropped without being emitted, and the next byte opens a fresh frame
    // from Idle.
    if (t.size() > kMaxFrame)
        Reset();
}
