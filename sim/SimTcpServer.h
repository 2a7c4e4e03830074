#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "link/NetSocket.h"
#include "link/WakePipe.h"
#include "sim/SimLine.h"

// How the simulated counter meets a TCP client.
enum class ESimNetMode {
    Stream,    // the line's characters as they are, in any of the three protocols
    ModbusTcp, // Modbus TCP frames (MBAP header, unit id = device address)
};

// "tcp:HOST:PORT", "mbtcp:HOST:PORT", or without HOST ("tcp:PORT") on
// 127.0.0.1; PORT 0 takes any free port. False for any other form.
bool ParseSimListen(const std::string& strText, ESimNetMode& eMode, std::string& strHost,
                    uint16_t& wPort);

// Serves a simulated counter (or several on one line, each heard with its own
// line settings) on a TCP port, on a thread of its own, one client
// at a time: a new connection replaces the old one, as a device server does
// after its client was lost. The counter is heard with its own line settings
// (the server in front of it owns the line). Wire-timing and the faults work
// as on the pty; on Modbus TCP junk before a reply is dropped and a reply with
// a bad check is not sent, as a gateway does, and a cut reply is a header for
// the whole frame followed by its first half. The Close fault hangs up instead
// of answering. Open, Close, DropClient and the getters may be called from any
// thread.
class CSimTcpServer {
public:
    CSimTcpServer(std::shared_ptr<CSimCounter> pCounter, ESimNetMode eMode);
    CSimTcpServer(SimCounterList counters, ESimNetMode eMode);
    ~CSimTcpServer(); // Close
    CSimTcpServer(const CSimTcpServer&) = delete;
    CSimTcpServer& operator=(const CSimTcpServer&) = delete;

    // Listens on HOST:PORT (numeric IPv4 or IPv6, or a name) and starts serving.
    bool Open(const std::string& strHost, uint16_t wPort, std::string& strError);
    // Stops serving and closes the listening socket and the client's connection.
    void Close();
    // Hangs up on the client now (a gateway that reboots); keeps listening.
    void DropClient();

    // Fixes the line settings of the server's serial side, as a device server
    // set up once: no client can change them, and a counter with other ones
    // does not hear the requests. Until then every counter is heard with its own.
    void SetServerLine(const tagLINE_SETTINGS& line);

    uint16_t GetPort() const; // the port listened on (the one chosen for 0)
    // The port name a client uses: "tcp://127.0.0.1:PORT" or "mbtcp://...".
    std::string GetPortName() const;

private:
    void Serve(NetSocket fdListen, NetSocket fdWake);

    SimCounterList m_counters; // never empty
    ESimNetMode m_eMode;
    std::mutex m_openMutex;
    mutable std::mutex m_mutex;
    std::thread m_thread;
    NetSocket m_fdListen = kNoSocket;
    CWakePipe m_wake;
    std::string m_strHost;
    uint16_t m_wPort = 0;
    std::optional<tagLINE_SETTINGS> m_serverLine;
};
