// rn52sim: simulated РН52 counters on a pseudo-terminal.
#include <csignal>
#include <cstdio>
#include <memory>
#include <pthread.h>
#include <string>

#include "sim/SimCounter.h"
#include "sim/SimOptions.h"
#include "sim/SimPtyServer.h"
#include "sim/SimTcpServer.h"
#include <vector>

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

    // The signals are taken by sigwait below, never by a handler in some thread.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP); // a closed terminal ends it cleanly too
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    CSimPtyServer server(counters);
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
    if (net.empty()) {
        if (!server.Open(opts.strLink, strError)) {
            std::fprintf(stderr, "rn52sim: %s\n", strError.c_str());
            return 1;
        }
        std::printf("port: %s\n", server.GetSlavePath().c_str());
    }
    std::fflush(stdout);

    int nSignal = 0;
    sigwait(&signals, &nSignal);
    server.Close();
    for (auto& p : net)
        p->Close();
    return 0;
}
