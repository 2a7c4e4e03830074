#pragma once
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "device/DeviceInterfaces.h"
#include "device/DeviceOps.h"
#include "device/LineScan.h"

// The line scan on a worker thread, for the window's dialog and for rn52ctl.
// It borrows the view's engine as it is set up (port, line settings,
// protocol, address length): Start stops the view's workers, and until the
// worker is joined nobody else talks on the line. The port settings record is
// never touched; Connect moves it to a listed counter's address.
class CLineScanWorker {
public:
    explicit CLineScanWorker(CDeviceOps& ops) : m_ops(ops) {}
    ~CLineScanWorker(); // cancels and joins
    CLineScanWorker(const CLineScanWorker&) = delete;
    CLineScanWorker& operator=(const CLineScanWorker&) = delete;

    // The options for the port settings now, over wFrom..wTo.
    tagLINE_SCAN_OPTIONS MakeOptions(uint16_t wFrom, uint16_t wTo) const;
    // Stops the view's workers and starts the scan, which posts
    // ENotify::LineScanProgress before each address, ENotify::LineScanFound as each
    // device is listed and ENotify::LineScanDone at its end (not after Cancel).
    // False when a scan is already running.
    bool Start(const tagLINE_SCAN_OPTIONS& options, INotifySink& sink);
    // Stops the worker and joins it: returns within one probe. What was
    // listed stays.
    void Cancel();
    bool IsRunning() const { return m_thread.joinable(); }
    // ENotify::LineScanDone: joins the worker (it posted that last) and gives the result.
    ELineScanResult OnDone(intptr_t nParam);
    ELineScanResult GetResult() const { return m_eResult; }

    // Thread-safe: what is listed so far, and where the scan stands.
    std::vector<tagLINE_COUNTER> GetCounters() const;
    tagSEARCH_STEP GetStep() const;
    size_t GetAddressCount() const { return m_nAddresses; }

    // With the scan ended: the port settings move to the counter's address
    // (and address length) and the engine connects to it (ApplyPortSettings).
    // The connected flag; false for a conflict, another device or while the scan runs.
    bool Connect(const tagLINE_COUNTER& c);

private:
    void Worker(tagLINE_SCAN_OPTIONS options, INotifySink* pSink);

    CDeviceOps& m_ops;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    mutable std::mutex m_mutex; // guards m_step and m_counters
    tagSEARCH_STEP m_step;
    std::vector<tagLINE_COUNTER> m_counters;
    size_t m_nAddresses = 0;
    ELineScanResult m_eResult = ELineScanResult::Stopped;
    std::atomic<ELineScanResult> m_eWorkerResult{ELineScanResult::Stopped};
};
