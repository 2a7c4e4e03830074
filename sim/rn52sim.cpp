// rn52sim: simulated РН52 counters on a pseudo-terminal.
#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <pthread.h>
#endif
#include <cstdio>
#include <memory>
#include <string>

#include "sim/SimCounter.h"
#include "sim/SimOptions.h"
#ifndef _WIN32
#include "sim/SimPtyServer.h"
#endif
#include "sim/SimTcpServer.h"
#include <vector>

#ifdef _WIN32
namespace {
// Set by Ctrl+C, Ctrl+Break or closing the console: the end, as SIGINT on Linux.
const HANDLE g_hEnd = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);

BOOL WINAPI OnConsoleControl(DWORD) {
    ::SetEvent(g_hEnd);
    return TRUE;
}
} // namespace
#endif

int main(int argc, char** argv) {
    tagSIM_OPTIONS opts;
    std::string strError;
    SimCounterList counters;
    if (!ParseSimOptions(argc, argv, opts, strError) ||
        (!opts.bHelp && !MakeSimCounters(opts, counters, strError))) {
        std::fprintf(stderr, "rn52sim: %s\nСправка: rn52sim --help\n", strError.c_str());
        return 2;
    }
    if (opts.bHelp) {
        std::fputs(SimUsageText(), stdout);
        return 0;
    }

#ifdef _WIN32
    // Windows has no pseudo-terminals: the TCP listeners only.
    if (opts.listen.empty()) {
        std::fprintf(stderr, "rn52sim: на Windows нужен --listen\nСправка: rn52sim --help\n");
        return 2;
    }
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    // The signals are taken by sigwait below, never by a handler in some thread.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP); // a closed terminal ends it cleanly too
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    CSimPtyServer server(counters);
#endif
    std::vector<std::unique_ptr<CSimTcpServer>> net;
    for (const std::string& strListen : opts.listen) {
        ESimNetMode eMode;
        std::string strHost;
        uint16_t wPort = 0;
        (void)ParseSimListen(strListen, eMode, strHost, wPort); // checked with the options
        net.push_back(std::make_unique<CSimTcpServer>(counters, eMode));
        if (!net.back()->Open(strHost, wPort, strError)) {
            std::fprintf(stderr, "rn52sim: %s\n", strError.c_str());
            return 1;
        }
        std::printf("port: %s\n", net.back()->GetPortName().c_str());
    }
#ifndef _WIN32
    if (net.empty()) {
        if (!server.Open(opts.strLink, strError)) {
            std::fprintf(stderr, "rn52sim: %s\n", strError.c_str());
            return 1;
        }
        std::printf("port: %s\n", server.GetSlavePath().c_str());
    }
#endif
    std::fflush(stdout);

#ifdef _WIN32
    ::WaitForSingleObject(g_hEnd, INFINITE);
#else
    int nSignal = 0;
    sigwait(&signals, &nSignal);
    server.Close();
#endif
    for (auto& p : net)
        p->Close();
    return 0;
}
