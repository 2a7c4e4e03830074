// The window never waits on the network: every path that opens a port
// (start-up, New, Open, the port dialog, written link rows, the link
// monitor's reconnect) connects off the window's thread. Each case runs the
// real window against a server that accepts and never answers, a port where
// nothing listens, or a connect that never returns, and measures how long the
// window's event loop went without running a timer.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "UiTestKit.h"
#include "link/PosixSerialPort.h"
#include "model/ErrnoText.h"
#include "res/DialogBuilder.h"
#include "res/ids.h"
#include "sim/SimTcpServer.h"
#include "support/Timing.h"

using namespace std::chrono;
using rn52test::Slack;

namespace {

// How soon the window must run a due timer, whatever the network does.
const milliseconds kAnswer = Slack(milliseconds(100));
// Far beyond every bound here: a held connect that nobody releases ends then,
// so that a window that waits for it fails its bounds instead of hanging.
constexpr milliseconds kBackstop{5000};

const char* const kNeverName = "tcp://nosuchhost.invalid:4001";

// The network as a test scripts it. While holds are armed, the next opens of
// a network name wait until Release (a connect or a name lookup that never
// returns); the port such an open gives is counted when used and when closed.
struct tagNET {
    std::mutex mutex;
    std::condition_variable cond;
    int nHolds = 0; // opens still to hold
    int nHeld = 0;  // opens waiting now
    bool bReleased = false;
    bool bConnect = false; // a released open goes on to the real port
    std::atomic<int64_t> nFirstOpenNs{0};
    std::atomic<int> nOpens{0}; // of network names
    std::atomic<int> nHeldPortWrites{0};
    std::atomic<bool> bHeldPortClosed{false};

    void Hold(int nCount) {
        std::lock_guard lock(mutex);
        nHolds = nCount;
        bReleased = false;
    }
    void Release(bool bGoOn) {
        std::lock_guard lock(mutex);
        bReleased = true;
        bConnect = bGoOn;
        cond.notify_all();
    }
    int Held() {
        std::lock_guard lock(mutex);
        return nHeld;
    }
};

// A port that a held open gave: its writes and its closing are told.
class CHeldPort : public IPort {
public:
    CHeldPort(std::unique_ptr<IPort> pPort, std::shared_ptr<tagNET> pNet)
        : m_pPort(std::move(pPort)), m_pNet(std::move(pNet)) {}
    ~CHeldPort() override { m_pNet->bHeldPortClosed = true; }
    bool SetLineSettings(const tagLINE_SETTINGS& s) override { return m_pPort->SetLineSettings(s); }
    bool Discard(size_t& n) override { return m_pPort->Discard(n); }
    bool Write(const uint8_t* p, size_t n, size_t& nWritten, PortTime tp) override {
        ++m_pNet->nHeldPortWrites;
        return m_pPort->Write(p, n, nWritten, tp);
    }
    bool Read(uint8_t* p, size_t n, size_t& nRead, const tagREAD_LIMITS& l) override {
        return m_pPort->Read(p, n, nRead, l);
    }
    EPortKind GetKind() const override { return m_pPort->GetKind(); }

private:
    std::unique_ptr<IPort> m_pPort;
    std::shared_ptr<tagNET> m_pNet;
};

PortFactory MakeNetFactory(std::shared_ptr<tagNET> pNet, PortFactory next) {
    return
        [pNet, next](const std::string& strName, std::string& strReason) -> std::unique_ptr<IPort> {
            if (strName.rfind("tcp://", 0) != 0)
                return next(strName, strReason);
            ++pNet->nOpens;
            int64_t nZero = 0;
            pNet->nFirstOpenNs.compare_exchange_strong(
                nZero, duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
            std::unique_lock lock(pNet->mutex);
            if (pNet->nHolds == 0 && strName != kNeverName) {
                lock.unlock();
                return next(strName, strReason);
            }
            if (pNet->nHolds > 0)
                --pNet->nHolds;
            ++pNet->nHeld;
            pNet->cond.wait_for(lock, kBackstop, [&] { return pNet->bReleased; });
            --pNet->nHeld;
            const bool bConnect = pNet->bReleased && pNet->bConnect && strName != kNeverName;
            lock.unlock();
            if (!bConnect) {
                strReason = "Name or service not known";
                return nullptr;
            }
            std::unique_ptr<IPort> pPort = next(strName, strReason);
            return pPort ? std::make_unique<CHeldPort>(std::move(pPort), pNet) : nullptr;
        };
}

// The longest time the window's event loop went without running a 5 ms
// timer, from the start of the meter or the first open of a network name,
// whichever came later.
class CStallMeter {
public:
    explicit CStallMeter(std::shared_ptr<tagNET> pNet) : m_pNet(std::move(pNet)), m_nStart(Now()) {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_ticks.push_back(Now()); });
        m_timer.start();
    }
    milliseconds Longest() {
        const int64_t nNow = Now();
        const int64_t nFrom =
            m_pNet->nFirstOpenNs ? std::max(m_nStart, m_pNet->nFirstOpenNs.load()) : nNow;
        int64_t nLast = nFrom, nLongest = 0;
        for (int64_t nTick : m_ticks) {
            if (nTick <= nFrom)
                continue;
            nLongest = std::max(nLongest, nTick - nLast);
            nLast = nTick;
        }
        nLongest = std::max(nLongest, nNow - nLast);
        return duration_cast<milliseconds>(nanoseconds(nLongest));
    }

private:
    static int64_t Now() {
        return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    }
    std::shared_ptr<tagNET> m_pNet;
    int64_t m_nStart;
    QTimer m_timer;
    std::vector<int64_t> m_ticks;
};

// A listening socket on 127.0.0.1 that never accepts: connects complete
// (the system answers them) and nothing is ever said.
class CSilentServer {
public:
    CSilentServer() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nLen = sizeof a;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::listen(m_fd, 8) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &nLen) == 0)
            m_wPort = ntohs(a.sin_port);
    }
    ~CSilentServer() { ::close(m_fd); }
    std::string Name() const { return "tcp://127.0.0.1:" + std::to_string(m_wPort); }
    // A port where nothing listens: one that was bound and let go again.
    static std::string UnusedName() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nLen = sizeof a;
        (void)::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &nLen);
        ::close(fd);
        return "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    }

private:
    int m_fd = -1;
    uint16_t m_wPort = 0;
};

enum class EPath { StartUp, FileNew, FileOpen, PortDialog };
enum class EServer { Silent, NothingListens, NeverReturns };

void Trigger(CMainFrame& frame, int nCmd) {
    QAction* pAction = frame.GetAction(nCmd);
    QVERIFY2(pAction, qPrintable(QString::number(nCmd)));
    pAction->trigger();
}

QPushButton* GiveUpButton(CMainFrame& frame) {
    return frame.statusBar()->findChild<QPushButton*>(QStringLiteral("giveUpConnect"));
}

// Chooses strName in the port dialog and presses OK.
std::function<int(QDialog&)> ChoosePort(const std::string& strName) {
    return [strName](QDialog& dlg) {
        dlg.show();
        auto* pPort = qobject_cast<QComboBox*>(res::Item(&dlg, IDC_PORT));
        pPort->lineEdit()->clear();
        QTest::keyClicks(pPort->lineEdit(), QString::fromStdString(strName));
        qobject_cast<QPushButton*>(res::Item(&dlg, IDOK))->click();
        return dlg.result();
    };
}

// A simulated counter behind a transparent server, and the window connected
// to it through the port dialog; every network open passes the test's hold.
struct tagSERVED_WINDOW {
    std::shared_ptr<CSimCounter> pCounter = std::make_shared<CSimCounter>();
    CSimTcpServer server{pCounter, ESimNetMode::Stream};
    std::shared_ptr<tagNET> pNet = std::make_shared<tagNET>();
    CViewRig rig{{}, {}, [this](tagVIEW_OPTIONS& options) {
                     options.portFactory = MakeNetFactory(pNet, options.portFactory);
                 }};

    bool Connect() {
        std::string strError;
        if (!server.Open("127.0.0.1", 0, strError)) {
            qWarning("%s", strError.c_str());
            return false;
        }
        if (!rig.Start())
            return false;
        rig.Services().onDialog = ChoosePort(server.GetPortName());
        Trigger(rig.Frame(), ID_NET_SETTINGS);
        return rig.Ops().IsConnected();
    }
};

} // namespace

Q_DECLARE_METATYPE(EPath)
Q_DECLARE_METATYPE(EServer)

class CConnectTest : public QObject {
    Q_OBJECT
private slots:
    void everyConnectKeepsTheWindowAnswering_data();
    void everyConnectKeepsTheWindowAnswering();
    void exitDuringAConnectIsImmediate();
    void writtenLinkRowsReconnectOffTheWindowsThread();
    void theMonitorLeavesTheLineToTheWindowsConnect();
    void portDialogDuringTheMonitorsReconnectGivesTheNewChoice();
    void exitDuringTheMonitorsReconnectIsImmediate();
};

void CConnectTest::everyConnectKeepsTheWindowAnswering_data() {
    QTest::addColumn<EPath>("path");
    QTest::addColumn<EServer>("server");
    const std::pair<const char*, EPath> paths[] = {{"start-up", EPath::StartUp},
                                                   {"New", EPath::FileNew},
                                                   {"Open", EPath::FileOpen},
                                                   {"port dialog", EPath::PortDialog}};
    const std::pair<const char*, EServer> servers[] = {
        {"silent server", EServer::Silent},
        {"nothing listens", EServer::NothingListens},
        {"connect never returns", EServer::NeverReturns}};
    for (const auto& [szPath, ePath] : paths)
        for (const auto& [szServer, eServer] : servers)
            QTest::addRow("%s, %s", szPath, szServer) << ePath << eServer;
}

void CConnectTest::everyConnectKeepsTheWindowAnswering() {
    QFETCH(EPath, path);
    QFETCH(EServer, server);
    CSilentServer silent;
    const std::string strName = server == EServer::Silent           ? silent.Name()
                                : server == EServer::NothingListens ? CSilentServer::UnusedName()
                                                                    : std::string(kNeverName);
    auto pNet = std::make_shared<tagNET>();
    PortSettings net = CViewRig::VirtualPortSettings();
    net.strPort = strName;
    CViewRig rig({}, path == EPath::StartUp ? std::optional<PortSettings>(net) : std::nullopt,
                 [&](tagVIEW_OPTIONS& options) {
                     options.portFactory = MakeNetFactory(pNet, options.portFactory);
                 });
    const QString strFile = rig.Folder() + QStringLiteral("/saved.rnf");
    if (path != EPath::StartUp) {
        QVERIFY(rig.Start());
        QVERIFY(rig.Ops().IsConnected());
        if (path == EPath::FileOpen) {
            rig.Services().saveFiles.push_back(strFile.toStdString());
            Trigger(rig.Frame(), ID_FILE_SAVE);
            Trigger(rig.Frame(), ID_FILE_NEW);
        }
        if (path != EPath::PortDialog)
            rig.Ops().SetPortSettings(net);
    }
    rig.Services().onDialog = [&](QDialog& dlg) {
        // The start-up's last resort is the port dialog: cancelled here.
        if (path != EPath::PortDialog || rig.Services().dialogsRun.size() > 1)
            return int(QDialog::Rejected);
        return ChoosePort(strName)(dlg);
    };

    // A connect that never returns is given up through the status bar, which
    // says meanwhile what the window waits for and lets only harmless commands run.
    bool bGaveUp = false;
    QString strShown;
    bool bReadEnabled = true, bPortEnabled = true, bOpenEnabled = true, bExitEnabled = false;
    steady_clock::time_point tpGaveUp;
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [&] {
        strShown = rig.Frame().statusBar()->currentMessage();
        bReadEnabled = rig.Frame().GetAction(ID_READ_ALL)->isEnabled();
        bPortEnabled = rig.Frame().GetAction(ID_NET_SETTINGS)->isEnabled();
        bOpenEnabled = rig.Frame().GetAction(ID_FILE_OPEN)->isEnabled();
        bExitEnabled = rig.Frame().GetAction(ID_APP_EXIT)->isEnabled();
        if (QPushButton* pButton = GiveUpButton(rig.Frame())) {
            tpGaveUp = steady_clock::now();
            bGaveUp = true;
            pButton->click();
        }
    });
    if (server == EServer::NeverReturns)
        giveUp.start(300);

    CStallMeter meter(pNet);
    const auto t0 = steady_clock::now();
    switch (path) {
    case EPath::StartUp:
        QVERIFY(rig.Start());
        break;
    case EPath::FileNew:
        Trigger(rig.Frame(), ID_FILE_NEW);
        break;
    case EPath::FileOpen:
        rig.Services().openFiles.push_back(strFile.toStdString());
        Trigger(rig.Frame(), ID_FILE_OPEN);
        break;
    case EPath::PortDialog:
        Trigger(rig.Frame(), ID_NET_SETTINGS);
        break;
    }
    const auto tpEnd = steady_clock::now();
    const milliseconds longest = meter.Longest();
    qInfo("longest stall %lld ms, whole attempt %lld ms", static_cast<long long>(longest.count()),
          static_cast<long long>(duration_cast<milliseconds>(tpEnd - t0).count()));
    pNet->Release(false);

    QVERIFY2(longest < kAnswer, qPrintable(QString::number(longest.count())));
    QVERIFY(pNet->nFirstOpenNs != 0);
    QVERIFY(!rig.Ops().IsConnected());
    QCOMPARE(rig.Ops().GetPortSettings().strPort, strName);
    // Dialogs run besides the one that chose the port: the start-up's port dialog.
    const size_t nPortDialogs = path == EPath::PortDialog ? 1 : 0;
    const std::string strOpenError = "Ошибка oткрытия порта <" + strName + ">";
    switch (server) {
    case EServer::Silent:
        // As a serial line without a counter: no box, not connected.
        QVERIFY2(rig.Services().CountBoxes(strName) == 0, rig.Services().LastBoxText().c_str());
        QVERIFY(tpEnd - t0 < Slack(milliseconds(3000)));
        if (path != EPath::PortDialog)
            QCOMPARE(rig.Services().dialogsRun.size(), nPortDialogs + 1);
        break;
    case EServer::NothingListens:
        QVERIFY(rig.Services().CountBoxes(strOpenError) >= 1);
        QVERIFY(rig.Services().LastBoxText().find(GetSystemErrorText(ECONNREFUSED)) !=
                std::string::npos);
        QVERIFY(tpEnd - t0 < Slack(milliseconds(1000)));
        break;
    case EServer::NeverReturns:
        QVERIFY(bGaveUp);
        QVERIFY2(strShown.contains(QString::fromStdString(strName)), qPrintable(strShown));
        QVERIFY(!bReadEnabled);
        QVERIFY(!bPortEnabled);
        QVERIFY(!bOpenEnabled);
        QVERIFY(bExitEnabled);
        QVERIFY(tpEnd - tpGaveUp < Slack(milliseconds(200)));
        // Given up: nothing to tell, no port dialog on top, the bar as before.
        QCOMPARE(rig.Services().CountBoxes(strName), 0);
        QCOMPARE(rig.Services().dialogsRun.size(), nPortDialogs);
        QVERIFY(rig.Frame().statusBar()->currentMessage().isEmpty());
        QVERIFY(!GiveUpButton(rig.Frame())->isVisible());
        QVERIFY(rig.Frame().GetAction(ID_NET_SETTINGS)->isEnabled());
        break;
    }
}

void CConnectTest::exitDuringAConnectIsImmediate() {
    auto pNet = std::make_shared<tagNET>();
    CViewRig rig({}, {}, [&](tagVIEW_OPTIONS& options) {
        options.portFactory = MakeNetFactory(pNet, options.portFactory);
    });
    QVERIFY(rig.Start());
    PortSettings net = rig.Ops().GetPortSettings();
    net.strPort = kNeverName;
    rig.Ops().SetPortSettings(net);
    steady_clock::time_point tpExit;
    QTimer exit;
    exit.setSingleShot(true);
    QObject::connect(&exit, &QTimer::timeout, [&] {
        tpExit = steady_clock::now();
        Trigger(rig.Frame(), ID_APP_EXIT);
    });
    exit.start(300);
    CStallMeter meter(pNet);
    Trigger(rig.Frame(), ID_FILE_NEW);
    const auto tpEnd = steady_clock::now();
    const milliseconds longest = meter.Longest();
    qInfo("longest stall %lld ms", static_cast<long long>(longest.count()));
    QVERIFY2(longest < kAnswer, qPrintable(QString::number(longest.count())));
    QVERIFY(tpExit != steady_clock::time_point());
    QVERIFY(tpEnd - tpExit < Slack(milliseconds(200)));
    QVERIFY(!rig.Frame().isVisible());
    QVERIFY(rig.View().IsShutDown());
    QVERIFY(!rig.Ops().IsLinkMonitorRunning());
    QCOMPARE(pNet->Held(), 1); // abandoned, not waited for
    const auto t0 = steady_clock::now();
    rig.CloseFrame();
    QVERIFY(steady_clock::now() - t0 < Slack(milliseconds(200)));
    pNet->Release(false);
}

void CConnectTest::writtenLinkRowsReconnectOffTheWindowsThread() {
    // The counter behind a transparent server; its new baud rate makes the
    // window connect again, and this connect takes a second.
    tagSERVED_WINDOW w;
    QVERIFY(w.Connect());
    CViewRig& rig = w.rig;
    const std::shared_ptr<tagNET>& pNet = w.pNet;

    pNet->Hold(1);
    // A coarse timer may fire up to 5 % early, and the clock starts before it,
    // so the write cannot look shorter than the held connect.
    const auto t0 = steady_clock::now();
    QTimer release;
    release.setSingleShot(true);
    release.setTimerType(Qt::PreciseTimer);
    QObject::connect(&release, &QTimer::timeout, [&] { pNet->Release(true); });
    release.start(1000);
    // Counted from the reconnect: the write's own exchanges go before it.
    pNet->nFirstOpenNs = 0;
    CStallMeter meter(pNet);
    CParametersRN52& params = rig.Doc().paramsRN52;
    params.v.bPS = 4; // 19200 bit/s
    QVERIFY(rig.Ops().WriteSettingsAt(&params.v.bPS, 1));
    const auto elapsed = steady_clock::now() - t0;
    const milliseconds longest = meter.Longest();
    qInfo("longest stall %lld ms", static_cast<long long>(longest.count()));
    QVERIFY2(longest < kAnswer, qPrintable(QString::number(longest.count())));
    QVERIFY(elapsed >= milliseconds(1000));
    QVERIFY(elapsed < Slack(milliseconds(3000)));
    QVERIFY2(rig.Ops().IsConnected(), rig.Services().LastBoxText().c_str());
    QCOMPARE(rig.Ops().GetPortSettings().wBaudIndex, uint16_t(4));
    QVERIFY2(rig.Services().boxes.empty(), rig.Services().LastBoxText().c_str());
}

void CConnectTest::theMonitorLeavesTheLineToTheWindowsConnect() {
    // The server takes one client at a time. The old connection breaks while
    // the window connects with the written settings; the link monitor, finding
    // it broken, must not connect as well and so push the window's one out.
    tagSERVED_WINDOW w;
    QVERIFY(w.Connect());
    CViewRig& rig = w.rig;
    const std::shared_ptr<tagNET>& pNet = w.pNet;

    pNet->Hold(1);
    const int nOpensBefore = pNet->nOpens;
    int nOpensWhileHeld = -1;
    QTimer drop, release;
    drop.setSingleShot(true);
    release.setSingleShot(true);
    QObject::connect(&drop, &QTimer::timeout, [&] { w.server.DropClient(); });
    // Past the monitor's next round (once a second), which finds the line broken.
    QObject::connect(&release, &QTimer::timeout, [&] {
        nOpensWhileHeld = pNet->nOpens - nOpensBefore;
        pNet->Release(true);
    });
    drop.start(100);
    release.start(2500);
    CParametersRN52& params = rig.Doc().paramsRN52;
    params.v.bPS = 4;
    QVERIFY(rig.Ops().WriteSettingsAt(&params.v.bPS, 1));
    QCOMPARE(nOpensWhileHeld, 1);
    QVERIFY2(rig.Ops().IsConnected(), rig.Services().LastBoxText().c_str());
    QVERIFY2(rig.Services().boxes.empty(), rig.Services().LastBoxText().c_str());
}

void CConnectTest::portDialogDuringTheMonitorsReconnectGivesTheNewChoice() {
    tagSERVED_WINDOW w;
    QVERIFY(w.Connect());
    CViewRig& rig = w.rig;
    const std::shared_ptr<tagNET>& pNet = w.pNet;
    const std::string strName = w.server.GetPortName();
    const uint16_t wPort = w.server.GetPort();

    // The server goes away; the link monitor's reconnect hangs in the network.
    pNet->Hold(1);
    w.server.Close();
    QTRY_VERIFY_WITH_TIMEOUT(pNet->Held() == 1 && !rig.Ops().IsConnected(), 5000);

    // The user chooses the same address again: nobody listens, one box.
    CStallMeter meter(pNet);
    Trigger(rig.Frame(), ID_NET_SETTINGS);
    QCOMPARE(rig.Services().CountBoxes("<" + strName + ">"), 1);
    QVERIFY(!rig.Ops().IsConnected());

    // The server is back and the old attempt gets through: it is not the
    // user's choice and is dropped unused; the user's choice connects by itself.
    std::string strError;
    QVERIFY2(w.server.Open("127.0.0.1", wPort, strError), strError.c_str());
    pNet->Release(true);
    QTRY_VERIFY_WITH_TIMEOUT(pNet->bHeldPortClosed.load(), 5000);
    QCOMPARE(pNet->nHeldPortWrites.load(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(rig.Ops().IsConnected(), 5000);
    QCOMPARE(rig.Services().boxes.size(), size_t(1));
    const milliseconds longest = meter.Longest();
    qInfo("longest stall %lld ms", static_cast<long long>(longest.count()));
    QVERIFY2(longest < kAnswer, qPrintable(QString::number(longest.count())));
}

void CConnectTest::exitDuringTheMonitorsReconnectIsImmediate() {
    tagSERVED_WINDOW w;
    QVERIFY(w.Connect());
    CViewRig& rig = w.rig;
    const std::shared_ptr<tagNET>& pNet = w.pNet;

    pNet->Hold(1);
    w.server.Close();
    QTRY_VERIFY_WITH_TIMEOUT(pNet->Held() == 1, 5000);
    const auto t0 = steady_clock::now();
    Trigger(rig.Frame(), ID_APP_EXIT);
    rig.CloseFrame();
    const auto elapsed = steady_clock::now() - t0;
    qInfo("exit took %lld ms",
          static_cast<long long>(duration_cast<milliseconds>(elapsed).count()));
    QVERIFY(elapsed < Slack(milliseconds(300)));
    pNet->Release(false);
}

QTEST_MAIN(CConnectTest)
#include "ConnectTest.moc"
