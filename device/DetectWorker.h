#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "device/DeviceInterfaces.h"
#include "device/DeviceOps.h"
#include "device/SettingsSearch.h"

// The settings search on a worker thread, for the window's dialog and for
// rn52ctl. It borrows the view's engine: Start stops the view's workers, and
// until the worker is joined nobody else talks on the line. The port settings
// record is never touched unless Apply is called, so a search that found
// nothing or was cancelled leaves the settings as they were.
class CDetectWorker {
public:
    explicit CDetectWorker(CDeviceOps& ops) : m_ops(ops) {}
    ~CDetectWorker(); // cancels and joins
    CDetectWorker(const CDetectWorker&) = delete;
    CDetectWorker& operator=(const CDetectWorker&) = delete;

    // Stops the view's workers, builds the plan and starts the worker, which
    // posts ENotify::DetectProgress before each probe and ENotify::DetectDone at its
    // end (not after Cancel). False when a search is already running.
    bool Start(const tagSEARCH_OPTIONS& options, INotifySink& sink);
    // Stops the worker before its next probe and joins it: returns within one probe.
    void Cancel();
    bool IsRunning() const { return m_thread.joinable(); }
    // ENotify::DetectDone: joins the worker (it posted that last) and gives the result.
    ESearchResult OnDone(intptr_t nParam);
    ESearchResult GetResult() const { return m_eResult; }
    const tagSEARCH_FOUND& GetFound() const { return m_found; }
    // Where the worker stands now (thread-safe).
    tagSEARCH_STEP GetStep() const;
    size_t GetPlanSize() const { return m_nPlan; }
    // The port's server owns the line settings: the search tries protocols and
    // addresses only, and reads the counter's own line settings once found.
    bool IsServerLine() const { return m_bServerLine; }
    static constexpr const char* kServerLineText =
        "Настройки линии задает сервер: перебираются только протоколы и адреса.";

    // After a found search: the found settings become the port settings (port
    // name kept), the port is set up and the counter probed. The connected flag.
    bool Apply();
    // Otherwise: the engine goes back to the unchanged port settings.
    void Restore();

    // "ModBus RTU, 9600 8N1, адрес 16 (8 бит)"; without the line over a server's line.
    static std::string DescribeProbe(const tagSEARCH_PROBE& p);
    // "2 мин 05 с" - the time left, rounded up to whole seconds.
    static std::string FormatTimeLeft(std::chrono::microseconds left);

private:
    void Worker(std::vector<tagSEARCH_PROBE> plan, std::string strPort, INotifySink* pSink);

    CDeviceOps& m_ops;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    mutable std::mutex m_mutex; // guards m_step
    tagSEARCH_STEP m_step;
    size_t m_nPlan = 0;
    bool m_bServerLine = false;
    ESearchResult m_eResult = ESearchResult::NotFound;
    tagSEARCH_FOUND m_found;
    // Written by the worker, read once it is joined.
    tagSEARCH_FOUND m_workerFound;
    ESearchResult m_eWorkerResult = ESearchResult::Stopped;
};
