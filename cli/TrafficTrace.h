#pragma once
#include <atomic>
#include <cstdio>
#include <thread>

#include "link/Protocol.h"
#include "link/TrafficDecoder.h"
#include "link/TrafficQueue.h"

// rn52ctl --trace: every exchange of the engine as monitor lines (columns
// separated by tabs) on a stream. A thread of its own writes them, so a slow
// terminal or pipe never holds up the engine.
class CTrafficTrace {
public:
    CTrafficTrace(CProtocol& engine, FILE* pOut);
    ~CTrafficTrace(); // Stop
    CTrafficTrace(const CTrafficTrace&) = delete;
    CTrafficTrace& operator=(const CTrafficTrace&) = delete;

    // Detaches from the engine, writes what is left and joins the writer.
    void Stop();

private:
    void Run();
    void WriteTaken();

    CProtocol& m_engine;
    FILE* m_pOut;
    CTrafficQueue m_queue{4096};
    CTrafficDecoder m_decoder;
    std::atomic<bool> m_bStop{false};
    std::thread m_writer;
};
