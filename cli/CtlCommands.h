#pragma once
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "cli/CliOptions.h"
#include "cli/TerminalUi.h"
#include "cli/TrafficTrace.h"
#include "device/DeviceOps.h"
#include "document/CfgDoc.h"

// The commands of rn52ctl. Each runs the device operations of the main view
// (CDeviceOps) on a terminal screen (CTerminalUi) and the document's file code
// (CCfgDoc), on the thread that calls Run. Results go to pOut, messages to the
// screen's standard error.
class CCtlCommands {
public:
    CCtlCommands(const tagCLI_OPTIONS& opts, CTerminalUi& ui, FILE* pOut);
    ~CCtlCommands(); // joins every worker before the documents go
    CCtlCommands(const CCtlCommands&) = delete;
    CCtlCommands& operator=(const CCtlCommands&) = delete;

    // Runs the command; returns the exit status.
    int Run();

private:
    int Ports();
    int Info();
    int Read();
    int Ops();
    int Write();
    int Poll();
    int Reset();
    int Factory();
    int Password();
    int Search();
    int Backup();
    int Restore();
    int Diff();
    int Show();
    int Detect();
    int Watch();      // CtlWatch.cpp
    int WatchLines(); // CtlWatchLines.cpp: watch --config
    int Scan();       // CtlScan.cpp
    int Commission(); // CtlCommission.cpp

    // Waits for the notes of a worker: fnNote takes each of the kinds in
    // worker and returns true on the worker's end notice; other notes go to
    // the operations. False when the wait was interrupted (Ctrl+C) before the end.
    bool TakeWorkerNotes(std::initializer_list<ENotify> worker,
                         const std::function<bool(const CTerminalUi::tagNOTE&)>& fnNote);
    // Sets the port up from the options and identifies the counter. False (with
    // the message on standard error) when it does not answer.
    bool Connect();
    // Loads a configuration file into doc as the document's open command does;
    // an empty file is refused here (it cannot be a saved configuration).
    bool LoadFile(CCfgDoc& doc, const std::string& strPath);
    // Writes the document's configuration file to exactly strPath; a read-only
    // file is refused. False with the message on standard error.
    bool SaveFile(CCfgDoc& doc, const std::string& strPath);
    // Checks every setting of a loaded configuration by the pages' rules.
    bool CheckFileValues(const CParametersRN52& params, const std::string& strPath);
    // Tells where the counter talks now when a write moved the PC's port settings.
    void ReportMovedLink(const PortSettings& before);
    void Out(const std::string& strText);
    // Flushes standard output; false (said once) when it failed, now or before.
    bool FlushOut();
    int Finish(int nStatus);

    const tagCLI_OPTIONS& m_opts;
    CTerminalUi& m_ui;
    FILE* m_pOut;
    CCfgDoc m_doc; // the configuration the device operations work on
    std::unique_ptr<CDeviceOps> m_pOps;
    std::unique_ptr<CTrafficTrace> m_pTrace; // --trace; goes before the engine
    bool m_bOutFailed = false;               // the failure of standard output was said
};

// "не удалось записать стандартный вывод: REASON" (no reason for 0).
std::string StdoutError(int nErrno);

// "virs, адрес 16 (8 бит), 9600 8N1" - the port settings in words.
std::string DescribePortSettings(const PortSettings& ps);
