#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/NetSocket.h"
#include "link/Port.h"
#include "link/TelnetReceiver.h"

#include "model/NetAddress.h"

// A TCP connection to a serial device server, on a non-blocking socket; every
// call waits in poll() no longer than its deadline (see IPort).
//
// tcp:// and mbtcp:// carry the bytes unchanged and take any line settings
// (the server owns them). rfc2217:// speaks Telnet: 0xFF data bytes are
// doubled on the way out and undoubled on the way in, option requests are
// answered, and SetLineSettings sends the baud rate, data size, parity and
// stop size by COM-PORT-OPTION subnegotiation and waits for the server to
// confirm each.
//
// A connection the server closed or reset, or one whose sent data went
// unacknowledged for kNetUserTimeout (a pulled cable), fails every later call:
// to the engine a lost port, which the link monitor opens again.
// Not thread-safe by itself; the protocol engine calls it under its lock.
class CNetPort : public IPort {
public:
    // Resolves the host (NameLookup.h) and connects, both within
    // connectTimeout; null and the reason on failure.
    static std::unique_ptr<CNetPort> Open(const tagNET_ADDRESS& addr,
                                          std::chrono::milliseconds connectTimeout,
                                          std::string& strReason);
    ~CNetPort() override;
    CNetPort(const CNetPort&) = delete;
    CNetPort& operator=(const CNetPort&) = delete;

    // rfc2217: false when the server refuses, does not confirm in time, or
    // confirms another value than asked (the error text names the setting,
    // the value asked and the server's).
    [[nodiscard]] bool SetLineSettings(const tagLINE_SETTINGS& s) override;
    [[nodiscard]] bool Discard(size_t& nDropped) override;
    // Returns once the bytes are in the socket's buffer.
    [[nodiscard]] bool Write(const uint8_t* pData, size_t nCount, size_t& nWritten,
                             PortTime tpDeadline) override;
    [[nodiscard]] bool Read(uint8_t* pData, size_t nCount, size_t& nRead,
                            const tagREAD_LIMITS& limits) override;
    std::string GetLastErrorText() const override { return m_strError; }
    EPortKind GetKind() const override { return m_eKind; }

    // How long SetLineSettings waits for the server's confirmations.
    static constexpr std::chrono::milliseconds kConfirmTimeout{2000};
    // Sent data unacknowledged this long ends the connection.
    static constexpr std::chrono::milliseconds kNetUserTimeout{5000};

private:
    CNetPort(NetSocket fd, EPortKind eKind);
    bool Fail(int nErr);
    // Takes what the socket holds now, or waits for it until tpUntil; false
    // when the connection is gone.
    bool Receive(PortTime tpUntil);
    void Decode(const uint8_t* p, size_t n);
    bool SendRaw(const uint8_t* p, size_t n, PortTime tpDeadline);

    NetSocket m_fd;
    EPortKind m_eKind;
    std::string m_strError;
    std::vector<uint8_t> m_rx; // received data bytes not read yet
    size_t m_nRxPos = 0;
    CTelnetReceiver m_telnet; // rfc2217 only
};

// The port factory used by the engine unless another is set: "None" is no
// port, a network name a CNetPort (connecting within kNetConnectTimeout), any
// other name a device path.
inline constexpr std::chrono::milliseconds kNetConnectTimeout{3000};
