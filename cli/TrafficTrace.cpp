/*
 * Runs a writer thread that, about every 200 ms or whenever the queue wakes it, takes the
 * exchanges the engine has queued, decodes them into monitor lines and writes them tab-separated
 * to the stream in one flushed write, first reporting how many exchanges the queue dropped. Stop
 * detaches the observer before it sets the stop flag, so the writer's final pass sees every
 * exchange.
 */
#include "cli/TrafficTrace.h"

#include <string>
#include <vector>

CTrafficTrace::CTrafficTrace(CProtocol& engine, FILE* pOut) : m_engine(engine), m_pOut(pOut) {
    m_writer = std::thread([this] { Run(); });
    m_engine.SetTrafficObserver(&m_queue);
}

CTrafficTrace::~CTrafficTrace() {
    Stop();
}

void CTrafficTrace::Stop() {
    if (!m_writer.joinable())
        return;
    // Once detached no exchange can be added, so the writer's last look is complete.
    m_engine.SetTrafficObserver(nullptr);
    m_bStop = true;
    m_queue.Wake();
    m_writer.join();
}

void CTrafficTrace::WriteTaken() {
    std::vector<tagTRAFFIC_EXCHANGE> taken;
    const size_t nDropped = m_queue.Take(taken);
    std::string strOut;
    if (nDropped > 0)
        strOut += "rn52ctl: пропущено обменов: " + std::to_string(nDropped) + "\n";
    std::vector<tagTRAFFIC_LINE> lines;
    for (const tagTRAFFIC_EXCHANGE& x : taken)
        m_decoder.Decode(x, lines);
    for (const tagTRAFFIC_LINE& line : lines)
        strOut += TrafficLineToTabbed(line) + "\n";
    if (!strOut.empty()) {
        std::fwrite(strOut.data(), 1, strOut.size(), m_pOut);
        std::fflush(m_pOut);
    }
}

void CTrafficTrace::Run() {
    for (;;) {
        // The flag is read before the wait, so once Stop sets it the loop still makes one more
        // take, which collects whatever arrived after the previous pass.
        const bool bLast = m_bStop;
        m_queue.Wait(std::chrono::milliseconds(200));
        WriteTaken();
        if (bLast)
            return;
    }
}
