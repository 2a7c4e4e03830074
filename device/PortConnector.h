#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "link/Port.h"

// A port made and set to its line settings on a thread of its own. Connecting
// to a network server, and looking its name up, takes as long as the network
// likes; whoever waits for it can give up at any moment and go on at once.
// The thread keeps only copies and shared state, so an attempt given up may
// end whenever it ends without touching anything of its starter.
class CPortConnector {
public:
    // Starts making strName through the factory (a copy is kept) and setting
    // the line settings on what it gives.
    CPortConnector(PortFactory factory, std::string strName, const tagLINE_SETTINGS& line);
    // Joins a finished thread; an unfinished one is left to end alone and its
    // port, if any ever comes, is closed there.
    ~CPortConnector();
    CPortConnector(const CPortConnector&) = delete;
    CPortConnector& operator=(const CPortConnector&) = delete;

    bool IsDone() const;
    // Waits up to the time-out for the attempt to end; true when it has.
    bool WaitFor(std::chrono::milliseconds timeout);
    // Once done: the port, whose set-up of these same line settings is already
    // done (a second SetLineSettings with them answers at once), or null with
    // the factory's reason.
    std::unique_ptr<IPort> TakePort(std::string& strReason);

private:
    struct tagSTATE;
    std::shared_ptr<tagSTATE> m_pState;
    std::thread m_thread;
};
