/*
 * Opens a port on a thread of its own: the factory makes it, pending input is discarded, the line
 * settings are set, and the port is wrapped in CSetUpPort, which remembers that outcome. The
 * thread holds its own copy of the shared state and posts the port or the reason there under the
 * mutex, then signals. The starter polls IsDone or WaitFor and then calls TakePort.
 */
#include "device/PortConnector.h"

#include <condition_variable>
#include <mutex>

namespace {

// The port as the connector left it: the engine sets the line settings again
// when it takes a port, and with an RFC 2217 server that waits for the
// server's confirmations; the ones already confirmed are not asked again.
class CSetUpPort : public IPort {
public:
    CSetUpPort(std::unique_ptr<IPort> pPort, const tagLINE_SETTINGS& line, bool bResult)
        : m_pPort(std::move(pPort)), m_line(line), m_bResult(bResult) {}
    // The same settings again return the remembered result, a failure included, without touching
    // the port; other settings are set and remembered anew.
    bool SetLineSettings(const tagLINE_SETTINGS& s) override {
        if (s == m_line)
            return m_bResult;
        m_line = s;
        m_bResult = m_pPort->SetLineSettings(s);
        return m_bResult;
    }
    bool Discard(size_t& nDropped) override { return m_pPort->Discard(nDropped); }
    bool Write(const uint8_t* pData, size_t nCount, size_t& nWritten,
               PortTime tpDeadline) override {
        return m_pPort->Write(pData, nCount, nWritten, tpDeadline);
    }
    bool Read(uint8_t* pData, size_t nCount, size_t& nRead, const tagREAD_LIMITS& limits) override {
        return m_pPort->Read(pData, nCount, nRead, limits);
    }
    PortTime Now() const override { return m_pPort->Now(); }
    std::string GetLastErrorText() const override { return m_pPort->GetLastErrorText(); }
    EPortKind GetKind() const override { return m_pPort->GetKind(); }

private:
    std::unique_ptr<IPort> m_pPort;
    tagLINE_SETTINGS m_line;
    bool m_bResult;
};

} // namespace

struct CPortConnector::tagSTATE {
    std::mutex mutex;
    std::condition_variable cond;
    bool bDone = false;
    std::unique_ptr<IPort> pPort;
    std::string strReason;
};

CPortConnector::CPortConnector(PortFactory factory, std::string strName,
                               const tagLINE_SETTINGS& line)
    : m_pState(std::make_shared<tagSTATE>()) {
    m_thread = std::thread(
        [pState = m_pState, factory = std::move(factory), strName = std::move(strName), line] {
            std::string strReason;
            std::unique_ptr<IPort> pPort = factory ? factory(strName, strReason) : nullptr;
            if (pPort) {
                size_t nDropped = 0;
                // If Discard fails, the settings are not set, and the port is still handed on with
                // false remembered.
                const bool bSet = pPort->Discard(nDropped) && pPort->SetLineSettings(line);
                pPort = std::make_unique<CSetUpPort>(std::move(pPort), line, bSet);
            } else if (strReason.empty()) {
                strReason = "unknown reason";
            }
            std::lock_guard lock(pState->mutex);
            pState->pPort = std::move(pPort);
            pState->strReason = std::move(strReason);
            pState->bDone = true;
            pState->cond.notify_all();
        });
}

CPortConnector::~CPortConnector() {
    // Done means the thread has posted its result and only has to exit, so the join is short; a
    // detached thread keeps the state alive through its own shared pointer.
    if (IsDone())
        m_thread.join();
    else
        m_thread.detach();
}

bool CPortConnector::IsDone() const {
    std::lock_guard lock(m_pState->mutex);
    return m_pState->bDone;
}

bool CPortConnector::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_pState->mutex);
    // The predicate makes spurious wake-ups harmless.
    return m_pState->cond.wait_for(lock, timeout, [this] { return m_pState->bDone; });
}

std::unique_ptr<IPort> CPortConnector::TakePort(std::string& strReason) {
    std::lock_guard lock(m_pState->mutex);
    strReason = m_pState->strReason;
    // Moves the port out, so a second call gives null; before the thread is done, both the port
    // and the reason are still empty.
    return std::move(m_pState->pPort);
}
