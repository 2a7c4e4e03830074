#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/DeviceOps.h"
#include "device/WatchLoop.h"

// One line of the collector: its port, the operations on it and the loop over
// its counters, on a thread of its own.
class CWatchLine {
public:
    // factory: empty, the engine opens the port itself.
    CWatchLine(const tagDEVICE_UI& ui, std::string strName, const PortSettings& ps,
               std::vector<tagWATCH_COUNTER> counters, PortFactory factory = {});
    ~CWatchLine(); // stops the loop before the operations go
    CWatchLine(const CWatchLine&) = delete;
    CWatchLine& operator=(const CWatchLine&) = delete;

    CWatchLoop& Loop() { return *m_pLoop; }
    const std::string& GetName() const { return m_strName; }
    const std::string& GetPort() const { return m_strPort; }

private:
    std::string m_strName;
    std::string m_strPort;
    CParametersRN52 m_params; // the operations' document
    int m_nModel = 0;
    CDeviceOps m_ops;
    std::unique_ptr<CWatchLoop> m_pLoop;
};

// An output that several lines' loops write to: one record at a time; once it
// failed, it fails for every loop (each then drops it).
class CSharedWatchSink : public IWatchSink {
public:
    explicit CSharedWatchSink(IWatchSink& sink) : m_sink(sink) {}
    bool Put(const tagWATCH_RECORD& rec) override;
    std::string GetError() const override;

private:
    IWatchSink& m_sink;
    mutable std::mutex m_mutex;
    bool m_bFailed = false;
};
