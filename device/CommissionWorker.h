#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "device/Commission.h"
#include "device/DeviceInterfaces.h"

class CDeviceOps;

// One commission after another on a worker thread, for the window's dialog
// and for rn52ctl. While a run lasts the line is the run's: Start stops the
// view's workers and closes its port; the view sets its port up again when the
// caller says so (ApplyPortSettings), e.g. at GetLastSettings.
class CCommissionWorker {
public:
    // factory: where the run opens its ports (the view's own factory).
    CCommissionWorker(CDeviceOps& view, PortFactory factory)
        : m_view(view), m_factory(std::move(factory)) {}
    ~CCommissionWorker(); // cancels and joins
    CCommissionWorker(const CCommissionWorker&) = delete;
    CCommissionWorker& operator=(const CCommissionWorker&) = delete;

    // Starts one run with a copy of the file's values; it posts
    // ENotify::CommissionStep before each step and ENotify::CommissionDone at
    // its end, also when cancelled. False while a run is going.
    bool Start(const CParametersRN52& file, const tagCOMMISSION_OPTIONS& o, INotifySink& sink);
    // The run ends before its next step (a step is never cut half way).
    void Cancel() { m_bStop = true; }
    bool IsRunning() const { return m_thread.joinable(); }
    // ENotify::CommissionDone: joins the worker and gives its record.
    tagCOMMISSION_RECORD OnDone();
    // Thread-safe: the step the run is at.
    ECommissionStep GetStep() const { return m_eStep.load(); }
    // Where the last run left the port (where its counter was heard last).
    PortSettings GetLastSettings() const { return m_last; }

    // Runs on the worker with each run's engine once it is made, and with
    // null before the engine goes (e.g. to watch its traffic).
    std::function<void(CProtocol*)> fnEngine;

private:
    void Worker(tagCOMMISSION_OPTIONS o, INotifySink* pSink);

    CDeviceOps& m_view;
    PortFactory m_factory;
    CParametersRN52 m_file;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<ECommissionStep> m_eStep{ECommissionStep::Check};
    tagCOMMISSION_RECORD m_record; // written by the worker before its last notice
    PortSettings m_last;
};
