// The picture of "Обмен по линии" for the manual, 1280 px wide, on Modbus RTU:
// a read of every setting, a write the counter refuses and a read it never
// answers. Run under a real X server (xvfb-run), not offscreen:
//   xvfb-run -a -s "-screen 0 1400x900x24" rn52_monitor_screenshot docs/screenshots
#include <QAction>
#include <QApplication>
#include <QDir>
#include <cstdio>

#include "UiTestKit.h"
#include "link/ResultCodes.h"
#include "res/ids.h"
#include "ui/monitor/TrafficWindow.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: rn52_monitor_screenshot <folder>\n");
        return 2;
    }
    const QString strDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(strDir);
    // Modbus RTU: frames without text, so no text column.
    PortSettings settings = CViewRig::VirtualPortSettings();
    settings.nProtocol = kProtocolRtu;
    CViewRig rig({}, settings);
    if (!rig.Start())
        return 1;
    rig.Frame().GetAction(ID_TRAFFIC_MONITOR)->trigger();
    CTrafficWindow* pWindow = rig.View().GetTrafficWindow();
    pWindow->resize(1280, 460); // a common laptop width
    rig.Frame().GetAction(ID_READ_ALL)->trigger();
    rig.Ops().StopWorkers();
    CProtocol& engine = rig.Ops().GetProtocol();
    CParametersRN52& doc = rig.Doc().paramsRN52;
    doc.v.U1 = 1500;
    rig.Counter().AddFault({ESimFault::Refuse, 1, 0});
    const uint8_t rcWrite = engine.WriteByValue(&doc.v.U1, 16);
    rig.Counter().ClearFaults();
    rig.Counter().AddFault({ESimFault::Silence, 1, 0});
    const uint8_t rcRead = engine.ReadByValue(&doc.v.t1, 16);
    rig.Counter().ClearFaults();
    if (rcWrite == RC_OK || rcRead != RC_TIMEOUT) {
        std::fprintf(stderr, "unexpected results %d %d\n", rcWrite, rcRead);
        return 1;
    }
    pWindow->Drain();
    pWindow->raise();
    QApplication::processEvents();
    const QString strPath = strDir + QStringLiteral("/traffic-monitor.png");
    if (!pWindow->grab().save(strPath)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(strPath));
        return 1;
    }
    std::printf("%s\n", qPrintable(strPath));
    return 0;
}
