#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "link/Port.h"
#include "link/SystemPort.h"

// A serial device on termios; reads and writes wait in poll() until their
// deadline (see IPort).
//
// The device is opened exclusively and raw, with DTR on and no flow control.
// RTS is raised only while sending: by the driver (RS-485 mode) where it takes
// it, otherwise by hand around each write; where neither works (a pty, a
// converter that switches direction itself) the port works without it. Low
// latency is asked of the driver and a refusal is ignored.
//
// Not thread-safe by itself; the protocol engine calls it under its lock.
class CPosixSerialPort : public IPort {
public:
    // Opens the device path; on failure null and the system's reason in strReason.
    static std::unique_ptr<CPosixSerialPort> Open(const std::string& strPath,
                                                  std::string& strReason);
    ~CPosixSerialPort() override;
    CPosixSerialPort(const CPosixSerialPort&) = delete;
    CPosixSerialPort& operator=(const CPosixSerialPort&) = delete;

    // Baud rates of the baud table and the other standard ones; 7 or 8 data
    // bits; parity 0 none, 1 odd, 2 even; stop bits 0 one, 2 two. Fails
    // (EINVAL) when the driver does not take a setting, as a pty does with
    // parity or 7 bits.
    [[nodiscard]] bool SetLineSettings(const tagLINE_SETTINGS& s) override;
    [[nodiscard]] bool Discard(size_t& nDropped) override;
    // With RTS raised by hand, returns once the bytes left the wire (tcdrain);
    // otherwise once the driver took them.
    [[nodiscard]] bool Write(const uint8_t* pData, size_t nCount, size_t& nWritten,
                             PortTime tpDeadline) override;
    [[nodiscard]] bool Read(uint8_t* pData, size_t nCount, size_t& nRead,
                            const tagREAD_LIMITS& limits) override;
    std::string GetLastErrorText() const override { return m_strError; }

    // The settings a terminal holds now; for a pty's far end, which sees what
    // this end set (baud rate and stop bits), and for tests.
    static bool ReadLineSettings(int fd, tagLINE_SETTINGS& s);
    // A pseudo-terminal: the master's descriptor (raw, non-blocking, closed on
    // exec) and the path of its slave; -1 with the reason on failure.
    static int OpenPtyMaster(std::string& strSlavePath, std::string& strReason);

    // Takes an open terminal as it is, RTS raised by hand around each write
    // when bManualRts; closes it when destroyed. For a pty in tests.
    static std::unique_ptr<CPosixSerialPort> FromDescriptor(int fd, bool bManualRts);

    int GetHandle() const { return m_fd; }
    bool UsesDriverRts() const { return m_bDriverRts; }
    bool UsesManualRts() const { return m_bManualRts; }

private:
    explicit CPosixSerialPort(int fd);
    bool Fail(int nErr);
    void SetupRts();
    // Waits until the output has left the wire; false (ETIMEDOUT) when it
    // has not by tpDeadline.
    bool DrainUntil(PortTime tpDeadline);

    int m_fd;
    bool m_bDriverRts = false;
    bool m_bManualRts = false;
    uint32_t m_dwBaud = 9600; // of the last line settings, for the drain
    std::string m_strError;
};
