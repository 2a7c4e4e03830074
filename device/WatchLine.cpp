/*
 * Builds one collector line by giving its operations a document, an optional port factory and the
 * port settings before creating the loop over its counters, and serializes writes from several
 * loops into one output, latching its first failure.
 */
#include "device/WatchLine.h"

CWatchLine::CWatchLine(const tagDEVICE_UI& ui, std::string strName, const PortSettings& ps,
                       std::vector<tagWATCH_COUNTER> counters, PortFactory factory)
    : m_strName(std::move(strName)), m_strPort(ps.strPort), m_ops(ui) {
    m_ops.SetDocument(m_params, m_nModel);
    if (factory)
        m_ops.SetPortFactory(std::move(factory));
    m_ops.SetPortSettings(ps);
    m_pLoop = std::make_unique<CWatchLoop>(m_ops, std::move(counters), m_strName);
}

CWatchLine::~CWatchLine() {
    m_pLoop.reset();
}

bool CSharedWatchSink::Put(const tagWATCH_RECORD& rec) {
    std::lock_guard lock(m_mutex);
    if (m_bFailed)
        return false;
    // The first failed Put is remembered, so later calls return false without reaching the
    // underlying sink.
    m_bFailed = !m_sink.Put(rec);
    return !m_bFailed;
}

std::string CSharedWatchSink::GetError() const {
    std::lock_guard lock(m_mutex);
    return m_sink.GetError();
}
