#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "model/LineSettings.h"

// Every port tells time on this clock; deadlines are points on it.
using PortClock = std::chrono::steady_clock;
using PortTime = PortClock::time_point;

// When a read gives up. A port keeps no time-out state of its own: the caller
// says for each read how long it may take, so nothing has to be saved and
// restored around an exchange, and a reply trickling in byte by byte can never
// stretch the exchange beyond its deadline.
struct tagREAD_LIMITS {
    PortTime tpDeadline; // return by then with what came; a past deadline: what is there now
    // Once a byte came, return when no further byte follows within this gap
    // (the end of a Modbus RTU frame); zero: no gap rule.
    std::chrono::milliseconds gap{0};
};

// What carries the bytes: a serial line, or a network server in front of one.
// The engine frames Modbus in MBAP headers on a Modbus TCP port and gives
// every network port a round-trip allowance in its reply window.
enum class EPortKind {
    Serial,    // a serial device (or a pty, or a virtual line)
    Stream,    // tcp://: a transparent server; line settings are the server's
    Rfc2217,   // rfc2217://: Telnet COM port control, line settings sent to the server
    ModbusTcp, // mbtcp://: a Modbus TCP server or gateway
};

// An open line. Closing is destruction. No call blocks beyond the deadline it
// is given; a short read is a result, not an error.
class IPort {
public:
    virtual ~IPort() = default;
    [[nodiscard]] virtual bool SetLineSettings(const tagLINE_SETTINGS& s) = 0;
    // Drops what was received and not read yet (nDropped tells how many bytes
    // that was), and output not sent yet.
    [[nodiscard]] virtual bool Discard(size_t& nDropped) = 0;
    // Writes up to nCount bytes, giving up at tpDeadline; nWritten tells how
    // many went. Whether it returns once the bytes are queued or once they left
    // the wire depends on the port; callers must not assume either.
    [[nodiscard]] virtual bool Write(const uint8_t* pData, size_t nCount, size_t& nWritten,
                                     PortTime tpDeadline) = 0;
    // Reads up to nCount bytes under the limits; false only on a port error.
    [[nodiscard]] virtual bool Read(uint8_t* pData, size_t nCount, size_t& nRead,
                                    const tagREAD_LIMITS& limits) = 0;
    // The port's notion of now; the engine sets its deadlines from it (a test
    // port may run on a virtual clock).
    virtual PortTime Now() const { return PortClock::now(); }
    // The system's reason for the last failed call (for example "Invalid
    // argument"), empty when the port cannot tell.
    virtual std::string GetLastErrorText() const { return std::string(); }
    virtual EPortKind GetKind() const { return EPortKind::Serial; }
};

// Opens a port by name. On failure returns null and puts the system's reason
// (for example "Отказано в доступе") into strReason.
using PortFactory =
    std::function<std::unique_ptr<IPort>(const std::string& strName, std::string& strReason)>;
