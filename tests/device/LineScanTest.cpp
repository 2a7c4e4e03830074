// The line scan: every counter on a line of several simulated counters is
// listed with what it holds, two at one address as a conflict; the worker
// behind the window's dialog and rn52ctl.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "device/LineScanWorker.h"
#include "sim/SimVirtualLine.h"
#include "support/FakeUi.h"
#include "support/Timing.h"

using namespace std::chrono_literals;
using rn52test::Slack;

namespace {

// Each counter is set up quiet with pulse rate 0, answers without delay at baud index 8, and holds
// the given address in 8 or 11 bits. EXPECT is used because ASSERT cannot return from a function
// that returns a value.
std::shared_ptr<CSimCounter> Counter(uint16_t wAddr, bool b11 = false) {
    auto p = std::make_shared<CSimCounter>();
    p->SetPulseRate(0);
    EXPECT_TRUE(p->SetParameter("rS.dL", 0));
    EXPECT_TRUE(p->SetParameter("bPS", 8)); // 115200, as the scans here
    EXPECT_TRUE(p->SetParameter("A.Len", b11 ? 1 : 0));
    EXPECT_TRUE(p->SetParameter("Addr", wAddr));
    return p;
}

// The addresses are kept in the order the scan reported them.
std::vector<uint16_t> AddressesOf(const std::vector<tagLINE_COUNTER>& list) {
    std::vector<uint16_t> out;
    for (const auto& c : list)
        out.push_back(c.wAddress);
    return out;
}

// Each Scan call scans a new virtual line holding the given counters, with the fixture's allowance
// and baud index.
class LineScanTest : public ::testing::Test {
protected:
    // The counters on one virtual line, scanned at 115200 8N1 in a protocol.
    ELineScanResult Scan(const SimCounterList& counters, int nProtocol, uint16_t wFrom,
                         uint16_t wTo, bool b11 = false,
                         const std::function<bool(const tagSEARCH_STEP&)>& fnStep = {}) {
        // A new line per call keeps earlier scans from leaving state, and the factory hands the
        // protocol ports onto that line.
        pLine = CSimVirtualLine::Create(counters);
        proto.SetPortFactory(MakeVirtualPortFactory(pLine));
        proto.SetParameters(&doc);
        tagLINE_SCAN_OPTIONS o;
        o.wFrom = wFrom;
        o.wTo = wTo;
        o.port.strPort = kSimVirtualPortName;
        o.port.nProtocol = nProtocol;
        o.port.wBaudIndex = wBaudIndex;
        o.port.wAddrLen = b11 ? 1 : 0;
        // found is cleared before Run, so each call's list holds only that scan's reports,
        // appended in report order.
        CLineScan scan(proto);
        scan.SetAllowance(nAllowanceMs);
        found.clear();
        return scan.Run(o, fnStep, [this](const tagLINE_COUNTER& c) { found.push_back(c); });
    }

    std::shared_ptr<CSimVirtualLine> pLine;
    CProtocol proto;
    CParametersRN52 doc;
    std::vector<tagLINE_COUNTER> found;
    // wBaudIndex 8 matches the counters' bPS of 8; a test changes both together to scan at another
    // rate.
    unsigned nAllowanceMs = 8; // the counters answer at once here; 0: the scan's own
    uint16_t wBaudIndex = 8;
};

} // namespace

// Seven counters are on the line: two share address 100 and one answers at 9600. Five addresses
// come back in ascending order, whatever order the line holds them in. Address 100 appears once,
// as a conflict with no device text.
TEST_F(LineScanTest, ListsEveryCounterFromTheFirstAddressToTheLastAndMarksAConflict) {
    for (int nProtocol : {kProtocolRtu, kProtocolAscii, kProtocolVirs}) {
        SCOPED_TRACE(ProtocolName(nProtocol));
        const SimCounterList counters = {Counter(1),   Counter(16),  Counter(17), Counter(100),
                                         Counter(100), Counter(254), Counter(200)};
        // The counter at 17 gets its own version, mode and count, showing that each read came from
        // the counter at that address.
        auto& c17 = *counters[2];
        ASSERT_TRUE(c17.SetText("ver", "2.07"));
        ASSERT_TRUE(c17.SetParameter("Cur", 2));
        c17.SetCounts(0, -1234);
        ASSERT_TRUE(counters[6]->SetParameter("bPS", 2)); // at 9600: not on our line's rate

        ASSERT_EQ(Scan(counters, nProtocol, 1, 255), ELineScanResult::Done);
        ASSERT_EQ(AddressesOf(found), (std::vector<uint16_t>{1, 16, 17, 100, 254}));
        for (const auto& c : found) {
            SCOPED_TRACE(c.wAddress);
            EXPECT_EQ(c.bConflict, c.wAddress == 100);
            if (c.bConflict) {
                EXPECT_TRUE(c.strDevice.empty());
                continue;
            }
            EXPECT_EQ(c.strDevice, "RN52");
            EXPECT_EQ(c.strVersion, c.wAddress == 17 ? "2.07" : "1.00");
            ASSERT_TRUE(c.bMode && c.bCount && c.bLine);
            EXPECT_EQ(c.wMode, c.wAddress == 17 ? 2 : 0);
            EXPECT_EQ(c.nCount, c.wAddress == 17 ? -1234 : 0);
            EXPECT_EQ(LineCounterLineText(c), "115200 8N1");
        }
        // nothing was written to any counter
        for (const auto& p : counters) {
            int64_t v = 0;
            ASSERT_TRUE(p->GetParameter("Cur", v));
            EXPECT_EQ(v, p == counters[2] ? 2 : 0);
        }
    }
}

// In Virs with 11-bit addresses the top address 2047 is probed. The counter at 2000 holds an 8-bit
// length and is not listed by the 11-bit scan.
TEST_F(LineScanTest, ElevenBitAddressesUpToTheTopInVirs) {
    const SimCounterList counters = {Counter(300, true), Counter(2047, true), Counter(2000)};
    ASSERT_EQ(Scan(counters, kProtocolVirs, 1990, 2047, true), ELineScanResult::Done);
    EXPECT_EQ(AddressesOf(found), (std::vector<uint16_t>{2047}));
    ASSERT_EQ(Scan(counters, kProtocolVirs, 250, 300, true), ELineScanResult::Done);
    EXPECT_EQ(AddressesOf(found), (std::vector<uint16_t>{300}));
    EXPECT_TRUE(found.at(0).b11Bit);
    // Modbus has 8-bit addresses only: the range ends at 254
    EXPECT_EQ(CLineScan::Addresses({250, 2047, PortSettings{kProtocolRtu}}).back(), 254);
    tagLINE_SCAN_OPTIONS o{1, 2047, PortSettings{kProtocolVirs, 16, 1}};
    const auto all = CLineScan::Addresses(o);
    // Addresses 1 to 2047 are 2047 values; leaving out 255 gives 2046.
    EXPECT_EQ(all.size(), 2046u); // 255 is the group address
    EXPECT_EQ(std::count(all.begin(), all.end(), 255), 0);
}

// The counter answers with delay 45 at 9600 with wire timing on. An allowance of 0 makes the scan
// use its own, which must still reach the answer and the line read in every protocol.
TEST_F(LineScanTest, ACounterAtTheLongestAnswerDelayIsListedWithTheScansOwnAllowance) {
    // at 9600 bit/s, where the replies' wire time weighs most
    auto p = Counter(16);
    ASSERT_TRUE(p->SetParameter("rS.dL", 45));
    ASSERT_TRUE(p->SetParameter("bPS", 2));
    p->SetWireTiming(true);
    nAllowanceMs = 0;
    wBaudIndex = 2;
    for (int nProtocol : {kProtocolRtu, kProtocolAscii, kProtocolVirs}) {
        ASSERT_EQ(Scan({p}, nProtocol, 15, 17), ELineScanResult::Done);
        ASSERT_EQ(AddressesOf(found), (std::vector<uint16_t>{16})) << ProtocolName(nProtocol);
        EXPECT_TRUE(found[0].bLine);
    }
}

// The step callback returns false once the probe address reaches 4. Probes 1 to 4 are reported,
// the counter at 5 is never asked, and the counter at 2 stays in the list.
TEST_F(LineScanTest, StopKeepsWhatWasFoundAndTheTimeLeftCountsDown) {
    std::vector<tagSEARCH_STEP> steps;
    const auto r = Scan({Counter(2), Counter(5)}, kProtocolRtu, 1, 10, false,
                        [&steps](const tagSEARCH_STEP& s) {
                            steps.push_back(s);
                            return s.probe.wAddress < 4;
                        });
    EXPECT_EQ(r, ELineScanResult::Stopped);
    EXPECT_EQ(AddressesOf(found), (std::vector<uint16_t>{2}));
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0].nTotal, 10u);
    // The time left must shrink from the first step to the fourth, and nDone counts the three
    // addresses finished before it.
    EXPECT_GT(steps[0].left, steps[3].left);
    EXPECT_EQ(steps[3].nDone, 3u);
}

// An unknown port name and an unplugged line both end the scan with PortError before any callback
// is needed, so empty ones are passed.
TEST_F(LineScanTest, APortThatCannotOpenEndsTheScan) {
    pLine = CSimVirtualLine::Create(Counter(16));
    proto.SetPortFactory(MakeVirtualPortFactory(pLine));
    proto.SetParameters(&doc);
    tagLINE_SCAN_OPTIONS o;
    o.port.strPort = "sim:nowhere";
    CLineScan scan(proto);
    EXPECT_EQ(scan.Run(o, {}, {}), ELineScanResult::PortError);
    o.port.strPort = kSimVirtualPortName;
    pLine->SetPlugged(false);
    EXPECT_EQ(scan.Run(o, {}, {}), ELineScanResult::PortError);
}

// A device that answers the probe but is no РН52 (another make on the line,
// posing with a name of control characters) is listed as another device with
// nothing read from it; a counter's own texts never carry a control character.
TEST_F(LineScanTest, ADeviceThatIsNoCounterIsListedAsAnotherDevice) {
    for (int nProtocol : {kProtocolRtu, kProtocolVirs}) {
        SCOPED_TRACE(ProtocolName(nProtocol));
        const SimCounterList counters = {Counter(3), Counter(9)};
        ASSERT_TRUE(counters[0]->SetText("dev", "\a\aX\a"));
        ASSERT_TRUE(counters[0]->SetText("ver", "\a\a\a\a"));
        ASSERT_TRUE(counters[1]->SetText("ver", "1\a2\x1b"));
        ASSERT_EQ(Scan(counters, nProtocol, 1, 10), ELineScanResult::Done);
        ASSERT_EQ(AddressesOf(found), (std::vector<uint16_t>{3, 9}));
        EXPECT_TRUE(found[0].bOther);
        EXPECT_FALSE(found[0].bMode || found[0].bCount || found[0].bLine);
        EXPECT_EQ(LineCounterNameText(found[0]), "другое устройство");
        EXPECT_FALSE(found[1].bOther);
        EXPECT_EQ(LineCounterNameText(found[1]), "RN52");
        EXPECT_EQ(found[1].strVersion, "1?2?");
        const std::string strCsv = LineScanCsv(found);
        EXPECT_NE(strCsv.find("\n3,другое устройство,,,,,\n"), std::string::npos) << strCsv;
        EXPECT_EQ(strCsv.find_first_of("\a\x1b"), std::string::npos);
    }
}

// The CSV has a header and then one row per counter. A version holding a comma is quoted, mode 2
// and the line settings appear as texts, and a conflict row carries only the address and the last
// column.
TEST(LineScanCsv, OneRowPerCounterWithTheConflictMarked) {
    tagLINE_COUNTER a;
    a.wAddress = 16;
    a.strDevice = "RN52";
    a.strVersion = "1,0";
    a.bMode = true;
    a.wMode = 2;
    a.bCount = true;
    a.nCount = -5;
    a.bLine = true;
    a.line = {19200, 8, EParity::Even};
    tagLINE_COUNTER b;
    b.wAddress = 100;
    b.bConflict = true;
    EXPECT_EQ(LineScanCsv({a, b}), "Адрес,Имя,Версия,Режим,Счетчик,Настройки линии,Конфликт\n"
                                   "16,RN52,\"1,0\",Настройка по RS-485,-5,19200 8E1,\n"
                                   "100,,,,,,да\n");
    std::string error;
    // Saving to a missing directory fails, and the error text names the path.
    EXPECT_FALSE(SaveLineScanCsv({a}, "/nonexistent/dir/x.csv", error));
    EXPECT_NE(error.find("/nonexistent/dir/x.csv"), std::string::npos) << error;
}

// ---- the worker behind the window's dialog and rn52ctl ----------------------

namespace {

class LineScanWorkerTest : public ::testing::Test {
protected:
    // Three counters sit on the line, two of them at 9. The device layer starts at address 16, so
    // a later connect visibly changes the address.
    void SetUp() override {
        counters = {Counter(3), Counter(9), Counter(9)};
        pLine = CSimVirtualLine::Create(counters);
        pOps = std::make_unique<CDeviceOps>(ui.Hooks());
        pOps->GetProtocol().SetPortFactory(MakeVirtualPortFactory(pLine));
        pOps->SetDocument(params, nModel);
        start.strPort = kSimVirtualPortName;
        start.nProtocol = kProtocolRtu;
        start.wBaudIndex = 8;
        start.wAddress = 16; // nobody there
        pOps->SetPortSettings(start);
    }
    // Members are destroyed in reverse order, so params would go before pOps. Resetting here ends
    // the device layer while the document it was given still exists.
    void TearDown() override { pOps.reset(); }

    CFakeUi ui;
    CNotifyQueue dialog;
    SimCounterList counters;
    std::shared_ptr<CSimVirtualLine> pLine;
    std::unique_ptr<CDeviceOps> pOps;
    CParametersRN52 params;
    int nModel = 0;
    PortSettings start;
};

} // namespace

TEST_F(LineScanWorkerTest, ListsAsItGoesThenConnectsToTheChosenCounter) {
    CLineScanWorker worker(*pOps);
    // Start runs the scan off the test thread and posts its notices to the queue. A second Start
    // while one is running is refused.
    ASSERT_TRUE(worker.Start(worker.MakeOptions(1, 12), dialog));
    EXPECT_FALSE(worker.Start(worker.MakeOptions(1, 12), dialog)); // one at a time
    std::vector<intptr_t> listed;
    size_t nProgress = 0;
    // Each notice before LineScanDone passes through the lambda. Progress notices are counted, and
    // found notices have their parameters kept.
    const auto done = dialog.TakeUntil(ENotify::LineScanDone, Slack(60s), [&](const auto& n) {
        nProgress += n.eWhat == ENotify::LineScanProgress;
        if (n.eWhat == ENotify::LineScanFound)
            listed.push_back(n.nParam);
    });
    ASSERT_TRUE(done);
    ASSERT_EQ(worker.OnDone(done->nParam), ELineScanResult::Done);
    // Twelve addresses give twelve progress notices. The two found notices carry 1 and 2, one for
    // each listed entry, the conflict included.
    EXPECT_EQ(nProgress, 12u);
    EXPECT_EQ(listed, (std::vector<intptr_t>{1, 2}));
    const auto list = worker.GetCounters();
    ASSERT_EQ(AddressesOf(list), (std::vector<uint16_t>{3, 9}));
    EXPECT_TRUE(list[1].bConflict);
    EXPECT_EQ(worker.GetStep().nDone, worker.GetAddressCount());
    EXPECT_EQ(pOps->GetPortSettings().wAddress, 16); // untouched until a connect
    // A conflict has no single counter to connect to. Connecting to 3 adopts its address and keeps
    // baud index 8.
    EXPECT_FALSE(worker.Connect(list[1]));           // a conflict has no one counter to talk to
    EXPECT_TRUE(worker.Connect(list[0]));
    EXPECT_TRUE(pOps->IsConnected());
    EXPECT_EQ(pOps->GetPortSettings().wAddress, 3);
    EXPECT_EQ(pOps->GetPortSettings().wBaudIndex, 8);
}

TEST_F(LineScanWorkerTest, CancelEndsWithinOneProbeAndKeepsTheList) {
    // Every counter is moved to 9600 with the start settings, so each probe takes long enough to
    // stop in the middle of the range.
    start.wBaudIndex = 2; // 9600: the scan's own allowance, ~84 ms an address
    pOps->SetPortSettings(start);
    for (auto& p : counters)
        ASSERT_TRUE(p->SetParameter("bPS", 2));
    for (bool bDestroy : {false, true}) {
        SCOPED_TRACE(bDestroy ? "closing the program" : "Отмена");
        auto pWorker = std::make_unique<CLineScanWorker>(*pOps);
        ASSERT_TRUE(pWorker->Start(pWorker->MakeOptions(1, 254), dialog));
        // Waiting for a found notice and then a progress notice puts the scan past address 3
        // before it is stopped.
        ASSERT_TRUE(dialog.TakeUntil(ENotify::LineScanFound, Slack(10s)));
        ASSERT_TRUE(dialog.TakeUntil(ENotify::LineScanProgress, Slack(10s)));
        const auto t0 = std::chrono::steady_clock::now();
        // Destroying the worker must stop the scan as fast as Cancel does. Cancel also leaves
        // Stopped as the result and keeps the list found so far.
        if (bDestroy) {
            pWorker.reset();
        } else {
            pWorker->Cancel();
            EXPECT_EQ(pWorker->GetResult(), ELineScanResult::Stopped);
            EXPECT_EQ(AddressesOf(pWorker->GetCounters()).at(0), 3);
        }
        // one probe, a second look at a garbled answer and a counter's reads
        EXPECT_LT(std::chrono::steady_clock::now() - t0, Slack(2s));
        // No Done notice may follow a stop. Drain empties the queue so the next pass starts clean.
        EXPECT_FALSE(dialog.TakeUntil(ENotify::LineScanDone, 200ms));
        dialog.Drain();
    }
}
