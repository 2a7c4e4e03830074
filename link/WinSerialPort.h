#pragma once
// Windows only: a COM port on Win32 calls.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "link/Port.h"

// A COM port opened exclusively for overlapped I/O; reads and writes wait on
// their event no longer than their deadline (see IPort). Reads take what the
// driver holds at once (COMMTIMEOUTS: no wait of its own) and wait for more
// with WaitCommEvent(EV_RXCHAR).
//
// DTR is on and there is no flow control. RTS is raised by hand around each
// write and dropped once the output has left the wire, where the driver
// takes it; where it does not (a converter that switches direction itself)
// the port works without it. Errors carry the system's text (FormatMessage).
//
// Not thread-safe by itself; the protocol engine calls it under its lock.
class CWinSerialPort : public IPort {
public:
    // "COM3", "com3:" or "\\.\COM12"; on failure null and the system's reason.
    static std::unique_ptr<CWinSerialPort> Open(const std::string& strName, std::string& strReason);
    ~CWinSerialPort() override;
    CWinSerialPort(const CWinSerialPort&) = delete;
    CWinSerialPort& operator=(const CWinSerialPort&) = delete;

    // Fails (ERROR_INVALID_PARAMETER) on settings outside the engine's codes
    // and when the driver keeps another value than asked.
    [[nodiscard]] bool SetLineSettings(const tagLINE_SETTINGS& s) override;
    [[nodiscard]] bool Discard(size_t& nDropped) override;
    // With RTS raised by hand, returns once the bytes left the wire;
    // otherwise once the driver took them.
    [[nodiscard]] bool Write(const uint8_t* pData, size_t nCount, size_t& nWritten,
                             PortTime tpDeadline) override;
    [[nodiscard]] bool Read(uint8_t* pData, size_t nCount, size_t& nRead,
                            const tagREAD_LIMITS& limits) override;
    std::string GetLastErrorText() const override { return m_strError; }

    // The device path CreateFile takes for a port name ("COM3" ->
    // "\\.\COM3"); empty when the name is no COM port's.
    static std::string DevicePath(const std::string& strName);
    // The line settings in a DCB, the rest of dcb set for a raw line without
    // flow control; false on settings outside the engine's codes.
    static bool MakeDcb(const tagLINE_SETTINGS& s, DCB& dcb);
    // The settings a DCB holds, in the engine's codes; false when it holds
    // something the engine has no code for.
    static bool ReadDcb(const DCB& dcb, tagLINE_SETTINGS& s);

    bool UsesManualRts() const { return m_bManualRts; }

private:
    explicit CWinSerialPort(HANDLE hPort);
    bool Fail(DWORD dwErr);
    // Waits until a byte is there, or the time is up; false on an error.
    bool WaitForInput(int nWaitMs);
    bool DrainUntil(PortTime tpDeadline);
    // Reads what the driver holds now, up to nCount bytes, giving up at tpUntil.
    bool ReadNow(uint8_t* pData, size_t nCount, size_t& nRead, PortTime tpUntil);

    HANDLE m_hPort;
    HANDLE m_hRead; // events of the overlapped calls
    HANDLE m_hWrite;
    HANDLE m_hWait;
    bool m_bManualRts = false;
    uint32_t m_dwBaud = 9600; // of the last line settings, for the drain
    std::string m_strError;
};
