// bench_line_scan: how long the line scan takes over the whole 8-bit range.
//
//   bench_line_scan [--quick]
//
// Against simulated counters on one virtual line in wire-timing mode (replies
// paced at the line's character time plus "rS.dL", here at its largest,
// 45 ms), at 9600 8N1 in each protocol: counters at addresses 1, 16, 128 and
// 254 and two at 77 (a conflict). Prints the measured time of the scan of
// addresses 1-254, what it listed, and the time per silent address against
// its limit. --quick scans 1-51 and scales the time by 254/51.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "device/LineScan.h"
#include "sim/SimVirtualLine.h"

int main(int argc, char** argv) {
    using Sec = std::chrono::duration<double>;
    const bool bQuick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    bool bAll = true;
    for (int nProtocol : {kProtocolRtu, kProtocolAscii, kProtocolVirs}) {
        SimCounterList counters;
        for (uint16_t a : {1, 16, 77, 77, 128, 254}) {
            auto p = std::make_shared<CSimCounter>();
            p->SetPulseRate(0);
            p->SetWireTiming(true);
            p->SetParameter("rS.dL", 45);
            p->SetParameter("Addr", a);
            counters.push_back(p);
        }
        auto pLine = CSimVirtualLine::Create(counters);
        CProtocol proto;
        CParametersRN52 params;
        proto.SetPortFactory(MakeVirtualPortFactory(pLine));
        proto.SetParameters(&params);
        tagLINE_SCAN_OPTIONS o;
        o.wTo = bQuick ? 51 : 254;
        o.port.strPort = kSimVirtualPortName;
        o.port.nProtocol = nProtocol;
        o.port.wBaudIndex = 2;
        CLineScan scan(proto);
        std::string strFound;
        size_t nFound = 0;
        const auto t0 = std::chrono::steady_clock::now();
        const ELineScanResult r = scan.Run(o, {}, [&](const tagLINE_COUNTER& c) {
            strFound += " " + std::to_string(c.wAddress) + (c.bConflict ? "(conflict)" : "");
            ++nFound;
        });
        const double dTook =
            Sec(std::chrono::steady_clock::now() - t0).count() * 254.0 / (bQuick ? 51 : 254);
        // Silent addresses alone: what each costs against its limit.
        tagLINE_SCAN_OPTIONS silent = o;
        silent.wFrom = 200;
        silent.wTo = 219;
        const auto t1 = std::chrono::steady_clock::now();
        (void)scan.Run(silent, {}, {});
        const double dSilentMs = Sec(std::chrono::steady_clock::now() - t1).count() * 1000 / 20;
        const size_t nExpected = bQuick ? 3 : 5;
        bAll = bAll && r == ELineScanResult::Done && nFound == nExpected;
        std::printf("line scan 1-254 at 9600 8N1 in %-12s: %5.1f s%s, listed%s; silent address "
                    "%.1f ms (limit %.1f ms)\n",
                    ProtocolName(nProtocol), dTook, bQuick ? " (scaled)" : "", strFound.c_str(),
                    dSilentMs, Sec(CLineScan::AddressLimit(o)).count() * 1000);
    }
    return bAll ? 0 : 1;
}
