// The poll chart's cost, in the window's own process.
//   xvfb-run -a bench_chart [--seconds 30]
// Prints: the CPU time of the window in demo mode polling every 100 ms, without
// and then with "График опроса" open (the in-process simulated counter and the
// poll worker included in both), and the resident memory that a week of polls
// at 1 s adds: the history alone, then the chart drawing all of it.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "device/PollHistory.h"
#include "res/DialogBuilder.h"
#include "res/ids.h"
#include "support/ProcessUsage.h"
#include "ui/app/CfgApp.h"
#include "ui/app/MainFrame.h"
#include "ui/chart/PollChartWnd.h"

namespace {

// CPU share of one core over nSeconds of the event loop.
double CpuShare(int nSeconds) {
    const double dCpu0 = rn52test::CpuSeconds();
    const auto w0 = std::chrono::steady_clock::now();
    QTest::qWait(nSeconds * 1000);
    const double dWall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    return 100.0 * (rn52test::CpuSeconds() - dCpu0) / dWall;
}

} // namespace

int main(int argc, char** argv) {
    int nSeconds = 30;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0)
            nSeconds = std::max(1, std::atoi(argv[i + 1]));

    QApplication qapp(argc, argv);
    CCfgApp app;
    if (!app.InitInstance({QStringLiteral("cfgrn52"), QStringLiteral("--demo")}))
        return 1;
    CMainFrame* pFrame = app.GetMainFrame();
    if (!QTest::qWaitForWindowExposed(pFrame))
        return 1;
    CDeviceOps& ops = pFrame->GetView()->GetDeviceOps();
    auto* pPoll = qobject_cast<QCheckBox*>(res::Item(pFrame->GetView()->GetForm(), IDC_POLL));

    // Polling at 100 ms (the selector's fastest is 500 ms; the worker takes any period).
    pPoll->click();
    ops.SetPollPeriod(100);
    QTest::qWait(1000);
    const double dWithout = CpuShare(nSeconds);
    pFrame->GetAction(ID_POLL_CHART)->trigger();
    QWidget* pChart = pFrame->GetView()->findChild<CPollChartWnd*>();
    if (!pChart || !QTest::qWaitForWindowExposed(pChart))
        return 1;
    QTest::qWait(1000);
    const double dWith = CpuShare(nSeconds);
    const uint64_t nPolls = ops.GetPollHistory().GetSampleCount();
    const bool bStillPolling = ops.IsPolling();
    pPoll->click();
    pChart->close();

    // A week of polls at 1 s, counting with a burst now and then, into a
    // history of its own.
    QTest::qWait(200);
    const long nKb0 = rn52test::ResidentKb();
    CPollHistory week;
    constexpr int64_t kWeekMs = 7LL * 24 * 3600 * 1000;
    const int64_t nStartMs = QDateTime::currentMSecsSinceEpoch() - kWeekMs;
    const auto f0 = std::chrono::steady_clock::now();
    int32_t nPulses = 0;
    for (int64_t t = 0; t <= kWeekMs; t += 1000) {
        nPulses += (t / 1000) % 3600 == 0 ? 500 : 10;
        tagPOLL_INPUT in;
        in.nWallMs = nStartMs + t;
        in.nSteadyUs = t * 1000;
        in.nPulses = nPulses;
        in.nCounter = nPulses;
        in.byOut1 = (t / 1000) % 600 < 5;
        week.Append(in);
    }
    const double dFill =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - f0).count();
    const long nKb1 = rn52test::ResidentKb();
    {
        CPollChartWnd wnd(week);
        wnd.show();
        if (!QTest::qWaitForWindowExposed(&wnd))
            return 1;
        wnd.ShowRange(week.GetFirstMs(), week.GetLastMs());
        QTest::qWait(1000);
        const auto r0 = std::chrono::steady_clock::now();
        wnd.Redraw();
        const double dRedraw =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - r0)
                .count();
        const long nKb2 = rn52test::ResidentKb();
        std::printf("polls handled with the chart open: %llu\n",
                    static_cast<unsigned long long>(nPolls));
        std::printf("CPU polling at 100 ms, no chart:   %.2f %% of one core over %d s\n", dWithout,
                    nSeconds);
        std::printf("CPU polling at 100 ms, chart open: %.2f %% of one core over %d s%s\n", dWith,
                    nSeconds, bStillPolling ? "" : " (POLLING STOPPED)");
        std::printf(
            "week at 1 s: %llu polls into %zu points (%.1f MB of points), filled in %.2f s\n",
            static_cast<unsigned long long>(week.GetSampleCount()), week.GetPointCount(),
            week.GetMemoryBytes() / 1048576.0, dFill);
        std::printf("resident memory added by the week's history:   %.1f MB\n",
                    (nKb1 - nKb0) / 1024.0);
        std::printf("... and by the chart drawing the whole week:   %.1f MB (total %.1f MB)\n",
                    (nKb2 - nKb1) / 1024.0, (nKb2 - nKb0) / 1024.0);
        std::printf("one redraw of the whole week:                  %.1f ms\n", dRedraw);
    }
    pFrame->close();
    return bStillPolling ? 0 : 1;
}
