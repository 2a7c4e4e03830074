#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/Port.h"
#include "link/ResultCodes.h"
#include "model/Parameters.h"

class ITrafficObserver;

// The protocol engine: one serial port, Modbus RTU / Modbus ASCII / Вирс framing,
// parameter transactions under one re-entrant lock. Never throws, never shows
// anything: every transaction returns a result code (see ResultCodes.h).
class CProtocol {
public:
    CProtocol();
    ~CProtocol(); // closes an open port
    CProtocol(const CProtocol&) = delete;
    CProtocol& operator=(const CProtocol&) = delete;

    // Where port names turn into ports. Default: a PosixSerialPort for any path.
    void SetPortFactory(PortFactory factory);
    // Receives the port-open failure messages (first line the open failure with the port's name,
    // second line the system's reason). The owner shows them; default: ignored.
    // Called on the thread that opens the port, with the engine's lock held.
    void SetErrorReport(std::function<void(const std::string&)> report);

    // Serial ports of the system (device paths, stable order); false when the list cannot be read.
    static bool GetPortList(std::vector<std::string>& list);

    // Takes the lock; opens and configures the port for the protocol (0 RTU,
    // 1 ASCII, 2 Вирс) with the line as GetLineSettings makes it.
    // 0, 220 (cannot open/configure), or 229 (bad protocol; port untouched).
    // On a Modbus TCP port both Modbus protocols go in Modbus TCP frames, and
    // Вирс is refused: 229, with a message through the error report.
    // Whether it succeeds or not, the port, settings and protocol asked for
    // become what Reopen aims at.
    [[nodiscard]] uint8_t SetupPort(const std::string& strName, int nProtocol,
                                    const tagLINE_SETTINGS& line);
    // The line settings SetupPort gives the port for these arguments (Modbus
    // always sends 11-bit characters), for those who open the port ahead.
    static tagLINE_SETTINGS GetLineSettings(int nProtocol, tagLINE_SETTINGS line);
    // Opens and configures the port; "None" leaves it as it is and succeeds.
    [[nodiscard]] bool Open(const std::string& strName, const tagLINE_SETTINGS& line);
    // Opens the last requested port again with its settings. A failed attempt
    // keeps the target, so a later one succeeds once the device is back. The
    // new port is made without the lock (a network port may take seconds to
    // connect) and put in place under it.
    [[nodiscard]] bool Reopen();
    // Closes the port, so that another engine may open it, until the next
    // SetupPort or Reopen.
    void Close();

    bool IsOpen() const;
    int GetProtocol() const;
    std::string GetPortName() const;
    // The last port-open failure message as reported, or the system's reason
    // (for example "Connection reset by peer") an exchange found its port lost.
    std::string GetLastPortError() const;

    // Transactions. The value reference is a pValue of the current parameter set.
    // After an exchange that got no usable answer (223..228, 230..232), the next
    // request to the same device first waits until one more read time-out of
    // that exchange has passed, dropping whatever arrives: a late reply is never
    // taken for the answer to the next request.
    // Every exchange is bounded by one deadline: the request's write limit, its
    // time on the wire, then the reply window (GetReplyReadTotalTimeout of the
    // expected reply) from the moment the request has left the wire. A Modbus
    // address above 255 gives 233 without touching the line. A read that
    // fails (the peer closed or reset the connection) gives 222 at once.
    // Each call is one transaction of its own; within a CSession, one of its
    // sequence. After a write (failed or not) the next request goes out no
    // sooner than the write delay later, on the port's clock.
    [[nodiscard]] uint8_t ReadByValue(const void* pValue, uint16_t wDevAddr);
    [[nodiscard]] uint8_t WriteByValue(const void* pValue, uint16_t wDevAddr);
    [[nodiscard]] uint8_t WriteByIndex(uint16_t wDevAddr, int nRow);

    // A sequence of exchanges and value changes that nothing comes between:
    // no other thread's exchange, set-up or change of the parameter set. The
    // only way to hold the engine; re-entrant on one thread. The engine must
    // outlive it.
    class CSession {
    public:
        explicit CSession(CProtocol& engine);
        ~CSession();
        CSession(const CSession&) = delete;
        CSession& operator=(const CSession&) = delete;

        // Reads of several rows that belong together (by row, or as one block).
        [[nodiscard]] uint8_t ReadRow(int nRow, uint16_t wDevAddr);
        [[nodiscard]] uint8_t ReadBlock(const void* pFirst, uint16_t wDevAddr, int nRows);

    private:
        CProtocol& m_engine;
    };

    void SetParameters(CBaseParameters* pParams);
    CBaseParameters* GetParameters() const;
    // The time a written counter needs before it takes the next request.
    void SetWriteDelay(unsigned nMs);
    // The round-trip allowance a network port's reply window gets on top of
    // the line's own (default kDefaultNetWaitMs); a serial port gets none. The
    // gap that ends an RTU reply grows by it too, as the network may split a
    // frame into pieces.
    void SetNetWait(unsigned nMs);
    unsigned GetNetWait() const;
    void SetAddressLength(bool b11Bit);
    bool GetAddressLength() const;

    static std::string GetErrorText(uint8_t byCode) { return ::GetErrorText(byCode); }

    // Each exchange on the line is shown to the observer (TrafficObserver.h);
    // null: none, and nothing extra is done. Takes the lock, so once it
    // returns no call to the previous observer is in progress.
    void SetTrafficObserver(ITrafficObserver* pObserver);

    // Time limits in milliseconds for a baud rate, counting 11-bit characters
    // (11000 / baud ms each); integer arithmetic, a baud of 0 counts as 1.
    // Gap that ends a Modbus RTU reply: 4 x (3.5 characters + 1 ms), 4 ms above 19200 bit/s.
    static uint32_t GetRtuIntervalTimeout(uint32_t dwBaud);
    // Reply window for a reply of nChars characters: their time + 101.
    static uint32_t GetReplyReadTotalTimeout(size_t nChars, uint32_t dwBaud);
    // Replaces the 101 ms of the reply window by nMs from the next exchange
    // on (0: back to 101). For callers that know how soon the counter
    // answers, such as a search that probes thousands of silent settings.
    void SetReplyAllowance(unsigned nMs);
    // Characters received during the last exchange's reply window, noise and
    // garbled characters included: a reply that failed its checks was still
    // an answer from someone at this baud rate.
    size_t GetLastHeardCount() const;
    // Limit of a write of nChars characters: their time + 71.
    static uint32_t GetWriteTotalTimeout(size_t nChars, uint32_t dwBaud);
    // Time nChars characters take on the wire, in microseconds.
    static std::chrono::microseconds GetWireTime(size_t nChars, uint32_t dwBaud);
    // The longest the last transaction call could have taken under its own
    // limits: quiet waits, each exchange's deadline and the write delay; for
    // callers that check the engine against its bound.
    std::chrono::microseconds GetLastCallLimit() const;

    // Size of each of the engine's frame buffers; a longer reply fails with RC_LENGTH.
    static constexpr size_t kBufferSize = 256;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};
