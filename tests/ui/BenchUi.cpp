// Start-up time, memory and idle CPU of the window in demo mode.
//   xvfb-run -a bench_ui [--seconds 60]
// Prints: the time from the start of main to the first shown and connected
// window (and from the process's own start, dynamic loading included), the
// resident memory after start-up, and the CPU time used over the measuring
// period with "Опрос" ticked at 500 ms (the in-process simulated counter included).
#include <QApplication>
#include <QCheckBox>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <unistd.h>

#include "res/DialogBuilder.h"
#include "res/ids.h"
#include "support/ProcessUsage.h"
#include "ui/app/CfgApp.h"
#include "ui/app/MainFrame.h"

namespace {

// Seconds since the process was created, from /proc (boot-time clock ticks).
double SinceProcessStart() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Field 22 (starttime) counted from the field after the command name (field 3).
    const char* p = text.c_str() + close + 2;
    unsigned long long start = 0;
    for (int field = 3; field <= 22 && *p; ++field) {
        if (field == 22)
            start = std::strtoull(p, nullptr, 10);
        p = std::strchr(p, ' ');
        if (!p)
            break;
        ++p;
    }
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double dTicks = double(sysconf(_SC_CLK_TCK));
    return double(now.tv_sec) + now.tv_nsec / 1e9 - double(start) / dTicks;
}

} // namespace

int main(int argc, char** argv) {
    const auto t0 = std::chrono::steady_clock::now();
    int nSeconds = 60;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0)
            nSeconds = std::atoi(argv[i + 1]);

    QApplication qapp(argc, argv);
    CCfgApp app;
    if (!app.InitInstance({QStringLiteral("cfgrn52"), QStringLiteral("--demo")}))
        return 1;
    CMainFrame* pFrame = app.GetMainFrame();
    if (!QTest::qWaitForWindowExposed(pFrame))
        return 1;
    const double dStartup =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double dSinceExec = SinceProcessStart();
    const bool bConnected = pFrame->GetView()->GetDeviceOps().IsConnected();
    QTest::qWait(500); // let the first paint and timers settle before measuring memory
    const long nRssKb = rn52test::ResidentKb();

    auto* pPoll = qobject_cast<QCheckBox*>(res::Item(pFrame->GetView()->GetForm(), IDC_POLL));
    pPoll->click();
    const double dCpu0 = rn52test::CpuSeconds();
    const auto w0 = std::chrono::steady_clock::now();
    QTest::qWait(nSeconds * 1000);
    const double dWall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    const double dCpu = rn52test::CpuSeconds() - dCpu0;
    const bool bStillPolling = pFrame->GetView()->GetDeviceOps().IsPolling();
    pPoll->click();

    std::printf("connected after start-up:        %s\n", bConnected ? "yes" : "NO");
    std::printf("start of main to shown window:   %.3f s\n", dStartup);
    std::printf("process start to shown window:   %.3f s\n", dSinceExec);
    std::printf("resident memory after start-up:  %.1f MB\n", nRssKb / 1024.0);
    std::printf("CPU with polling at 500 ms:      %.2f s over %.1f s = %.2f %% of one core%s\n",
                dCpu, dWall, 100.0 * dCpu / dWall, bStillPolling ? "" : " (POLLING STOPPED)");
    pFrame->close();
    return bConnected && bStillPolling ? 0 : 1;
}
