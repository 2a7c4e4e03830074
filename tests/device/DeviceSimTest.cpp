// The device operations against the simulated counter on its in-process
// virtual line, with scripted fakes for the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "device/DeviceOps.h"
#include "link/PosixSerialPort.h"
#include "model/TextCodec.h"
#include "sim/SimCounter.h"
#include "sim/SimPtyServer.h"
#include "sim/SimVirtualLine.h"
#include "support/DeviceRig.h"
#include "support/Timing.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Fixture that starts each test with the device operations on the in-process virtual line, and
// adds helpers that keep the simulated counter and the PC's port settings in step before
// connecting.
class DeviceSim : public ::testing::Test, protected rn52test::CDeviceRig {
protected:
    // The ops start in Вирс at baud index 8. Most tests then call Connect, which applies the
    // settings again and runs the probe.
    void SetUp() override { MakeOpsOnVirtualLine(kProtocolVirs, 8); }

    // The counter's baud index and the PC's port settings for it; then set up and probe.
    bool Connect(int nProtocol = kProtocolVirs, uint16_t wBaudIndex = 8) {
        // The counter's bPS is written first, so both ends use the same baud index. Address and
        // address length are read back from the simulator, so the probe always goes to wherever
        // the counter sits now. The return value is ApplyPortSettings, which the tests treat as
        // "probe succeeded".
        EXPECT_TRUE(pSim->SetParameter("bPS", wBaudIndex));
        PortSettings ps;
        ps.strPort = kSimVirtualPortName;
        ps.nProtocol = nProtocol;
        ps.wBaudIndex = wBaudIndex;
        ps.wAddress = GetSim("Addr");
        ps.wAddrLen = GetSim("A.Len");
        // The settings are only stored here; opening the port and probing the counter happen in
        // ApplyPortSettings.
        pOps->SetPortSettings(ps);
        return pOps->ApplyPortSettings();
    }
    // An unknown name records a non-fatal failure that carries the name, and returns 0, so the
    // test goes on and a misspelt row is named in the output.
    int64_t GetSim(const char* szName) {
        int64_t n = 0;
        EXPECT_TRUE(pSim->GetParameter(szName, n)) << szName;
        return n;
    }
    // ASSERT inside a void helper returns from the helper only, so a failed set does not stop the
    // calling test by itself.
    void SetSim(const char* szName, int64_t n) {
        ASSERT_TRUE(pSim->SetParameter(szName, n)) << szName;
    }
};

// ---- Connection -----------------------------------------------------------------

TEST_F(DeviceSim, ProbeFindsTheCounterInEveryProtocol) {
    // nModel is set back to 1 before each protocol. Expecting 0 afterwards then proves that this
    // protocol's probe set it, not the previous one.
    for (int nProtocol : {kProtocolRtu, kProtocolAscii, kProtocolVirs}) {
        nModel = 1;
        EXPECT_TRUE(Connect(nProtocol)) << ProtocolName(nProtocol);
        EXPECT_TRUE(pOps->IsConnected());
        EXPECT_EQ(nModel, 0) << "a РН52 answered";
        // The last controls update must report connected, and the device name shown must be the
        // one the counter gave.
        EXPECT_EQ(ui.controls.updates.back(), true);
        EXPECT_EQ(ui.controls.strDevice, "RN52");
    }
    // None of the three connections may show a message box.
    EXPECT_TRUE(BoxTexts().empty());
}

// The counter is reachable but now reports a different name, then answers from a different
// address; both must leave the view unconnected.
TEST_F(DeviceSim, AnotherNameOrNoAnswerIsNotConnected) {
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(pSim->SetText("dev", "RN62"));
    // Both rows are marked as read first, so the failed probe shows which states it clears: U1 is
    // reset, bPS keeps its state.
    params.GetRow(ROW_U1).byState = kStateRead;
    params.GetRow(ROW_BPS).byState = kStateRead;
    EXPECT_FALSE(pOps->ProbeDevice());
    EXPECT_FALSE(pOps->IsConnected());
    EXPECT_EQ(ui.controls.updates.back(), false);
    EXPECT_EQ(params.GetRow(ROW_U1).byState, kStateNone) << "rows 1..24 lose their states";
    EXPECT_EQ(params.GetRow(ROW_BPS).byState, kStateRead) << "bPS keeps its state";
    // The name is correct again, but the counter moves to 17 while the PC still asks at the
    // address Connect gave it. The failure here is no answer, not a wrong name.
    ASSERT_TRUE(pSim->SetText("dev", "RN52"));
    SetSim("Addr", 17);
    EXPECT_FALSE(pOps->ProbeDevice()) << "nobody at address 16";
}

// A path that cannot be opened makes ApplyPortSettings fail with exactly one error box. The box
// text must contain the path.
TEST_F(DeviceSim, PortThatCannotOpenShowsTheEngineMessage) {
    PortSettings ps;
    ps.strPort = "/nonexistent/ttyRN52";
    pOps->SetPortSettings(ps);
    EXPECT_FALSE(pOps->ApplyPortSettings());
    ASSERT_EQ(ui.messages.boxes.size(), 1u);
    EXPECT_EQ(ui.messages.boxes[0].eIcon, EMsgIcon::Error);
    EXPECT_NE(ui.messages.boxes[0].strText.find("/nonexistent/ttyRN52"), std::string::npos);
    EXPECT_FALSE(pOps->IsConnected());
}

// The counter is placed at the low byte that 300 would shrink to (300 = 256 + 44). It would answer
// if the address were cut to one byte.
TEST_F(DeviceSim, ModbusAddressAboveOneByteNeverReachesTheCounterAtItsLowByte) {
    // 300 in one Modbus byte would be 44: the counter at 44 must never hear it.
    SetSim("Addr", 44);
    for (int nProtocol : {kProtocolRtu, kProtocolAscii}) {
        SCOPED_TRACE(ProtocolName(nProtocol));
        PortSettings ps;
        ps.strPort = kSimVirtualPortName;
        ps.nProtocol = nProtocol;
        ps.wBaudIndex = 8;
        ps.wAddress = 300;
        // The frame count is taken per protocol. An unchanged count afterwards shows the settings
        // were refused before any request went on the line.
        const uint64_t nFrames = pSim->GetStats().nFrames;
        pOps->SetPortSettings(ps);
        EXPECT_FALSE(pOps->ApplyPortSettings());
        EXPECT_FALSE(pOps->IsConnected());
        EXPECT_EQ(ui.controls.updates.back(), false);
        EXPECT_EQ(pSim->GetStats().nFrames, nFrames) << "nothing went out";
    }
}

// The link monitor must keep retrying the protocol the user last asked for, not the one that last
// worked.
TEST_F(DeviceSim, LinkMonitorRetriesTheSettingsAskedForAfterAFailedSetUp) {
    // Connected in RTU; the user then picks Вирс on a port that is gone for the moment.
    ASSERT_TRUE(Connect(kProtocolRtu));
    pOps->StartLinkMonitor();
    // With the line unplugged, applying Вирс fails. Queued work is handled so the failure is
    // settled before the port returns.
    pLine->SetPlugged(false);
    PortSettings ps = pOps->GetPortSettings();
    ps.nProtocol = kProtocolVirs;
    pOps->SetPortSettings(ps);
    EXPECT_FALSE(pOps->ApplyPortSettings());
    HandleQueued();
    EXPECT_FALSE(pOps->IsConnected());
    // The port comes back: the monitor reconnects with what was asked for.
    pLine->SetPlugged(true);
    // A LinkChanged notice with nParam 1 arrives together with IsConnected true; in this test it
    // comes from the monitor, not from any further call.
    auto back = RunUntil(ENotify::LinkChanged, 5s);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->nParam, 1);
    EXPECT_TRUE(pOps->IsConnected());
    // Вирс, the protocol asked for, is in use, not the RTU the connection started with.
    EXPECT_EQ(pOps->GetProtocol().GetProtocol(), kProtocolVirs);
    // An unplugged port with settings the counter does not answer stays unconnected.
    pLine->SetPlugged(false);
    HandleQueued();
    // The counter still runs at index 8 and the PC now asks for index 4, so no probe can succeed
    // unless the monitor falls back to the old baud rate. The expectation fails only if a notice
    // arrives and the view is connected.
    ps.wBaudIndex = 4;
    pOps->SetPortSettings(ps);
    EXPECT_FALSE(pOps->ApplyPortSettings());
    pLine->SetPlugged(true);
    EXPECT_FALSE(RunUntil(ENotify::LinkChanged, 2500ms) && pOps->IsConnected())
        << "the monitor never goes back to the old baud rate";
    // The monitor is stopped before the fixture is torn down.
    pOps->StopWorkers();
}

// A network port whose reopen blocks inside the port factory. Stopping the workers must return
// without waiting for that reopen.
TEST(DeviceNet, StoppingTheLinkMonitorGivesUpItsReconnect) {
    // A network port whose reconnect hangs (a name lookup or a connect that
    // never returns): stopping the monitor must not wait for it.
    struct tagGATE {
        // Shared by the test and the factory lambda. bArmed makes later opens block, bHeld reports
        // that one is blocked, and bReleased lets it go.
        std::mutex mutex;
        std::condition_variable cond;
        bool bArmed = false, bHeld = false, bReleased = false;
    };
    // The gate is shared-owned because the lambda keeps a copy. A reopen that StopWorkers left
    // behind may still be waiting on it after the test body ends.
    auto pGate = std::make_shared<tagGATE>();
    rn52test::CDeviceRig rig;
    rig.MakeOpsOnTcp(kProtocolVirs, 2);
    // Until armed, the factory opens the real system port. Once armed, it signals bHeld, waits up
    // to 5 s for bReleased, then fails with a lookup reason and a null port.
    rig.pOps->SetPortFactory([pGate](const std::string& strName, std::string& strReason) {
        std::unique_lock lock(pGate->mutex);
        if (pGate->bArmed) {
            pGate->bHeld = true;
            pGate->cond.notify_all();
            pGate->cond.wait_for(lock, 5s, [&] { return pGate->bReleased; });
            strReason = "Name or service not known";
            return std::unique_ptr<IPort>();
        }
        lock.unlock();
        return OpenSystemPort(strName, strReason);
    });
    // This first open happens before arming, so it connects for real.
    ASSERT_TRUE(rig.pOps->ApplyPortSettings());
    rig.pOps->StartLinkMonitor();
    {
        std::lock_guard lock(pGate->mutex);
        pGate->bArmed = true;
    }
    // Closing the network end makes the monitor lose the link and try to reopen through the armed
    // factory.
    rig.pNet->Close();
    {
        std::unique_lock lock(pGate->mutex);
        // StopWorkers is timed only once the reopen is blocked inside the factory; otherwise the
        // test would not measure a hanging reconnect.
        ASSERT_TRUE(pGate->cond.wait_for(lock, 5s, [&] { return pGate->bHeld; }));
    }
    const auto t0 = Clock::now();
    rig.pOps->StopWorkers();
    // StopWorkers has to return within the allowance even though the factory call has not come
    // back.
    EXPECT_LT(Clock::now() - t0, rn52test::Slack(300ms));
    EXPECT_FALSE(rig.pOps->IsLinkMonitorRunning());
    // Releasing the gate lets the blocked reopen finish at once instead of running out its 5 s
    // wait.
    std::lock_guard lock(pGate->mutex);
    pGate->bReleased = true;
    pGate->cond.notify_all();
}

// The stored port settings name address 20, while the configuration's bPS and Addr match the
// counter. Starting must fall back to the configuration and connect at 16.
TEST_F(DeviceSim, StartFallsBackToTheConfigurationsLinkSettings) {
    // The last settings name address 20; the configuration and the counter say 16.
    ASSERT_TRUE(Connect());
    PortSettings ps = pOps->GetPortSettings();
    ps.wAddress = 20;
    pOps->SetPortSettings(ps);
    params.v.bPS = 8;
    params.v.Addr = 16;
    ASSERT_TRUE(pOps->ConnectAtStart());
    EXPECT_EQ(pOps->GetDeviceAddress(), 16);
    // After the initial update the link monitor is running and the controls have been shown at
    // least once.
    pOps->FinishInitialUpdate();
    EXPECT_TRUE(pOps->IsLinkMonitorRunning());
    EXPECT_FALSE(ui.controls.shown.empty());
}

// ---- Reading --------------------------------------------------------------------

TEST_F(DeviceSim, ReadAllInEveryProtocol) {
    // The same full read in each protocol, each on a fresh connection.
    for (int nProtocol : {kProtocolRtu, kProtocolAscii, kProtocolVirs}) {
        SCOPED_TRACE(ProtocolName(nProtocol));
        // Every row's state is cleared except the last table row, so the states checked below come
        // from this pass only.
        for (int i = 0; i < ROW_COUNT - 1; ++i)
            params.GetRow(i).byState = kStateNone;
        // A new progress fake per protocol keeps the counts and the final position per run.
        ui.progress = CFakeProgress();
        ui.pages.calls.clear();
        // U1 differs per protocol, so a value left over from the previous protocol's read cannot
        // pass.
        SetSim("U1", 12345 + nProtocol);
        SetSim("F", 777);
        SetSim("brHt", 1);
        ASSERT_TRUE(Connect(nProtocol));

        EXPECT_TRUE(pOps->ReadAll());
        EXPECT_EQ(params.v.U1, 12345 + nProtocol);
        EXPECT_EQ(params.v.F, 777u);
        EXPECT_EQ(params.v.brHt, 1);
        // Every row from bPS to SiG must be marked read, while PASS stays untouched.
        for (int i = ROW_BPS; i <= ROW_SIG; ++i)
            EXPECT_EQ(params.GetRow(i).byState, kStateRead) << i;
        EXPECT_EQ(params.GetRow(ROW_PASS).byState, kStateNone) << "read all leaves PASS";
        EXPECT_TRUE(BoxTexts().empty());
        EXPECT_EQ(ui.pages.calls, std::vector<std::string>{"show all"});
        // the progress protocol: 24 rows, 24 steps, 100 %
        const auto& calls = ui.progress.calls;
        ASSERT_GE(calls.size(), 6u);
        EXPECT_EQ(calls[0], "open");
        EXPECT_EQ(calls[1], "message Идет чтение параметров из устройства...");
        EXPECT_EQ(calls[2], "range 24");
        EXPECT_EQ(calls[3], "pos 0");
        EXPECT_EQ(calls[4], "step-size 1");
        // The first row message names bPS, so rows are read in table order starting at bPS.
        EXPECT_EQ(calls[5], "message Чтение параметра: bPS\n");
        EXPECT_EQ(calls.back(), "close");
        EXPECT_EQ(ui.progress.Count("step"), 24);
        EXPECT_EQ(ui.progress.Count("pump"), 24);
        EXPECT_EQ(ui.progress.state.GetPos(), 24);
        EXPECT_EQ(ui.progress.state.GetPercentText(), "100%");
        EXPECT_FALSE(ui.progress.bOpen);
    }
}

// Each tab reads only its own span of rows. For example, the common tab covers FREQ..SIG, six
// rows, so six steps are expected.
TEST_F(DeviceSim, ReadGroupOfEachTab) {
    ASSERT_TRUE(Connect());
    struct {
        int nTab, nFirst, nLast;
    } cases[] = {
        {kTabModes, ROW_DP, ROW_F}, {kTabCommon, ROW_FREQ, ROW_SIG}, {kTabNet, ROW_BPS, ROW_RSDL}};
    for (const auto& c : cases) {
        for (int i = 0; i < ROW_COUNT - 1; ++i)
            params.GetRow(i).byState = kStateNone;
        ui.pages.calls.clear();
        ui.progress.calls.clear();
        EXPECT_TRUE(pOps->ReadGroup(c.nTab));
        // Rows outside the tab's span, up to PASS, must keep the cleared state.
        for (int i = ROW_BPS; i <= ROW_PASS; ++i)
            EXPECT_EQ(params.GetRow(i).byState,
                      i >= c.nFirst && i <= c.nLast ? kStateRead : kStateNone)
                << "tab " << c.nTab << " row " << i;
        // Only the tab just read is shown again.
        EXPECT_EQ(ui.pages.calls, std::vector<std::string>{"show " + std::to_string(c.nTab)});
        EXPECT_EQ(ui.progress.Count("step"), c.nLast - c.nFirst + 1);
    }
    EXPECT_TRUE(BoxTexts().empty());
}

// A single row read goes directly, without opening the progress window.
TEST_F(DeviceSim, OneRowWithoutProgressWindow) {
    ASSERT_TRUE(Connect());
    SetSim("SiG", 1);
    EXPECT_TRUE(pOps->ReadSettingsAt(&params.v.SiG, 1));
    EXPECT_EQ(params.v.SiG, 1);
    EXPECT_EQ(params.GetRow(ROW_SIG).byState, kStateRead);
    EXPECT_TRUE(ui.progress.calls.empty());
    // the last rows of the table are accepted, one beyond is not
    EXPECT_TRUE(pOps->ReadSettingsAt(&params.v.StSt, 2));
    EXPECT_FALSE(pOps->ReadSettingsAt(&params.v.rStC, 2));
}

// The counter stays silent from the first request, so the full read fails on bPS.
TEST_F(DeviceSim, SilentCounterAtTheFirstRow) {
    ASSERT_TRUE(Connect());
    params.v.U1 = 4242;
    pSim->AddFault({ESimFault::Silence});
    bool bProgressOpenAtBox = true;
    // The box callback records whether the progress window was still open at the moment the box
    // appeared.
    ui.messages.onBox = [&](const tagBOX&) { bProgressOpenAtBox = ui.progress.bOpen; };
    EXPECT_FALSE(pOps->ReadAll());
    ASSERT_EQ(ui.messages.boxes.size(), 1u);
    EXPECT_EQ(ui.messages.boxes[0].strText,
              "Чтение параметра: bPS\nПревышено время ожидания ответа.");
    EXPECT_EQ(ui.messages.boxes[0].eIcon, EMsgIcon::Error);
    EXPECT_FALSE(bProgressOpenAtBox) << "the window closes before the box";
    // U1 was set locally just before the read; it must survive the failed read.
    EXPECT_EQ(params.v.U1, 4242) << "no value changes";
    // The pages are shown once even on failure, with the unchanged block.
    EXPECT_EQ(ui.pages.calls, std::vector<std::string>{"show all"})
        << "the pages show the unchanged block";
}

// Only the fifth request is lost. The four rows before A.Len keep their read state, A.Len and all
// rows after it stay unread, and the progress count stops at 4.
TEST_F(DeviceSim, FailureInTheMiddleKeepsTheRowsBefore) {
    ASSERT_TRUE(Connect());
    pSim->AddFault({ESimFault::Silence, 5}); // the fifth request: A.Len
    EXPECT_FALSE(pOps->ReadAll());
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(BoxTexts()[0], "Чтение параметра: A.Len\nПревышено время ожидания ответа.");
    for (int i = ROW_BPS; i < ROW_ALEN; ++i)
        EXPECT_EQ(params.GetRow(i).byState, kStateRead) << i;
    for (int i = ROW_ALEN; i <= ROW_SIG; ++i)
        EXPECT_EQ(params.GetRow(i).byState, kStateNone) << i;
    EXPECT_EQ(ui.progress.Count("step"), 4);
    EXPECT_FALSE(ui.progress.bOpen);
}

// ---- Writing: device modes and write access ----------------------------------------

struct tagMODE_CASE {
    // Each field describes one case. wCur is the counter's mode and answers is the password
    // dialog's queue, where nullopt means the dialog was cancelled. bWritten and boxes are the
    // expected outcome, and nDialogs is how many password dialogs must appear.
    const char* szName;
    uint16_t wCur;
    uint16_t wPassword;                           // the counter's
    std::vector<std::optional<uint32_t>> answers; // the password dialog's
    bool bWritten;
    std::vector<std::string> boxes;
    size_t nDialogs;
};

// Modes 0 and 2 write without asking. Mode 1 refuses with a box. Mode 3 with password 0 writes and
// announces open access. Mode 3 with a real password asks until the right answer, the third here,
// or until the dialog is cancelled.
TEST_F(DeviceSim, WriteInEachDeviceMode) {
    const std::string strOpened =
        "Доступ к записи параметров открыт! Будет установлен режим доступа без пароля!";
    const tagMODE_CASE cases[] = {
        {"mode 0", 0, 0, {}, true, {}, 0},
        {"mode 2", 2, 0, {}, true, {}, 0},
        {"mode 1",
         1,
         0,
         {},
         false,
         {"Устройство находится в режиме настройки!\nВ данный момент настройки не могут быть "
          "записаны!"},
         0},
        {"mode 3, factory password", 3, 0, {}, true, {strOpened}, 0},
        {"mode 3, wrong twice", 3, 1234, {1111, 2222, 1234}, true, {strOpened}, 3},
        {"mode 3, cancelled", 3, 1234, {std::nullopt}, false, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        ui.messages.boxes.clear();
        ui.password.captions.clear();
        // The dialog answers are queued per case, and the dialog consumes them in order.
        ui.password.answers.assign(c.answers.begin(), c.answers.end());
        ui.progress = CFakeProgress();
        // The counter's values, password and mode are set before Connect, so each case starts from
        // a known counter.
        SetSim("U1", 1);
        SetSim("U2", 2);
        SetSim("PASS", c.wPassword);
        SetSim("Cur", c.wCur);
        ASSERT_TRUE(Connect());
        params.v.U1 = 5001;
        params.v.U2 = 5002;
        // The document's PASS starts at 4444, so the cancelled case can show it replaced.
        params.v.PASS = 4444;
        // Two rows starting at U1 are written, so both U1 and U2 must change, or neither.
        const bool bOk = pOps->WriteSettingsAt(&params.v.U1, 2);
        EXPECT_EQ(bOk, c.bWritten);
        EXPECT_EQ(GetSim("U1"), c.bWritten ? 5001 : 1);
        EXPECT_EQ(GetSim("U2"), c.bWritten ? 5002 : 2);
        if (c.bWritten) {
            EXPECT_EQ(params.GetRow(ROW_U2).byState, kStateWritten);
        }
        EXPECT_EQ(BoxTexts(), c.boxes);
        for (const auto& box : ui.messages.boxes)
            EXPECT_EQ(box.eIcon, EMsgIcon::Warning);
        EXPECT_EQ(ui.password.captions, std::vector<std::string>(c.nDialogs, "Ввод пароля"));
        EXPECT_FALSE(ui.progress.bOpen) << "the window is always closed";
        // After a successful write in mode 3 the counter is left in mode 0.
        if (c.wCur == 3 && c.bWritten) {
            EXPECT_EQ(GetSim("Cur"), 0) << "access without password";
        }
        if (c.wCur == 3 && !c.bWritten) {
            // In the cancelled case the document's PASS is left at 0, not at the 4444 set before
            // the write.
            EXPECT_EQ(params.v.PASS, 0) << "PASS holds the last tried password";
        }
    }
}

// The six rows of the common tab give a progress range of 8, two more than the rows. All 8 steps
// are taken, so the bar ends at 100%.
TEST_F(DeviceSim, WriteProgressReachesCountPlusTwo) {
    ASSERT_TRUE(Connect());
    EXPECT_TRUE(pOps->WriteGroup(kTabCommon)); // 6 rows
    EXPECT_EQ(ui.progress.calls[0], "open");
    EXPECT_EQ(ui.progress.calls[1], "message Идет запись параметров в устройство...");
    EXPECT_EQ(ui.progress.calls[2], "range 8");
    EXPECT_EQ(ui.progress.Count("step"), 8);
    EXPECT_EQ(ui.progress.state.GetPercentText(), "100%");
    EXPECT_EQ(ui.progress.calls.back(), "close");
    EXPECT_EQ(ui.pages.calls, std::vector<std::string>{"show 1"});
    for (int i = ROW_FREQ; i <= ROW_SIG; ++i)
        EXPECT_EQ(params.GetRow(i).byState, kStateWritten) << i;
}

// The link rows are set to what the PC uses, so writing them keeps the link. PASS is given a
// non-zero value that would lock the counter if it were written.
TEST_F(DeviceSim, WriteAllNeverWritesThePassword) {
    SetSim("Cur", 0);
    ASSERT_TRUE(Connect());
    params.v.bPS = 8; // the link rows as the PC uses them
    params.v.Addr = 16;
    params.v.PASS = 1234;
    params.v.brHt = 2;
    EXPECT_TRUE(pOps->WriteAll());
    EXPECT_EQ(GetSim("brHt"), 2);
    EXPECT_EQ(GetSim("Cur"), 0) << "writing PASS would have locked the counter";
    // PASS gets no state because WriteAll leaves it out.
    EXPECT_EQ(params.GetRow(ROW_PASS).byState, kStateNone);
    EXPECT_EQ(ui.pages.calls, std::vector<std::string>{"show all"});
}

// ---- Writing: refusals, retry, APLY, address change ----------------------------------

struct tagREFUSAL_CASE {
    // Each case sets the counter's values listed in device, then changes one value in the document
    // with set. It writes only row nRow and expects exactly szText in the warning box.
    const char* szName;
    std::vector<std::pair<const char*, int64_t>> device; // the counter's values first
    std::function<void(tagVALUES_RN52&)> set;            // the written value
    int nRow;
    const char* szText;
};

// Each case breaks one rule that depends either on the written value alone or on the counter's
// other values. In the first case the counter has inP 2 and U1 -5, and inP is set to 1; the box
// quotes U1 -5 and U2 0 from the values read back.
TEST_F(DeviceSim, RefusedValuesAreExplained) {
    const tagREFUSAL_CASE cases[] = {
        {"inP with a negative setpoint",
         {{"inP", 2}, {"U1", -5}},
         [](auto& v) { v.inP = 1; },
         ROW_INP,
         "Ошибка записи параметра inP (1)!\nНельзя установить режим прямого или обратного счета "
         "при "
         "отрицательной уставке\nУставка 1 = -5, Уставка 2 = 0."},
        {"inP with outputs on multiples",
         {{"inP", 0}, {"U1", 5}, {"oUt", 3}},
         [](auto& v) { v.inP = 2; },
         ROW_INP,
         "Ошибка записи параметра inP (2)!\nПри режиме работы ВУ <ВУ вкл. на время кратно "
         "уставке>, "
         "установленном в приборе\nнельзя задать режим счета не равный прямому или обратному."},
        {"oUt 3 with inP 4",
         {{"oUt", 0}, {"inP", 4}},
         [](auto& v) { v.oUt = 3; },
         ROW_OUT,
         "Ошибка записи параметра oUt (3)!\nНельзя установить режим работы ВУ <ВУ вкл. на время "
         "кратно уставке>\nесли режим счета не равен 0 (прямой) или 1 (обратный)\nРежим счета = "
         "4."},
        {"U1 negative in direct counting",
         {{"inP", 0}},
         [](auto& v) { v.U1 = -1; },
         ROW_U1,
         "Ошибка записи параметра U1 (-1)!\nПри прямом или обратном режиме счета уставка должна "
         "быть "
         "в пределах 0 - 999999."},
        {"U2 below -99999 in command counting",
         {{"inP", 2}},
         [](auto& v) { v.U2 = -100000; },
         ROW_U2,
         "Ошибка записи параметра U2 (-100000)!\nПри режиме счета, отличном от прямого и "
         "обратного,\nуставка должна быть в пределах -99999 - 999999."},
        {"F above 99999 with FdP 0",
         {{"FdP", 0}},
         [](auto& v) { v.F = 100000; },
         ROW_F,
         "Ошибка записи параметра F (100000)!\nПри положении десятичной точки множителя равном "
         "0\nмножитель должен быть в пределах 0 - 99999."},
        {"F above 999999",
         {{"FdP", 3}},
         [](auto& v) { v.F = 1000000; },
         ROW_F,
         "Ошибка записи параметра F (1000000)!\nЗначение должно быть в пределах 0 - 999999"},
        {"Addr above 254 with 8-bit addresses",
         {},
         [](auto& v) { v.Addr = 300; },
         ROW_ADDR,
         "Ошибка записи параметра Addr (300)!\nЗначение не должно быть больше 254\nпри "
         "установленной в приборе длине адреса 0 = 8 бит."},
        {"Addr 255",
         {},
         [](auto& v) { v.Addr = 255; },
         ROW_ADDR,
         "Ошибка записи параметра Addr (255)!\nЗначение не должно быть 255 (групповой адрес для "
         "протокола Вирс)."},
        {"rS.dL",
         {},
         [](auto& v) { v.rSdL = 46; },
         ROW_RSDL,
         "Ошибка записи параметра rS.dL (46)!\nЗначение должно быть в пределах 0 - 45."},
        {"t1",
         {},
         [](auto& v) { v.t1 = 5; },
         ROW_T1,
         "Ошибка записи параметра t1 (5)!\nЗначение должно быть в пределах 10 - 999990."},
        {"FrEq",
         {},
         [](auto& v) { v.FrEq = 0; },
         ROW_FREQ,
         "Ошибка записи параметра FrEq (0)!\nЗначение должно быть в пределах 1 - 50000"},
        {"brHt",
         {},
         [](auto& v) { v.brHt = 9; },
         ROW_BRHT,
         "Ошибка записи параметра brHt (9)!\nЗначение должно быть в пределах 0 - 3"},
    };
    // The same table is run in RTU and in Вирс.
    for (int nProtocol : {kProtocolRtu, kProtocolVirs}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.szName) + " " + ProtocolName(nProtocol));
            // A fresh simulator supplies the starting values of the eight rows the cases touch.
            // Each case then starts from the same counter state, whatever the previous case wrote.
            CSimCounter fresh;
            for (const char* szRow : {"inP", "oUt", "U1", "U2", "F", "FdP", "Addr", "A.Len"}) {
                int64_t n = 0;
                ASSERT_TRUE(fresh.GetParameter(szRow, n));
                SetSim(szRow, n);
            }
            for (const auto& [szRow, n] : c.device)
                SetSim(szRow, n);
            ASSERT_TRUE(Connect(nProtocol));
            // A full read fills the document with the counter's values, which the refusal checks
            // and texts rely on.
            ASSERT_TRUE(pOps->ReadAll());
            ui.messages.boxes.clear();
            c.set(params.v);
            // Only the single row under test is written.
            EXPECT_FALSE(pOps->WriteSettingsRange(c.nRow, 1));
            ASSERT_EQ(ui.messages.boxes.size(), 1u);
            EXPECT_EQ(ui.messages.boxes[0].strText, c.szText);
            EXPECT_EQ(ui.messages.boxes[0].eIcon, EMsgIcon::Warning);
            // The refused row gets no state.
            EXPECT_EQ(params.GetRow(c.nRow).byState, kStateNone);
            // After a refusal the protocol must still point at the document's parameter block.
            EXPECT_EQ(pOps->GetProtocol().GetParameters(), &params);
        }
    }
}

// Request 1 reads Cur and request 2, the first write of U1, is lost. The retry is request 3 and
// succeeds, so no box appears.
TEST_F(DeviceSim, RowFailingOnceSucceedsOnTheRetry) {
    ASSERT_TRUE(Connect());
    pSim->AddFault({ESimFault::Silence, 2}); // 1 reads Cur, 2 writes U1, 3 is the retry
    params.v.U1 = 654321;
    EXPECT_TRUE(pOps->WriteSettingsAt(&params.v.U1, 1));
    EXPECT_EQ(GetSim("U1"), 654321);
    EXPECT_EQ(params.GetRow(ROW_U1).byState, kStateWritten);
    EXPECT_TRUE(BoxTexts().empty()) << "no message";
}

// t1 is lost at request 2 and t2 goes through at request 3, so t1's retry comes after the
// remaining rows, at request 4. That retry is lost too, and t1 is reported in a single collected
// box while t2 is still written.
TEST_F(DeviceSim, RowFailingTwiceIsCollected) {
    ASSERT_TRUE(Connect());
    pSim->AddFault({ESimFault::Silence, 2}); // writing t1 (request 2)
    pSim->AddFault({ESimFault::Silence, 4}); // and its retry (request 4, after t2)
    params.v.t1 = 500;
    params.v.t2 = 600;
    EXPECT_FALSE(pOps->WriteSettingsAt(&params.v.t1, 2));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Ошибка записи параметра t1\n"});
    EXPECT_EQ(params.GetRow(ROW_T1).byState, kStateNone);
    EXPECT_EQ(params.GetRow(ROW_T2).byState, kStateWritten);
    EXPECT_EQ(GetSim("t2"), 600);
}

// The 11 rows of the modes tab have 10 gaps between them, so with 50 ms between writes the whole
// group takes at least 500 ms.
TEST_F(DeviceSim, WriteDelayHoldsEveryWriteWhileWriting) {
    ASSERT_TRUE(Connect());
    const auto t0 = Clock::now();
    EXPECT_TRUE(pOps->WriteGroup(kTabModes)); // 11 rows, 10 waits between them
    EXPECT_GE(Clock::now() - t0, 10 * 50ms);
    // Afterwards the delay is off again: a delay left on holds every write 50 ms,
    // while load lengthens only some, so the fastest of a few shows it.
    Clock::duration fastest = Clock::duration::max();
    // Five direct writes are timed and the fastest is kept. Load only lengthens some writes, while
    // a delay left on would lengthen every one of them.
    for (int i = 0; i < 5; ++i) {
        const auto t1 = Clock::now();
        EXPECT_EQ(pOps->GetProtocol().WriteByValue(&params.v.brHt, 16), RC_OK);
        fastest = std::min(fastest, Clock::now() - t1);
    }
    EXPECT_LT(fastest, 50ms);
}

// Starting at index 2 and writing bPS 8 makes the counter apply its new link. Afterwards its line
// runs at 115200, the PC's settings follow to index 8, and the link still works.
TEST_F(DeviceSim, AplyFollowsLinkRowsInVirs) {
    ASSERT_TRUE(Connect(kProtocolVirs, 2)); // 9600
    params.v.bPS = 8;
    EXPECT_TRUE(pOps->WriteSettingsAt(&params.v.bPS, 1));
    EXPECT_FALSE(pSim->HasPendingLink()) << "APLY was sent";
    EXPECT_EQ(pSim->GetActiveLine().dwBaud, 115200u);
    EXPECT_EQ(pOps->GetPortSettings().wBaudIndex, 8) << "the PC followed";
    EXPECT_TRUE(pOps->IsConnected());
    EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(DeviceSim, AplyFailingTwiceIsCollected) {
    // The replies to "APLY" are lost (the counter applies it all the same, so
    // the value written is the one in use: the line stays as it is).
    ASSERT_TRUE(Connect(kProtocolVirs, 8));
    // The numbers count requests from the start of the write. Both APLY replies are lost, so APLY
    // fails once and again on the retry.
    pSim->AddFault({ESimFault::Silence, 3}); // 1 Cur, 2 bPS, 3 APLY,
    pSim->AddFault({ESimFault::Silence, 5}); // 4 bPS again, 5 APLY again
    params.v.bPS = 8;
    // The write fails, bPS gets no state, and the baud index stays at 8, which is also the value
    // that was written.
    EXPECT_FALSE(pOps->WriteSettingsAt(&params.v.bPS, 1));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Ошибка записи команды APLY для bPS\n"});
    EXPECT_EQ(params.GetRow(ROW_BPS).byState, kStateNone);
    EXPECT_EQ(pOps->GetPortSettings().wBaudIndex, 8);
}

// In RTU, writing Addr moves the counter, and the next row, rS.dL, must go to the new address.
TEST_F(DeviceSim, AddressChangeInModbusMovesTheFollowingRows) {
    ASSERT_TRUE(Connect(kProtocolRtu));
    params.v.Addr = 20;
    params.v.rSdL = 7;
    EXPECT_TRUE(pOps->WriteSettingsAt(&params.v.Addr, 2)); // Addr, rS.dL
    // The PC's address and the simulator's active address both become 20, and the probe there
    // succeeds.
    EXPECT_EQ(pOps->GetDeviceAddress(), 20);
    EXPECT_EQ(pSim->GetActiveAddress(), 20);
    EXPECT_EQ(GetSim("rS.dL"), 7) << "written at the new address";
    EXPECT_TRUE(pOps->IsConnected()) << "probed at 20";
    EXPECT_TRUE(BoxTexts().empty());
}

// ---- Factory settings, reset ----------------------------------------------------------

TEST_F(DeviceSim, FactorySettings) {
    // The counter starts off its defaults on three rows, and the PC connects at index 2, the
    // defaults' baud rate. Writing the defaults then leaves the link as it is.
    SetSim("U1", 5);
    SetSim("brHt", 1);
    SetSim("SiG", 1);
    ASSERT_TRUE(Connect(kProtocolVirs, 2)); // the defaults' baud rate
    params.v.U1 = 77;
    // The defaults go into both the document and the counter. The rows are then read back, which
    // is why every row is marked read and the pages are shown twice.
    EXPECT_TRUE(pOps->RestoreFactorySettings());
    CParametersRN52 defaults;
    EXPECT_EQ(params.v.U1, defaults.v.U1);
    EXPECT_EQ(GetSim("U1"), defaults.v.U1);
    EXPECT_EQ(GetSim("brHt"), defaults.v.brHt);
    EXPECT_EQ(GetSim("SiG"), 0);
    EXPECT_EQ(pSim->GetPassword(), 0) << "PASS written with its default";
    for (int i = ROW_BPS; i <= ROW_SIG; ++i)
        EXPECT_EQ(params.GetRow(i).byState, kStateRead) << "read back: " << i;
    EXPECT_EQ(ui.pages.calls, (std::vector<std::string>{"show all", "show all"}));
    EXPECT_TRUE(BoxTexts().empty());
}

// In mode 3 the current password is asked once and given. The default password is still what gets
// written, so the counter ends with password 0.
TEST_F(DeviceSim, FactorySettingsInModeThreeStillWriteTheDefaultPassword) {
    SetSim("PASS", 1234);
    SetSim("Cur", 3);
    ASSERT_TRUE(Connect(kProtocolVirs, 2));
    ui.password.answers = {1234};
    EXPECT_TRUE(pOps->RestoreFactorySettings());
    EXPECT_EQ(pSim->GetPassword(), 0) << "not the access code 8637";
    EXPECT_EQ(params.v.PASS, 0);
}

// With nModel 1 the document is an RN62 one. Restoring writes the document's own values, so U1
// 5555 ends up on both sides.
TEST_F(DeviceSim, FactorySettingsOfAnRn62DocumentWriteItsValues) {
    ASSERT_TRUE(Connect(kProtocolVirs, 2));
    params.v.U1 = 5555;
    nModel = 1;
    pOps->SetDocument(params, nModel);
    EXPECT_TRUE(pOps->RestoreFactorySettings());
    EXPECT_EQ(GetSim("U1"), 5555);
    EXPECT_EQ(params.v.U1, 5555);
}

// A write refused before its first row (front-panel set-up, password not
// given) leaves the document as it was: values, row states and pages.
TEST_F(DeviceSim, FactorySettingsRefusedLeaveTheDocumentAsItWas) {
    // szBox is null when a case expects no box at all.
    struct tagCASE {
        const char* szWhy;
        int nCur;
        const char* szBox; // the one box shown, or null
    };
    const tagCASE cases[] = {
        {"front-panel set-up", 1,
         "Устройство находится в режиме настройки!\nВ данный момент настройки не могут быть "
         "записаны!"},
        {"password cancelled", 3, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szWhy);
        SetSim("Cur", c.nCur);
        SetSim("PASS", 4321);
        SetSim("U1", 5);
        ASSERT_TRUE(Connect(kProtocolVirs, 2));
        ui.messages.boxes.clear();
        ui.pages.calls.clear();
        params.v.U1 = 77;
        params.v.brHt = 1;
        params.v.PASS = 12;
        // One row is marked changed, so the test can show that a refused restore keeps row states.
        params.GetRow(ROW_U1).byState = kStateChanged;
        // The stored bytes of rows 0..24, the rows the command would replace.
        auto settings = [this] {
            std::vector<std::string> bytes;
            for (int i = ROW_BPS; i <= ROW_PASS; ++i)
                bytes.emplace_back(static_cast<const char*>(params.GetRow(i).pValue),
                                   params.GetRow(i).bySize);
            return bytes;
        };
        const std::vector<std::string> before = settings();
        // Mode 1 refuses before anything is sent, and mode 3 stops when the password dialog has no
        // answer. Either way the values, the bytes, the U1 state, the pages and the counter stay
        // as they were.
        EXPECT_FALSE(pOps->RestoreFactorySettings());
        EXPECT_EQ(params.v.U1, 77);
        EXPECT_EQ(params.v.PASS, 12);
        EXPECT_EQ(settings(), before);
        EXPECT_EQ(params.GetRow(ROW_U1).byState, kStateChanged);
        EXPECT_TRUE(ui.pages.calls.empty()) << "the pages keep showing the document";
        EXPECT_EQ(GetSim("U1"), 5) << "nothing written";
        EXPECT_EQ(BoxTexts(),
                  c.szBox ? std::vector<std::string>{c.szBox} : std::vector<std::string>{});
        SetSim("Cur", 0);
    }
}

// StSt 1 keeps the counts at 500 until the reset clears Ctr. The reset is confirmed by an
// information box.
TEST_F(DeviceSim, ResetCommand) {
    SetSim("StSt", 1); // stopped: the counts stay as set
    pSim->SetCounts(500, 500);
    ASSERT_TRUE(Connect());
    EXPECT_TRUE(pOps->IssueReset());
    EXPECT_EQ(GetSim("Ctr"), 0);
    ASSERT_EQ(ui.messages.boxes.size(), 1u);
    EXPECT_EQ(ui.messages.boxes[0].strText, "Выдана команда СБРОС");
    EXPECT_EQ(ui.messages.boxes[0].eIcon, EMsgIcon::Information);

    // In mode 1 the reset is refused with one box.
    SetSim("Cur", 1);
    ui.messages.boxes.clear();
    EXPECT_FALSE(pOps->IssueReset()) << "the mode check applies";
    EXPECT_EQ(BoxTexts().size(), 1u);
}

// ---- Password change ----------------------------------------------------------------

struct tagPASSWORD_CASE {
    // wCur and wPassword set up the counter, and wDocPass is the document's PASS before the
    // change. captions lists the expected dialog captions in order, and wNewPassword is the
    // password the counter must hold afterwards.
    const char* szName;
    uint16_t wCur, wPassword, wDocPass;
    std::vector<std::optional<uint32_t>> answers;
    std::vector<std::string> captions;
    std::vector<std::string> boxes;
    uint16_t wNewPassword; // the counter's password afterwards
};

// Mode 0 asks only for the new password, and mode 2 refuses without any dialog. In mode 3, if the
// document already holds the password, only the new one is asked; otherwise the current one is
// asked until it matches (three tries here) or is cancelled.
TEST_F(DeviceSim, ChangePassword) {
    const std::string strCur = "Ввод текущего пароля", strNew = "Ввод нового пароля";
    const std::string strDone = "Новый пароль был записан и вступил в действие.";
    const tagPASSWORD_CASE cases[] = {
        {"mode 0", 0, 0, 0, {4321}, {strNew}, {strDone}, 4321},
        {"mode 2",
         2,
         99,
         0,
         {4321},
         {},
         {"Устройство находится в режиме настройки с панели!\nВ данный момент настройки не могут "
          "быть записаны!"},
         99},
        {"mode 3, the document holds the password",
         3,
         1234,
         1234,
         {4321},
         {strNew},
         {strDone},
         4321},
        {"mode 3, wrong twice",
         3,
         1234,
         0,
         {1, 2, 1234, 4321},
         {strCur, strCur, strCur, strNew},
         {strDone},
         4321},
        {"mode 3, cancelled", 3, 1234, 0, {std::nullopt}, {strCur}, {}, 1234},
        {"mode 0, new password cancelled", 0, 7, 0, {std::nullopt}, {strNew}, {}, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        ui.messages.boxes.clear();
        ui.password.captions.clear();
        ui.password.answers.assign(c.answers.begin(), c.answers.end());
        ui.controls.shown.clear();
        SetSim("PASS", c.wPassword);
        SetSim("Cur", c.wCur);
        ASSERT_TRUE(Connect());
        params.v.PASS = c.wDocPass;
        // The outcome is taken from the dialogs, the boxes and the counter's password.
        pOps->ChangePassword();
        EXPECT_EQ(ui.password.captions, c.captions);
        EXPECT_EQ(BoxTexts(), c.boxes);
        EXPECT_EQ(pSim->GetPassword(), c.wNewPassword);
        // In modes 0 and 3 the panel shows the mode read during the change.
        if (c.wCur == 0 || c.wCur == 3) {
            ASSERT_FALSE(ui.controls.shown.empty()) << "the panel shows the mode just read";
            EXPECT_EQ(ui.controls.shown[0].strMode, "Счет");
        }
        // A cancelled change in mode 3 must leave the counter's mode at 3.
        if (c.wCur == 3 && c.boxes.empty()) {
            EXPECT_EQ(GetSim("Cur"), 3) << "8637 was not written";
        }
    }
}

// ---- Polling and the log --------------------------------------------------------------

TEST_F(DeviceSim, OneShotReadOfTheOperatingValues) {
    // StSt 1 stops the counter, so 125 pulses stay put. With dP 2 the counter value shows as 1.25.
    SetSim("StSt", 1);
    pSim->SetCounts(125, 125);
    ASSERT_TRUE(Connect());
    params.v.dP = 2;
    EXPECT_TRUE(pOps->ReadOperatingValues());
    ASSERT_EQ(ui.controls.shown.size(), 1u);
    EXPECT_EQ(ui.controls.shown[0].strCounter, "1.25");
    EXPECT_EQ(ui.controls.shown[0].strPulses, "125");
    EXPECT_EQ(ui.controls.shown[0].strStartStop, "Стоп");
    // Вирс reads each run row by row: the window is pumped between the rows too.
    EXPECT_EQ(ui.progress.calls,
              (std::vector<std::string>{"open", "message Идет чтение параметров из устройства...",
                                        "range 8", "pos 0", "step-size 1", "pump", "pump", "pump",
                                        "pump", "pos 4", "pump", "pump", "pos 6", "pump", "pump",
                                        "pos 8", "close"}));

    // With the counter silent, the one-shot read fails with a time-out box. The panel keeps its
    // single earlier update.
    pSim->AddFault({ESimFault::Silence});
    EXPECT_FALSE(pOps->ReadOperatingValues());
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Превышено время ожидания ответа."});
    EXPECT_EQ(ui.controls.shown.size(), 1u) << "the panel is left as it was";
}

TEST_F(DeviceSim, PollingKeepsItsPeriodWhateverTheLineSpeed) {
    // Вирс at 19200 bit/s with replies paced like a real line: one cycle's eight
    // transactions take a good part of the period, which must not add to it.
    ASSERT_TRUE(Connect(kProtocolVirs, 4)); // 19200 bit/s
    // Wire timing makes the simulator pace its replies at the line's real speed, so each cycle
    // spends real time on the line.
    pSim->SetWireTiming(true);
    pOps->SetPollPeriod(500);
    const auto t0 = Clock::now();
    pOps->SetPolling(true);
    std::vector<Clock::time_point> times;
    // Five notice timestamps span four intervals; that is why the divisor below is 4.
    while (times.size() < 5) {
        auto note = RunUntil(ENotify::PollValues, 5s);
        ASSERT_TRUE(note) << "cycle " << times.size();
        times.push_back(note->tp);
    }
    pOps->SetPolling(false);
    const double dCycleMs =
        std::chrono::duration<double, std::milli>(times.back() - times.front()).count() / 4;
    // The cycle must stay near 500 ms plus 2 ms, within 40 ms, whatever the line time, so the
    // period is counted from cycle start to cycle start.
    EXPECT_NEAR(dCycleMs, 502, 40) << "period + 2 ms";
    const double dFirstMs = std::chrono::duration<double, std::milli>(times[0] - t0).count();
    // The first cycle is noticed only after its reads, more than 100 ms after polling started.
    EXPECT_GT(dFirstMs, 100) << "the reads take line time";
    EXPECT_EQ(ui.controls.shown.size(), 5u);
}

// With a one-minute period the worker is waiting most of the time. Stopping must wake it rather
// than let it finish its wait.
TEST_F(DeviceSim, StoppingWithAOneMinutePeriodReturnsAtOnce) {
    ASSERT_TRUE(Connect());
    pOps->SetPollPeriod(60000);
    pOps->SetPolling(true);
    ASSERT_TRUE(RunUntil(ENotify::PollValues, 5s));
    const auto t0 = Clock::now();
    pOps->SetPolling(false);
    EXPECT_LT(Clock::now() - t0, rn52test::Slack(1s));
    EXPECT_FALSE(pOps->IsPolling());
    // and again while a transaction is under way
    pOps->SetPolling(true);
    const auto t1 = Clock::now();
    pOps->StopWorkers();
    EXPECT_LT(Clock::now() - t1, rn52test::Slack(1s));
    EXPECT_EQ(ui.controls.pollingChecks.back(), false);
}

TEST_F(DeviceSim, AnExchangeErrorEndsPollingWithOneNotice) {
    ASSERT_TRUE(Connect());
    pOps->SetPollPeriod(500);
    pOps->SetPolling(true);
    ASSERT_TRUE(RunUntil(ENotify::PollValues, 5s));
    // A lasting silence makes a poll fail, and PollFailed arrives.
    pSim->AddFault({ESimFault::Silence});
    ASSERT_TRUE(RunUntil(ENotify::PollFailed, 5s));
    EXPECT_FALSE(pOps->IsPolling());
    // the worker has been joined: nothing can follow the notice
    const auto rest = ui.notify.Drain();
    for (const auto& note : rest)
        EXPECT_NE(note.eWhat, ENotify::PollFailed);
    for (const auto& note : rest)
        EXPECT_NE(note.eWhat, ENotify::PollValues);
    // Exactly one warning box explains why polling stopped.
    ASSERT_EQ(ui.messages.boxes.size(), 1u);
    EXPECT_EQ(ui.messages.boxes[0].strText,
              "Периодический опрос остановлен\nиз-за ошибки при обмене данными с устройством!");
    EXPECT_EQ(ui.messages.boxes[0].strCaption, "CfgRN52");
    EXPECT_EQ(ui.messages.boxes[0].eIcon, EMsgIcon::Warning);
    EXPECT_EQ(ui.controls.pollingChecks.back(), false);
    // ticking again starts a new worker
    pSim->ClearFaults();
    pOps->SetPolling(true);
    EXPECT_TRUE(RunUntil(ENotify::PollValues, 5s));
    pOps->SetPolling(false);
}

TEST_F(DeviceSim, PollingFillsTheHistoryAndAResetIsARateGap) {
    // The counter counts 200 pulses per second and is polled every 100 ms.
    pSim->SetPulseRate(200);
    ASSERT_TRUE(Connect());
    pOps->SetPollPeriod(100);
    pOps->SetPolling(true);
    const CPollHistory& history = pOps->GetPollHistory();
    // Finds the sample nearest the history's last time stamp.
    const auto last = [&history] { return history.FindNearest(history.GetLastMs()); };
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(RunUntil(ENotify::PollValues, 5s)) << "cycle " << i;
    // Four handled cycles give exactly four samples.
    ASSERT_EQ(history.GetSampleCount(), 4u) << "one sample per handled cycle";
    EXPECT_EQ(std::to_string(static_cast<int64_t>(last()->ext[kSeriesPulses].dMax)),
              pOps->GetShownTexts().strPulses)
        << "the panel's cycle";
    const double dRate = last()->ext[kSeriesRate].dMax;
    // The measured rate must land near 200, within a wide band.
    EXPECT_GT(dRate, 120);
    EXPECT_LT(dRate, 280);

    ASSERT_TRUE(pOps->IssueReset());
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(RunUntil(ENotify::PollValues, 5s)) << "cycle after the reset " << i;
    int nGaps = 0;
    double dMaxRate = 0;
    // Counts the samples marked as rate gaps and finds the largest rate, skipping samples whose
    // rate is NaN.
    history.ForEach([&](const tagPOLL_POINT& p) {
        nGaps += p.bRateGap;
        if (!std::isnan(p.ext[kSeriesRate].dMax))
            dMaxRate = std::max(dMaxRate, p.ext[kSeriesRate].dMax);
    });
    // Exactly two gaps are expected: the first poll, which has no earlier sample, and the reset.
    // Treating the reset as a gap keeps the count drop from showing as a rate spike.
    EXPECT_EQ(nGaps, 2) << "the first poll, and the reset";
    EXPECT_LT(dMaxRate, 400) << "no spike at the reset";

    // Switched off and on: the new run's first poll has no rate either.
    pOps->SetPolling(false);
    HandleQueued();
    pOps->SetPolling(true);
    ASSERT_TRUE(RunUntil(ENotify::PollValues, 5s));
    EXPECT_TRUE(last()->bRateGap);
    pOps->SetPolling(false);
}

TEST_F(DeviceSim, LossOfTheDeviceWhilePollingGivesOneWarning) {
    const std::string strStopped =
        "Периодический опрос остановлен\nиз-за ошибки при обмене данными с устройством!";
    ASSERT_TRUE(Connect());
    // The worker fails first and posts; the device is found lost before that
    // notice is handled.
    pOps->SetPollPeriod(500);
    pOps->SetPolling(true);
    ASSERT_TRUE(RunUntil(ENotify::PollValues, 5s));
    pSim->AddFault({ESimFault::Silence});
    auto failed = ui.notify.TakeUntil(ENotify::PollFailed, 5s);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(pOps->ProbeDevice());
    pOps->OnNotify(failed->eWhat, failed->nParam);
    HandleQueued();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{strStopped});

    // The link monitor finds it lost while the worker waits out a long period.
    pSim->ClearFaults();
    ASSERT_TRUE(pOps->ProbeDevice());
    ui.messages.boxes.clear();
    // A one-minute period keeps the worker waiting, so the link monitor, not the poll, is what
    // notices the loss. Polling stops, and after stopping the workers and handling the queue
    // exactly one box remains.
    pOps->SetPollPeriod(60000);
    pOps->SetPolling(true);
    ASSERT_TRUE(RunUntil(ENotify::PollValues, 5s));
    pOps->StartLinkMonitor();
    pSim->AddFault({ESimFault::Silence});
    ASSERT_TRUE(RunUntil(ENotify::LinkChanged, 5s));
    EXPECT_FALSE(pOps->IsPolling());
    pOps->StopWorkers();
    HandleQueued();
    ASSERT_EQ(ui.messages.boxes.size(), 1u);
    EXPECT_EQ(ui.messages.boxes[0].strText, strStopped);
    EXPECT_EQ(ui.messages.boxes[0].strCaption, "CfgRN52");
}

TEST_F(DeviceSim, StoppingInTheMiddleOfAVirsCycleWaitsForOneTransaction) {
    // 2400 bit/s paced like a real line: a run of four rows takes about a second.
    ASSERT_TRUE(Connect(kProtocolVirs, 0));
    pSim->SetWireTiming(true);
    pOps->SetPollPeriod(60000);
    const uint64_t nFrames = pSim->GetStats().nFrames;
    pOps->SetPolling(true);
    const auto deadline = Clock::now() + 5s;
    // Spins until the simulator has counted a new frame, meaning the cycle's first request is on
    // the line.
    while (pSim->GetStats().nFrames == nFrames && Clock::now() < deadline)
        std::this_thread::yield(); // the first request of the cycle is on the line
    ASSERT_GT(pSim->GetStats().nFrames, nFrames);
    const auto t0 = Clock::now();
    pOps->SetPolling(false);
    // Stopping may wait for the transaction under way, but not for the rest of the cycle, so fewer
    // than three more frames appear.
    EXPECT_LT(Clock::now() - t0, rn52test::Slack(450ms));
    EXPECT_LT(pSim->GetStats().nFrames, nFrames + 3) << "the rest of the cycle was not read";
}

// With an RN62 document, polling sends nothing. Within 1200 ms, more than two 500 ms periods, no
// values arrive and no frame goes out.
TEST_F(DeviceSim, AnRn62DocumentPollsNothing) {
    ASSERT_TRUE(Connect());
    nModel = 1;
    pOps->SetDocument(params, nModel);
    const uint64_t nFrames = pSim->GetStats().nFrames;
    pOps->SetPollPeriod(500);
    pOps->SetPolling(true);
    EXPECT_FALSE(RunUntil(ENotify::PollValues, 1200ms));
    pOps->SetPolling(false);
    EXPECT_EQ(pSim->GetStats().nFrames, nFrames);
    EXPECT_TRUE(ui.controls.shown.empty());
}

TEST_F(DeviceSim, LogOfTwoCyclesIsByteExact) {
    // Counter stopped with 125 counts, the inputs, outputs and mode set, and dP 2. Every log line
    // then carries the same values after its time stamp.
    SetSim("StSt", 1);
    pSim->SetCounts(125, 125);
    pSim->SetInputs(true, false);
    SetSim("OSt1", 0);
    SetSim("OSt2", 1);
    SetSim("Cur", 2);
    ASSERT_TRUE(Connect());
    params.v.dP = 2;
    const std::string strPath = ::testing::TempDir() + "rn52_device_two.log";
    ASSERT_TRUE(pOps->StartLogging(strPath));
    pOps->SetPollPeriod(500);
    pOps->SetPolling(true);
    ASSERT_TRUE(RunUntil(ENotify::PollValues, 5s));
    ASSERT_TRUE(RunUntil(ENotify::PollValues, 5s));
    pOps->SetPolling(false);
    // A third cycle may still be queued. Handling it before logging stops keeps the panel updates
    // and the log lines equal in number.
    HandleQueued(); // a third cycle may have come in meanwhile
    pOps->StopLogging();

    std::ifstream in(strPath, std::ios::binary);
    const std::string strFile(std::istreambuf_iterator<char>(in), {});
    // Each line is a 17-character time stamp, then the values in CP1251, then CR LF. The file size
    // must equal the line count times this fixed length.
    const std::string strRest =
        Utf8ToCp1251("; Счетчик = 1.25; Импульсы = 125; <Сброс> = Вкл; <Блокировка> = Выкл; "
                     "ВУ1 = Выкл; ВУ2 = Вкл; Режим = Настройка по RS-485; Старт/стоп = Стоп ") +
        "\r\n";
    // One log line is expected per panel update.
    const size_t nLines = ui.controls.shown.size();
    ASSERT_GE(nLines, 2u);
    const size_t nLineLen = 17 + strRest.size();
    ASSERT_EQ(strFile.size(), nLines * nLineLen);
    // "dd.mm.yy HH:MM:SS"
    auto isStamp = [](const std::string& str) {
        const std::string strShape = "00.00.00 00:00:00";
        if (str.size() != strShape.size())
            return false;
        for (size_t i = 0; i < str.size(); ++i)
            if (strShape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(str[i]))
                                   : str[i] != strShape[i])
                return false;
        return true;
    };
    for (size_t i = 0; i < nLines; ++i) {
        const std::string strLine = strFile.substr(i * nLineLen, nLineLen);
        EXPECT_TRUE(isStamp(strLine.substr(0, 17))) << strLine;
        EXPECT_EQ(strLine.substr(17), strRest);
    }
}

// A one-shot read updates the panel but leaves the open log empty.
TEST_F(DeviceSim, OneShotReadWritesNoLogLine) {
    ASSERT_TRUE(Connect());
    const std::string strPath = ::testing::TempDir() + "rn52_device_oneshot.log";
    ASSERT_TRUE(pOps->StartLogging(strPath));
    EXPECT_TRUE(pOps->ReadOperatingValues());
    pOps->StopLogging();
    std::ifstream in(strPath, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "");
}

TEST_F(DeviceSim, LossOfTheDeviceStopsPollingAndClosesTheLog) {
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(pOps->StartLogging(::testing::TempDir() + "rn52_device_loss.log"));
    pOps->SetPolling(true);
    ASSERT_TRUE(RunUntil(ENotify::PollValues, 5s));
    // Moving the counter to 17 makes the probe fail. Losing the device stops polling, stops
    // logging, closes the log, and clears both checks.
    SetSim("Addr", 17);
    EXPECT_FALSE(pOps->ProbeDevice());
    EXPECT_FALSE(pOps->IsPolling());
    EXPECT_FALSE(pOps->IsLogging());
    EXPECT_FALSE(pOps->IsLogOpen());
    EXPECT_EQ(ui.controls.pollingChecks.back(), false);
    EXPECT_EQ(ui.controls.loggingChecks.back(), false);
}

// ---- Link monitor -------------------------------------------------------------------

TEST_F(DeviceSim, LinkMonitorSeesTheCounterGoAndComeBack) {
    // A lasting silence makes the monitor report 0 and the view disconnect. Clearing the faults
    // makes it report 1 and connect again.
    ASSERT_TRUE(Connect());
    pOps->StartLinkMonitor();
    pSim->AddFault({ESimFault::Silence});
    auto gone = RunUntil(ENotify::LinkChanged, 5s);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->nParam, 0);
    EXPECT_FALSE(pOps->IsConnected());
    pSim->ClearFaults();
    auto back = RunUntil(ENotify::LinkChanged, 5s);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->nParam, 1);
    EXPECT_TRUE(pOps->IsConnected());
    pOps->StopWorkers();
    HandleQueued();
    // Stopping the workers and handling the queue must not change the state again.
    EXPECT_TRUE(pOps->IsConnected()) << "no further change was reported";
    EXPECT_FALSE(pOps->IsLinkMonitorRunning());
}

// Unplugging the line makes the monitor report the loss. Plugging it back makes the monitor reopen
// the port and connect, with no call from the test.
TEST_F(DeviceSim, LinkMonitorReopensAPortThatWasPulledOut) {
    ASSERT_TRUE(Connect());
    pOps->StartLinkMonitor();
    pLine->SetPlugged(false);
    auto gone = RunUntil(ENotify::LinkChanged, 5s);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->nParam, 0);
    EXPECT_FALSE(pOps->IsConnected());
    pLine->SetPlugged(true);
    auto back = RunUntil(ENotify::LinkChanged, 5s);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->nParam, 1);
    EXPECT_TRUE(pOps->IsConnected()) << "reopened without any user action";
    EXPECT_TRUE(pOps->GetProtocol().IsOpen());
}

TEST_F(DeviceSim, LinkNoticeIsTakenWithoutWaitingForTheLine) {
    // The window's thread handles the monitor's notice while another thread
    // holds the engine (a long exchange, a search): it takes what the monitor
    // found instead of asking the line again.
    ASSERT_TRUE(Connect());
    pOps->StartLinkMonitor();
    pSim->AddFault({ESimFault::Silence});
    // The notice is taken from the queue but not handled, so it can be handled later while the
    // engine is held.
    auto gone = ui.notify.TakeUntil(ENotify::LinkChanged, 5s);
    ASSERT_TRUE(gone);
    // The monitor is stopped so nothing else touches the engine during the timed call.
    pOps->StopWorkers();
    std::promise<void> held;
    std::thread holder([&] {
        // The session holds the engine for one second, until the thread's sleep ends.
        CProtocol::CSession session(pOps->GetProtocol());
        held.set_value();
        std::this_thread::sleep_for(1s);
    });
    held.get_future().wait();
    const auto t0 = Clock::now();
    // Handling the notice must not wait for the session: it uses the state the notice carries, so
    // it finishes well under the second and leaves the view disconnected.
    pOps->OnNotify(gone->eWhat, gone->nParam);
    const auto took = Clock::now() - t0;
    holder.join();
    EXPECT_LT(took, 500ms);
    EXPECT_FALSE(pOps->IsConnected());
    // A notice about a port set up since is no longer the truth.
    pSim->ClearFaults();
    // A port set up after the notice makes the old notice stale. Handling it again must leave the
    // new connection in place.
    ASSERT_TRUE(pOps->ApplyPortSettings());
    pOps->OnNotify(gone->eWhat, gone->nParam);
    EXPECT_TRUE(pOps->IsConnected());
}

// With an RN62 document the monitor reads nothing. Even with the counter silent, no notice arrives
// within 1.5 s and no frame goes out.
TEST_F(DeviceSim, LinkMonitorOfAnRn62DocumentReadsNothing) {
    ASSERT_TRUE(Connect());
    nModel = 1;
    pOps->SetDocument(params, nModel);
    const uint64_t nFrames = pSim->GetStats().nFrames;
    pSim->AddFault({ESimFault::Silence});
    pOps->StartLinkMonitor();
    EXPECT_FALSE(RunUntil(ENotify::LinkChanged, 1500ms));
    pOps->StopWorkers();
    EXPECT_EQ(pSim->GetStats().nFrames, nFrames);
}

// ---- Device search -------------------------------------------------------------------

class DeviceSearch : public DeviceSim {
protected:
    // Runs the search dialog: Begin, Start, handle notifications until ENotify::ScanDone.
    std::optional<CNotifyQueue::tagNOTE> RunSearch(std::chrono::milliseconds timeout) {
        // The workers are stopped first so nothing else uses the line. Search notices go to the
        // dialog queue; each progress notice is counted and the position and text at that moment
        // are kept. The ScanDone result is passed to OnScanDone, which shows the result.
        pOps->StopWorkers();
        pOps->BeginSearch();
        pOps->StartSearch(dialog);
        auto done =
            dialog.TakeUntil(ENotify::ScanDone, timeout, [this](const CNotifyQueue::tagNOTE& n) {
                if (n.eWhat == ENotify::ScanProgress) {
                    ++nProgress;
                    nLastPos = pOps->GetScanProgressPos();
                    strLastText = pOps->GetScanProgressText();
                }
            });
        if (done)
            pOps->OnScanDone(static_cast<int>(done->nParam));
        return done;
    }
    // Receives the search's notices, apart from the main notice queue.
    CNotifyQueue dialog;
    int nProgress = 0;
    int nLastPos = 0;
    std::string strLastText;
};

// The counter moves to address 5 while the PC still talks to 16. The search sends five progress
// notices and stops at 5, with address length 0 shown as 8 bits.
TEST_F(DeviceSearch, FindsTheCounterAtAddressFive) {
    ASSERT_TRUE(Connect(kProtocolRtu));
    SetSim("Addr", 5);
    EXPECT_FALSE(pOps->ProbeDevice()); // the PC still talks to 16
    auto done = RunSearch(60s);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->nParam, kScanFound);
    EXPECT_EQ(nProgress, 5);
    EXPECT_EQ(strLastText, "Длина адреса: 8 бит   Aдрес: 5");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Устройство обнаружено.\nАдрес: 5, длина "
                                                   "адреса 8 бит, протокол ModBus RTU."});
    EXPECT_EQ(ui.messages.boxes[0].eIcon, EMsgIcon::Information);
    EXPECT_EQ(pOps->GetDeviceAddress(), 5);
    EXPECT_EQ(pOps->GetAddressLength(), 0);
    // after the dialog the link monitor's first check connects the view
    pOps->StartLinkMonitor();
    auto linked = RunUntil(ENotify::LinkChanged, 5s);
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->nParam, 1);
    EXPECT_TRUE(pOps->IsConnected());
}

// With the counter at 4, four probes have at least three gaps between them, so the search takes at
// least 3 × 150 ms.
TEST_F(DeviceSearch, ProbeGapSpacesTheProbes) {
    // For slaves that answer only after quiet on the line: the pause asked for
    // lies between every two probes.
    ASSERT_TRUE(Connect(kProtocolRtu));
    SetSim("Addr", 4);
    pOps->SetProbeGap(150);
    const auto t0 = std::chrono::steady_clock::now();
    auto done = RunSearch(60s);
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(done);
    EXPECT_EQ(done->nParam, kScanFound);
    EXPECT_GE(elapsed, 3 * 150ms);
}

TEST_F(DeviceSearch, FindsAnElevenBitAddressAfterSwitchingToVirs) {
    // Virtual time lets the many probe time-outs pass without real waiting.
    pLine->UseVirtualTime(); // 554 probes' time-outs cost no real time
    ASSERT_TRUE(Connect(kProtocolRtu));
    SetSim("A.Len", 1);
    SetSim("Addr", 300);
    EXPECT_FALSE(pOps->ProbeDevice());
    auto done = RunSearch(300s);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->nParam, kScanFound);
    // 254 eight-bit addresses, then 300 eleven-bit ones, give 554 progress notices. The protocol
    // switches to Вирс for the eleven-bit addresses.
    EXPECT_EQ(nProgress, 254 + 300); // 255 is no counter's address
    EXPECT_EQ(nLastPos, 555);
    EXPECT_EQ(pOps->GetScanProgressPos(), 555);
    EXPECT_EQ(strLastText, "Длина адреса: 11 бит   Aдрес: 300");
    EXPECT_EQ(pOps->GetProtocolKind(), kProtocolVirs);
    EXPECT_EQ(pOps->GetDeviceAddress(), 300);
    EXPECT_EQ(pOps->GetAddressLength(), 1);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Устройство обнаружено.\nАдрес: 300, длина "
                                                   "адреса 11 бит, протокол Вирс."});
    EXPECT_TRUE(pOps->ProbeDevice());
}

// The counter is at 200, so the search is still running after three progress notices when it is
// cancelled.
TEST_F(DeviceSearch, CancelledMidWayRestoresTheAddress) {
    ASSERT_TRUE(Connect(kProtocolRtu));
    SetSim("Addr", 200);
    pOps->StopWorkers();
    pOps->BeginSearch();
    pOps->StartSearch(dialog);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(dialog.TakeUntil(ENotify::ScanProgress, 5s));
    const auto t0 = Clock::now();
    pOps->CancelSearch();
    // Cancelling waits for at most the probe in progress.
    EXPECT_LT(Clock::now() - t0, rn52test::Slack(2s)) << "at most one probe";
    EXPECT_FALSE(pOps->IsSearchRunning());
    // A cancelled search reports cancellation, not "not found". It puts back address 16 and length
    // 0, and posts no ScanDone.
    pOps->FinishSearch(pOps->GetSearchResult());
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Поиск устройства отменен."})
        << "cancelled, not reported as a counter that is not there";
    EXPECT_EQ(pOps->GetDeviceAddress(), 16);
    EXPECT_EQ(pOps->GetAddressLength(), 0);
    for (const auto& note : dialog.Drain())
        EXPECT_NE(note.eWhat, ENotify::ScanDone) << "a cancelled search posts no result";
}

// With no port set up, every probe fails as a port error. The search stops after one progress
// notice with the port-error box and keeps address 33.
TEST_F(DeviceSearch, PortErrorStopsAtOnce) {
    PortSettings ps;
    ps.strPort = "None"; // set up without a port: every transaction fails with 222
    ps.wAddress = 33;
    pOps->SetPortSettings(ps);
    EXPECT_FALSE(pOps->ApplyPortSettings());
    auto done = RunSearch(10s);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->nParam, kScanPortError);
    EXPECT_EQ(nProgress, 1);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{
                              "Ошибка порта! Сканирование прервано.\nВыполните настроку сети."});
    EXPECT_EQ(pOps->GetDeviceAddress(), 33);
}

} // namespace

// ---- On a pseudo-terminal -------------------------------------------------------------

namespace {

// The engine's own serial port code on the pty.
class DevicePty : public ::testing::Test, protected rn52test::CDeviceRig {
protected:
    // The counter's bPS is set before the ops are built on the pseudo-terminal, so both ends start
    // at index 8.
    void SetUp() override {
        ASSERT_TRUE(pSim->SetParameter("bPS", 8));
        MakeOpsOnPty("device_pty", kProtocolVirs, 8);
    }
};

// For each protocol, one value is read and one is written through the engine's own serial code. No
// box may appear.
TEST_F(DevicePty, ReadAndWriteAllSettings) {
    for (int nProtocol : {kProtocolRtu, kProtocolAscii, kProtocolVirs}) {
        SCOPED_TRACE(ProtocolName(nProtocol));
        PortSettings ps = pOps->GetPortSettings();
        ps.nProtocol = nProtocol;
        pOps->SetPortSettings(ps);
        ASSERT_TRUE(pOps->ApplyPortSettings());
        ASSERT_TRUE(pSim->SetParameter("U2", 100 + nProtocol));
        EXPECT_TRUE(pOps->ReadAll());
        EXPECT_EQ(params.v.U2, 100 + nProtocol);
        params.v.t1 = 2000 + nProtocol;
        EXPECT_TRUE(pOps->WriteAll());
        int64_t n = 0;
        ASSERT_TRUE(pSim->GetParameter("t1", n));
        EXPECT_EQ(n, 2000 + nProtocol);
    }
    EXPECT_TRUE(ui.messages.boxes.empty());
}

TEST_F(DevicePty, PortDisappearsAndReturns) {
    ASSERT_TRUE(pOps->ApplyPortSettings());
    pOps->StartLinkMonitor();
    // Closing the server hangs up the pty. The monitor reports the loss, and a direct read then
    // returns RC_PORT.
    pServer->Close(); // the converter is pulled out: the pty hangs up
    auto gone = RunUntil(ENotify::LinkChanged, 5s);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->nParam, 0);
    EXPECT_FALSE(pOps->IsConnected());
    EXPECT_EQ(pOps->GetProtocol().ReadByValue(&params.v.dev, 16), RC_PORT) << "the port is gone";

    std::string strError;
    // A new pty under the same name lets the monitor reconnect without showing any box, and a
    // single-row read works again.
    ASSERT_TRUE(pServer->Reopen(strError)) << strError; // a new pty under the same name
    auto back = RunUntil(ENotify::LinkChanged, 5s);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->nParam, 1);
    EXPECT_TRUE(pOps->IsConnected()) << "Reopen brought it back";
    EXPECT_TRUE(pOps->ReadSettingsAt(&params.v.Addr, 1));
    EXPECT_TRUE(ui.messages.boxes.empty()) << "the monitor shows nothing";
}

} // namespace
