#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Line settings in the engine's codes.
struct tagLINE_SETTINGS {
    uint32_t dwBaud = 9600;
    uint8_t byDataBits = 8;  // 7 or 8
    uint8_t byParity = 0;    // 0 none, 1 odd, 2 even
    uint8_t byStopBits = 0;  // 0 one stop bit, 2 two stop bits
};

// Time-outs in milliseconds, with the classic serial-port meaning:
// a read returns when the asked count arrived, when the gap between two bytes
// exceeds dwReadInterval (if not 0), or when dwReadTotalConstant +
// dwReadTotalMultiplier * count passed since the read began. A write gives up
// after dwWriteTotalConstant + dwWriteTotalMultiplier * count.
struct tagTIMEOUTS {
    uint32_t dwReadInterval = 0;
    uint32_t dwReadTotalConstant = 0;
    uint32_t dwReadTotalMultiplier = 0;
    uint32_t dwWriteTotalConstant = 0;
    uint32_t dwWriteTotalMultiplier = 0;
};

enum PurgeFlags : unsigned {
    kPurgeTxAbort = 1,
    kPurgeRxAbort = 2,
    kPurgeTxClear = 4,
    kPurgeRxClear = 8,
};

// An open serial line. Closing is destruction. All calls block at most for the
// time-outs set; a short read is a result, not an error.
class IPort {
public:
    virtual ~IPort() = default;
    virtual bool GetTimeouts(tagTIMEOUTS& t) = 0;
    virtual bool SetTimeouts(const tagTIMEOUTS& t) = 0;
    virtual bool SetLineSettings(const tagLINE_SETTINGS& s) = 0;
    virtual bool SetQueueSizes(size_t nIn, size_t nOut) = 0;
    virtual bool Purge(unsigned nFlags) = 0;
    // Writes up to nCount bytes; nWritten tells how many went out.
    virtual bool Write(const uint8_t* pData, size_t nCount, size_t& nWritten) = 0;
    // Reads up to nCount bytes under the read time-outs; false only on a port error.
    virtual bool Read(uint8_t* pData, size_t nCount, size_t& nRead) = 0;
    // The system's reason for the last failed call (for example "Invalid
    // argument"), empty when the port cannot tell.
    virtual std::string GetLastErrorText() const { return std::string(); }
};

// Opens a port by name. On failure returns null and puts the system's reason
// (for example "Permission denied") into strReason.
using PortFactory = std::function<std::unique_ptr<IPort>(const std::string& strName,
                                                         std::string& strReason)>;
