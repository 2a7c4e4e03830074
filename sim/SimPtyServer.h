#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "link/WakePipe.h"
#include "sim/SimLine.h"

// Serves simulated counters on a pseudo-terminal, on a thread of its own: one,
// or several sharing the line (SimLineReply says what answers then).
// Clients open the slave side (GetSlavePath, or the symlink) like a serial
// port. The server frames requests as the counter's receiver does, compares
// the baud rate and stop bits the client set on the slave (a pty refuses
// parity and 7 data bits, so those are not compared) and writes each reply at
// the time the counter gives. Close and Open again give a new pty under the
// same symlink, as a converter that is unplugged and plugged in again.
// Open, Close and the getters may be called from any thread.
class CSimPtyServer {
public:
    explicit CSimPtyServer(std::shared_ptr<CSimCounter> pCounter);
    // Several counters on the line; the pty starts at the first one's settings.
    explicit CSimPtyServer(SimCounterList counters);
    ~CSimPtyServer(); // Close
    CSimPtyServer(const CSimPtyServer&) = delete;
    CSimPtyServer& operator=(const CSimPtyServer&) = delete;

    // Creates the pty, makes strLink (if not empty) a symlink to its slave
    // (replacing an old symlink; refusing to replace anything else) and starts
    // serving. False with strError when something fails (nothing is left open).
    bool Open(const std::string& strLink, std::string& strError);
    // Opens again under the symlink of the last Open.
    bool Reopen(std::string& strError);
    // Stops serving, closes the pty (clients see a hang-up) and removes the
    // symlink if it still points to this pty. Waits for the thread.
    void Close();

    bool IsOpen() const;
    std::string GetSlavePath() const;
    std::string GetLinkPath() const;
    const std::shared_ptr<CSimCounter>& GetCounter() const { return m_counters.front(); }
    const SimCounterList& GetCounters() const { return m_counters; }

private:
    void Serve(int fdMaster, int fdSlave, int fdWake);
    void CloseLocked(); // m_openMutex held

    SimCounterList m_counters;  // never empty
    std::mutex m_openMutex;     // one Open / Close at a time
    mutable std::mutex m_mutex; // the fields below
    std::thread m_thread;
    int m_fdMaster = -1, m_fdSlave = -1;
    CWakePipe m_wake;
    std::string m_strSlave, m_strLink;
};
