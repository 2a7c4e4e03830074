// bench_search: how long the search across line settings takes, at wire timing.
//
//   bench_search [--quick]
//
// Against the simulated counter on the virtual line in wire-timing mode
// (replies paced at the line's character time plus "rS.dL", here at its
// largest, 45 ms), it prints:
//  - the plan: how long it takes to build, probes in all, probes per rate and address, and the sum
//  of the
//    probes' limits (what the whole 8-bit plan costs when nothing answers);
//  - the worst line setting for a counter at the factory address 16: its place
//    in the plan and the measured time of the search that finds it;
//  - the worst case for any 8-bit address with everything unknown: the
//    measured time of silent probes in each protocol and rate, summed over
//    the plan (running the whole plan would take as long as the figure);
//  - the device search's 8-bit phase at 9600 bit/s (Вирс, the default
//    protocol, and Modbus RTU), measured over all 255 addresses (--quick: 51,
//    scaled by 5).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "device/SettingsSearch.h"
#include "sim/SimCounter.h"
#include "sim/SimVirtualLine.h"

namespace {
using Clock = std::chrono::steady_clock;
using Sec = std::chrono::duration<double>;

struct tagRIG {
    std::shared_ptr<CSimCounter> pSim = std::make_shared<CSimCounter>();
    std::shared_ptr<CSimVirtualLine> pLine;
    CProtocol proto;
    CParametersRN52 params;
    tagRIG() {
        pSim->SetPulseRate(0);
        pSim->SetWireTiming(true);
        pSim->SetParameter("rS.dL", 45);
        pLine = CSimVirtualLine::Create(pSim);
        proto.SetPortFactory(MakeVirtualPortFactory(pLine));
        proto.SetParameters(&params);
    }
    void Place(uint16_t wBaud, unsigned nFmt, uint16_t wAddr) {
        const auto& f = kLineFormats[nFmt];
        pSim->SetParameter("bPS", wBaud);
        pSim->SetParameter("Len", f.wDataBits);
        pSim->SetParameter("PrtY", f.wParity);
        pSim->SetParameter("Sbit", f.wStopBits);
        pSim->SetParameter("Addr", wAddr);
    }
};

double Seconds(std::chrono::microseconds us) {
    return Sec(us).count();
}

} // namespace

int main(int argc, char** argv) {
    const bool bQuick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const tagSEARCH_OPTIONS all;
    auto tPlan = Clock::now();
    const std::vector<tagSEARCH_PROBE> plan = BuildSearchPlan(all);
    const double dPlan = Sec(Clock::now() - tPlan).count();
    tPlan = Clock::now();
    const size_t n11 = BuildSearchPlan({{kProtocolVirs}, {}, 1, 2047}).size();
    std::printf("building the plan: %.2f s (8-bit), %.2f s (Вирс, addresses 1-2047: %zu probes)\n",
                dPlan, Sec(Clock::now() - tPlan).count(), n11);
    std::map<std::pair<int, uint16_t>, size_t> perClass; // (protocol, baud) -> probes
    std::chrono::microseconds bound{0};
    for (const auto& p : plan) {
        ++perClass[{p.nProtocol, p.wBaudIndex}];
        bound += ProbeLimit(p);
    }
    std::printf("plan, every protocol, rate and 8-bit address: %zu probes (%.1f per rate and "
                "address), limits summed %.0f s (%.1f min)\n",
                plan.size(), static_cast<double>(plan.size()) / (9.0 * 255.0), Seconds(bound),
                Seconds(bound) / 60);
    // What no plan of these probes can go below: each holds the line for its
    // request, the longest answer delay and the reply.
    std::chrono::microseconds floor{0};
    for (const auto& p : plan)
        floor += ProbeLimit(p, 45);
    std::printf("  of which request, 45 ms and reply: %.0f s (%.1f min); 45 ms alone: %.0f s\n",
                Seconds(floor), Seconds(floor) / 60, static_cast<double>(plan.size()) * 0.045);

    // The factory address: the counter format and rate found last.
    size_t nWorst = 0;
    uint16_t wWorstBaud = 2;
    unsigned nWorstFmt = 0;
    for (uint16_t b = 0; b < 9; ++b)
        for (unsigned f = 0; f < 12; ++f)
            for (size_t i = 0; i < plan.size(); ++i) {
                const auto& p = plan[i];
                if (p.wBaudIndex == b && p.wAddress == 16 && (ProbeCoverage(p) >> f & 1)) {
                    if (i >= nWorst) {
                        nWorst = i;
                        wWorstBaud = b;
                        nWorstFmt = f;
                    }
                    break;
                }
            }
    std::chrono::microseconds before{0};
    for (size_t i = 0; i <= nWorst; ++i)
        before += ProbeLimit(plan[i]);
    {
        tagRIG rig;
        rig.Place(wWorstBaud, nWorstFmt, 16);
        CSettingsSearch search(rig.proto, kSimVirtualPortName);
        tagSEARCH_FOUND found;
        const auto t0 = Clock::now();
        const ESearchResult r = search.Run(plan, {}, found);
        const double dTook = Sec(Clock::now() - t0).count();
        std::printf("factory address 16, worst setting %u %s: probe %zu of the plan, bound %.1f s, "
                    "measured %.1f s (%s)\n",
                    BaudFromIndex(wWorstBaud), kLineFormats[nWorstFmt].szName, nWorst + 1,
                    Seconds(before), dTook, r == ESearchResult::Found ? "found" : "NOT FOUND");
    }

    // Silent probes, measured per protocol and rate, then summed over the plan.
    {
        tagRIG rig;
        rig.Place(2, 0, 250); // answers nowhere the probes go
        double dTotal = 0;
        std::printf("silent probe, measured (limit):\n");
        for (const auto& [key, nCount] : perClass) {
            const auto [nProtocol, wBaud] = key;
            std::vector<tagSEARCH_PROBE> probes;
            for (uint16_t a = 1; a <= 10; ++a)
                probes.push_back({nProtocol, wBaud, 1, 0, 0, a, false, 2});
            CSettingsSearch search(rig.proto, kSimVirtualPortName);
            tagSEARCH_FOUND found;
            const auto t0 = Clock::now();
            (void)search.Run(probes, {}, found);
            const double dEach = Sec(Clock::now() - t0).count() / 10;
            dTotal += dEach * static_cast<double>(nCount);
            std::printf("  %-12s %6u: %6.1f ms (%6.1f ms) x %zu\n", ProtocolName(nProtocol),
                        BaudFromIndex(wBaud), dEach * 1000, Seconds(ProbeLimit(probes[0])) * 1000,
                        nCount);
        }
        std::printf("worst case for any 8-bit address, everything unknown: %.0f s (%.1f min)\n",
                    dTotal, dTotal / 60);
    }

    // The device search's 8-bit phase: one read of "dev" per address, the engine's own window.
    for (int nProtocol : {kProtocolVirs, kProtocolRtu}) {
        tagRIG rig;
        rig.Place(4, 0, 16); // at 19200: silent at 9600
        (void)rig.proto.SetupPort(kSimVirtualPortName, nProtocol, {9600});
        const int nLast = bQuick ? 51 : 255;
        const auto t0 = Clock::now();
        for (int a = 1; a <= nLast; ++a)
            (void)rig.proto.ReadByValue(&rig.params.v.dev, static_cast<uint16_t>(a));
        const double dTook = Sec(Clock::now() - t0).count() * 255.0 / nLast;
        std::printf("device search, 8-bit phase at 9600 bit/s in %s: %.1f s\n",
                    ProtocolName(nProtocol), dTook);
    }
    return 0;
}
