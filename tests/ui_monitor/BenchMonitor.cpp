// What "Обмен по линии" costs: the engine against the wire limit and the
// program's CPU, polling at the fastest period, with the window closed and
// open in turns within one run.
//   xvfb-run -a -s "-screen 0 1400x900x24" bench_monitor [--seconds S] [--rounds R]
// The main window runs on the simulated counter (virtual line, Вирс,
// 115200 bit/s, wire-timing mode: replies paced at the line's own speed);
// "Опрос" at 500 ms reads 8 rows a cycle. The link monitor is stopped so that
// only poll cycles are on the line. A poll cycle's ratio is the time from its
// first request's write to its last reply's last byte, over the wire time of
// all its characters (11 bits each); the observer of each exchange but the
// last runs inside that span. CPU is the whole process's (window, engine
// threads and the simulated counter), over the phase's wall time.
#include <QAction>
#include <QApplication>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "UiTestKit.h"
#include "link/Protocol.h"
#include "res/ids.h"
#include "support/ProcessUsage.h"
#include "ui/monitor/TrafficWindow.h"

namespace {
using Clock = std::chrono::steady_clock;

struct tagTIMED {
    Clock::time_point tpWrite{}, tpLast{};
    size_t nChars = 0; // request and reply
};

// Records each exchange's characters and times as the engine's port sees them.
class CTimedPort : public IPort {
public:
    CTimedPort(std::unique_ptr<IPort> p, std::vector<tagTIMED>& log, std::mutex& mutex)
        : m_p(std::move(p)), m_log(log), m_mutex(mutex) {}
    bool SetLineSettings(const tagLINE_SETTINGS& s) override { return m_p->SetLineSettings(s); }
    bool Discard(size_t& n) override { return m_p->Discard(n); }
    bool Write(const uint8_t* pData, size_t nCount, size_t& nWritten, PortTime tp) override {
        tagTIMED t;
        t.tpWrite = Clock::now();
        const bool bOk = m_p->Write(pData, nCount, nWritten, tp);
        t.nChars = nWritten;
        t.tpLast = Clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.push_back(t);
        return bOk;
    }
    bool Read(uint8_t* pData, size_t nCount, size_t& nRead, const tagREAD_LIMITS& l) override {
        const bool bOk = m_p->Read(pData, nCount, nRead, l);
        if (nRead > 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_log.empty()) {
                m_log.back().nChars += nRead;
                m_log.back().tpLast = Clock::now();
            }
        }
        return bOk;
    }
    PortTime Now() const override { return m_p->Now(); }

private:
    std::unique_ptr<IPort> m_p;
    std::vector<tagTIMED>& m_log;
    std::mutex& m_mutex;
};

double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct tagPHASE {
    bool bOpen = false;
    std::vector<double> ratios;
    double dCpuPercent = 0;
    size_t nLines = 0;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int nSeconds = 10, nRounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds"))
            nSeconds = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--rounds"))
            nRounds = std::max(1, std::atoi(argv[i + 1]));
    }
    constexpr uint32_t kBaud = 115200;
    constexpr size_t kCycleExchanges = 8;

    std::vector<tagTIMED> log;
    std::mutex logMutex;
    PortSettings ps = CViewRig::VirtualPortSettings();
    ps.wBaudIndex = 8;
    CViewRig rig(
        [](CSimCounter& c) {
            c.SetParameter("bPS", 8);
            c.SetWireTiming(true);
            c.SetStarted(true);
        },
        ps,
        [&](tagVIEW_OPTIONS& options) {
            PortFactory inner = options.portFactory;
            options.portFactory = [inner, &log, &logMutex](const std::string& strName,
                                                           std::string& strReason) {
                std::unique_ptr<IPort> p = inner(strName, strReason);
                return p ? std::unique_ptr<IPort>(
                               std::make_unique<CTimedPort>(std::move(p), log, logMutex))
                         : nullptr;
            };
        });
    if (!rig.Start() || !rig.Ops().IsConnected()) {
        std::fprintf(stderr, "bench_monitor: the simulated counter did not answer\n");
        return 1;
    }
    rig.Ops().StopWorkers(); // the link monitor too: only poll cycles on the line
    QAction* pOpen = rig.Frame().GetAction(ID_TRAFFIC_MONITOR);

    std::vector<tagPHASE> phases;
    for (int nRound = 0; nRound < nRounds; ++nRound) {
        for (bool bOpen : {false, true}) {
            if (bOpen)
                pOpen->trigger();
            else if (rig.View().GetTrafficWindow())
                rig.View().GetTrafficWindow()->close();
            QTest::qWait(300);
            {
                std::lock_guard<std::mutex> lock(logMutex);
                log.clear();
            }
            rig.Ops().SetPollPeriod(500);
            rig.Ops().SetPolling(true);
            const auto tp0 = Clock::now();
            const double dCpu0 = rn52test::CpuSeconds();
            QTest::qWait(nSeconds * 1000);
            const double dCpu = rn52test::CpuSeconds() - dCpu0;
            const double dWall = std::chrono::duration<double>(Clock::now() - tp0).count();
            rig.Ops().SetPolling(false);

            tagPHASE phase;
            phase.bOpen = bOpen;
            phase.dCpuPercent = 100.0 * dCpu / dWall;
            if (CTrafficWindow* pWindow = rig.View().GetTrafficWindow())
                phase.nLines = static_cast<size_t>(pWindow->GetModel().rowCount());
            std::lock_guard<std::mutex> lock(logMutex);
            // Cycles: runs of exchanges with less than 100 ms between them.
            for (size_t i = 0; i < log.size();) {
                size_t j = i + 1;
                while (j < log.size() &&
                       log[j].tpWrite - log[j - 1].tpLast < std::chrono::milliseconds(100))
                    ++j;
                if (j - i == kCycleExchanges) {
                    size_t nChars = 0;
                    for (size_t k = i; k < j; ++k)
                        nChars += log[k].nChars;
                    const double dSpan =
                        std::chrono::duration<double>(log[j - 1].tpLast - log[i].tpWrite).count();
                    const double dWire = double(nChars) * 11.0 / kBaud;
                    phase.ratios.push_back(dSpan / dWire);
                }
                i = j;
            }
            std::printf("round %d, window %-6s: %3zu cycles, ratio to the wire limit %.4f "
                        "(median), CPU %.2f %%%s\n",
                        nRound + 1, bOpen ? "open" : "closed", phase.ratios.size(),
                        Median(phase.ratios), phase.dCpuPercent,
                        bOpen ? (", lines in the window " + std::to_string(phase.nLines)).c_str()
                              : "");
            std::fflush(stdout);
            phases.push_back(std::move(phase));
        }
    }
    std::vector<double> closedRatios, openRatios;
    double dCpuClosed = 0, dCpuOpen = 0;
    for (const tagPHASE& p : phases) {
        auto& v = p.bOpen ? openRatios : closedRatios;
        v.insert(v.end(), p.ratios.begin(), p.ratios.end());
        (p.bOpen ? dCpuOpen : dCpuClosed) += p.dCpuPercent / nRounds;
    }
    const double dRatioClosed = Median(closedRatios), dRatioOpen = Median(openRatios);
    std::printf("\nwindow closed: ratio %.4f, CPU %.2f %%\n", dRatioClosed, dCpuClosed);
    std::printf("window open:   ratio %.4f, CPU %.2f %%\n", dRatioOpen, dCpuOpen);
    std::printf("change:        ratio %+.2f %%, CPU %+.2f points (%+.1f %% of the closed figure)\n",
                100.0 * (dRatioOpen / dRatioClosed - 1.0), dCpuOpen - dCpuClosed,
                dCpuClosed > 0 ? 100.0 * (dCpuOpen / dCpuClosed - 1.0) : 0.0);
    return 0;
}
