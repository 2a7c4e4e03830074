#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <vector>

#include "sim/SimCodec.h"

using SimClock = std::chrono::steady_clock;

// The time from now to due for ppoll(), in ts; nullptr (no limit) when due is max().
inline timespec* PollTimeout(SimClock::time_point due, SimClock::time_point now, timespec& ts) {
    if (due == SimClock::time_point::max())
        return nullptr;
    const auto ns = std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(due - now).count());
    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    return &ts;
}

// One request as it was seen on the line.
struct tagSIM_FRAME {
    ByteVec text;                 // the characters of the frame, terminators included
    SimClock::time_point tpFirst; // arrival of the first character
    SimClock::time_point tpLast;  // arrival of the last character
};

// Cuts the byte stream a counter receives into request frames, as the counter's
// receiver does: Modbus ASCII from ':' to CR LF, Вирс from '#' to CR, Modbus
// RTU by 3.5 character times of silence (1.75 ms above 19200 bit/s), or at
// once when the bytes form a complete request of a known function with a good
// CRC. A half-received text frame is dropped after 1 s of silence or when a new
// ':' / '#' starts over. Not thread-safe: one owner feeds it.
class CSimFramer {
public:
    // The bit rate the silence is measured in.
    void SetBaud(uint32_t dwBaud) { m_dwBaud = dwBaud ? dwBaud : 9600; }

    // Feeds characters received at tp; finished frames are appended to out.
    void Push(const uint8_t* pData, size_t nCount, SimClock::time_point tp,
              std::vector<tagSIM_FRAME>& out);
    // Ends a pending frame whose silence has run out by tp.
    void Flush(SimClock::time_point tp, std::vector<tagSIM_FRAME>& out);
    // Ends a pending RTU frame now if its CRC over all its bytes is good (the
    // caller knows the sender has finished, e.g. at the end of one write).
    void FlushComplete(std::vector<tagSIM_FRAME>& out);
    // When the pending frame ends by silence; time_point::max() when none.
    SimClock::time_point NextDeadline() const;
    void Reset();

    // RTU silence at a bit rate.
    static SimClock::duration RtuSilence(uint32_t dwBaud);

private:
    enum class EState { Idle, Rtu, Ascii, Virs };
    void Emit(std::vector<tagSIM_FRAME>& out);
    void PushByte(uint8_t c, SimClock::time_point tp, std::vector<tagSIM_FRAME>& out);

    EState m_eState = EState::Idle;
    tagSIM_FRAME m_frame;
    uint32_t m_dwBaud = 9600;
};
