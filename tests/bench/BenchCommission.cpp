// bench_commission: how long commissioning three counters in a row takes.
//
//   bench_commission
//
// Against simulated counters on one virtual line in wire-timing mode (replies
// paced at the line's character time plus "rS.dL" as the counter holds it),
// in each protocol: three counters at their factory settings (9600 8N1,
// address 16, "rS.dL" 0) are put on the line one after another and given a
// configuration at 19200 8E1 at addresses 21, 22 and 23. Prints each run's
// time and the total; the exit status says whether all three were done.
#include <chrono>
#include <cstdio>
#include <memory>

#include "device/Commission.h"
#include "sim/SimVirtualLine.h"

int main() {
    using Sec = std::chrono::duration<double>;
    bool bAll = true;
    CParametersRN52 file;
    file.SetDefaults();
    file.v.bPS = 4;  // 19200
    file.v.PrtY = 1; // even
    file.v.U1 = 1500;
    for (int nProtocol : {kProtocolRtu, kProtocolAscii, kProtocolVirs}) {
        SimCounterList counters;
        std::string strEach;
        double dTotal = 0;
        for (uint16_t i = 0; i < 3; ++i) {
            auto p = std::make_shared<CSimCounter>();
            p->SetPulseRate(0);
            p->SetWireTiming(true);
            counters.push_back(p);
            CCommission commission(MakeVirtualPortFactory(CSimVirtualLine::Create(counters)));
            tagCOMMISSION_OPTIONS o;
            o.from = FactoryPortSettings(kSimVirtualPortName, nProtocol);
            o.wAddress = static_cast<uint16_t>(21 + i);
            const auto t0 = std::chrono::steady_clock::now();
            const tagCOMMISSION_RECORD r = commission.Run(file, o);
            const double d = Sec(std::chrono::steady_clock::now() - t0).count();
            dTotal += d;
            bAll = bAll && r.eResult == ECommissionResult::Done;
            char sz[64];
            std::snprintf(sz, sizeof sz, " %.2f s (%s)", d, CommissionResultText(r).c_str());
            strEach += sz;
        }
        std::printf("3 counters 9600 8N1 -> 19200 8E1 in %-12s: %5.2f s in all;%s\n",
                    ProtocolName(nProtocol), dTotal, strEach.c_str());
    }
    return bAll ? 0 : 1;
}
