// The search across line settings: its plan, and the runner against the
// simulated counter on the virtual line, whose UART model hears every
// mismatch as a real line does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <tuple>

#include "device/DetectWorker.h"
#include "device/SettingsSearch.h"
#include "sim/SimCounter.h"
#include "sim/SimVirtualLine.h"
#include "support/FakeUi.h"

using namespace std::chrono_literals;

namespace {

// Whether a probe at the counter's baud rate and address reaches a counter of line format nFmt.
bool Reaches(const tagSEARCH_PROBE& p, uint16_t wBaud, uint16_t wAddr, bool b11, unsigned nFmt) {
    // ProbeCoverage is a bit mask over kLineFormats indices; the counter is reached only when the
    // baud, the address and the address length match and the counter's format bit is set.
    return p.wBaudIndex == wBaud && p.wAddress == wAddr && p.b11Bit == b11 &&
           (ProbeCoverage(p) >> nFmt & 1) != 0;
}

// The index of the first probe that reaches the counter; -1 when none does.
long FirstReaching(const std::vector<tagSEARCH_PROBE>& plan, uint16_t wBaud, uint16_t wAddr,
                   bool b11, unsigned nFmt) {
    // A linear scan in plan order, so the result is also how many probes run before the counter
    // can answer.
    for (size_t i = 0; i < plan.size(); ++i)
        if (Reaches(plan[i], wBaud, wAddr, b11, nFmt))
            return static_cast<long>(i);
    return -1;
}

} // namespace

TEST(SearchPlan, FactoryFirstThenAddress16ThenRangesThen11BitOnlyWhenAsked) {
    // Default options: every protocol, every baud and the default address range, as the next tests
    // show.
    tagSEARCH_OPTIONS o;
    const auto plan = BuildSearchPlan(o);
    ASSERT_FALSE(plan.empty());
    // Stage 0 is a single factory probe: baud index 2, 9600 8N1, address 16.
    EXPECT_EQ(plan[0].nStage, 0);
    EXPECT_EQ(plan[0].wBaudIndex, 2);
    EXPECT_EQ(ProbeLineText(plan[0]), "9600 8N1");
    EXPECT_EQ(plan[0].wAddress, 16);
    for (size_t i = 1; i < plan.size(); ++i)
        EXPECT_LE(plan[i - 1].nStage, plan[i].nStage) << i;
    for (const auto& p : plan) {
        EXPECT_FALSE(p.b11Bit);
        // Address 16 is tried in stages 0 and 1 and never again in a later range.
        EXPECT_EQ(p.wAddress == 16, p.nStage <= 1);
        // wDataBits 0 is 7 data bits, which the test holds no RTU probe ever uses.
        EXPECT_FALSE(p.nProtocol == kProtocolRtu && p.wDataBits == 0);
    }
    // The most common setting's range comes before any other's.
    const auto first2 =
        std::find_if(plan.begin(), plan.end(), [](auto& p) { return p.nStage == 2; });
    ASSERT_NE(first2, plan.end());
    EXPECT_EQ(ProbeLineText(*first2), "9600 8N1");
    EXPECT_EQ(first2->wAddress, 1);

    // A range crossing 255 still drops 255 while the addresses stay 8-bit.
    o.wFrom = 200;
    o.wTo = 300;
    const auto plan8 = BuildSearchPlan(o);
    EXPECT_TRUE(
        std::none_of(plan8.begin(), plan8.end(), [](const auto& p) { return p.wAddress == 255; }));
    // A range wholly above 255 gives only 11-bit probes, all in the Вирс protocol, all inside the
    // range.
    o.wFrom = 1400;
    o.wTo = 1600;
    const auto plan11 = BuildSearchPlan(o);
    ASSERT_FALSE(plan11.empty());
    for (const auto& p : plan11) {
        EXPECT_NE(p.wAddress, 255);
        EXPECT_TRUE(p.b11Bit);
        EXPECT_EQ(p.nProtocol, kProtocolVirs);
        EXPECT_GE(p.wAddress, 1400);
        EXPECT_LE(p.wAddress, 1600);
    }
    o.protocols = {kProtocolRtu, kProtocolAscii};
    EXPECT_TRUE(BuildSearchPlan(o).empty()); // 11-bit addresses are Вирс only
}

TEST(SearchPlan, EveryCounterSettingIsReachedAndNothingTwice) {
    struct tagCASE {
        std::vector<int> protocols;
        bool bSevenBits; // whether counters on 7 data bits can be reached
    };
    const tagCASE kCases[] = {{{kProtocolRtu, kProtocolAscii, kProtocolVirs}, true},
                              {{kProtocolRtu}, false},
                              {{kProtocolAscii}, true},
                              {{kProtocolVirs}, true}};
    for (const auto& c : kCases) {
        tagSEARCH_OPTIONS o;
        o.protocols = c.protocols;
        const auto plan = BuildSearchPlan(o);
        // Coverage masks of every probe at each baud and address, in plan order.
        std::map<std::pair<uint16_t, uint16_t>, std::vector<uint16_t>> at;
        for (const auto& p : plan)
            at[{p.wBaudIndex, p.wAddress}].push_back(ProbeCoverage(p));
        // Every rate at every address but 255, which no counter takes.
        ASSERT_EQ(at.size(), 9u * 254u) << c.protocols.size();
        EXPECT_EQ(at.count({2, 255}), 0u);
        size_t nMost = 0;
        for (const auto& [key, masks] : at) {
            uint16_t wAll = 0;
            for (uint16_t m : masks) {
                // Each probe at a place must add at least one format that the earlier probes there
                // did not cover.
                EXPECT_NE(m & ~wAll, 0)
                    << "a probe that reaches nothing new at " << key.first << "/" << key.second;
                wAll |= m;
            }
            for (unsigned f = 0; f < 12; ++f)
                EXPECT_EQ((wAll >> f & 1) != 0, kLineFormats[f].wDataBits == 1 || c.bSevenBits)
                    << kLineFormats[f].szName << " at " << key.first << "/" << key.second;
            nMost = std::max(nMost, masks.size());
        }
        // Stop bits are heard alike: at most one probe per data bits and parity.
        EXPECT_LE(nMost, c.bSevenBits ? 6u : 3u);
    }
}

TEST(SearchPlan, BehindAServerOnlyProtocolsAndAddresses) {
    // The server owns the line: one probe per protocol and address, address
    // 16 first; Modbus TCP frames both Modbus protocols alike and no Вирс.
    struct tagCASE {
        EPortKind eKind;
        std::vector<int> protocols; // of the plan, in order
    } kCases[] = {
        {EPortKind::Stream, {kProtocolVirs, kProtocolRtu, kProtocolAscii}},
        {EPortKind::ModbusTcp, {kProtocolRtu}},
    };
    for (const auto& c : kCases) {
        tagSEARCH_OPTIONS o;
        o.protocols = {kProtocolVirs, kProtocolRtu, kProtocolAscii};
        o.eKind = c.eKind;
        const std::vector<tagSEARCH_PROBE> plan = BuildSearchPlan(o);
        // One probe per address 1..254 per protocol; the line settings are not varied.
        ASSERT_EQ(plan.size(), 254 * c.protocols.size());
        for (size_t i = 0; i < plan.size(); ++i) {
            const tagSEARCH_PROBE& p = plan[i];
            EXPECT_TRUE(p.bServerLine);
            EXPECT_EQ(p.nProtocol, c.protocols[i % c.protocols.size()]);
            const size_t k = i / c.protocols.size(); // 16, then 1 to 254 without 16
            // k = 0 gives 16; k from 1 to 15 gives k; from 16 up it gives k + 1, skipping 16, so k
            // = 253 gives 254.
            EXPECT_EQ(p.wAddress, k == 0 ? 16 : k < 16 ? k : k + 1);
        }
    }
    // rfc2217:// sets the line: searched as a serial line.
    tagSEARCH_OPTIONS o;
    o.eKind = EPortKind::Rfc2217;
    // An rfc2217 port gets exactly the default serial plan.
    EXPECT_EQ(BuildSearchPlan(o), BuildSearchPlan({}));
    // The port kind is chosen from the name's prefix; a device path is a serial line.
    EXPECT_EQ(SearchPortKind("tcp://10.0.0.5:4001"), EPortKind::Stream);
    EXPECT_EQ(SearchPortKind("mbtcp://gw:502"), EPortKind::ModbusTcp);
    EXPECT_EQ(SearchPortKind("rfc2217://gw:2217"), EPortKind::Rfc2217);
    EXPECT_EQ(SearchPortKind("/dev/ttyUSB0"), EPortKind::Serial);
}

TEST(SearchPlan, NarrowedToBaudsAndAddresses) {
    tagSEARCH_OPTIONS o;
    o.bauds = {8, 0}; // given in any order, tried most common first
    o.wFrom = 20;
    o.wTo = 30;
    const auto plan = BuildSearchPlan(o);
    ASSERT_FALSE(plan.empty());
    // Baud index 8 comes first in the plan.
    EXPECT_EQ(plan.front().wBaudIndex, 8);
    for (const auto& p : plan) {
        EXPECT_TRUE(p.wBaudIndex == 8 || p.wBaudIndex == 0);
        EXPECT_GE(p.wAddress, 20);
        EXPECT_LE(p.wAddress, 30);
        // Address 16 lies outside 20..30, so neither factory stage runs.
        EXPECT_EQ(p.nStage, 2); // no factory address in the range
    }
}

TEST(SearchPlan, GarbledReplyBringsThatRateAndAddressForward) {
    std::vector<tagSEARCH_PROBE> plan;
    // Twelve probes, addresses outermost: indices 0–3 at address 5, 4–7 at 6 and 8–11 at 7, each
    // as baud 2 parity 0, baud 2 parity 1, baud 4 parity 0, baud 4 parity 1.
    for (uint16_t a : {5, 6, 7})
        for (uint16_t b : {2, 4})
            for (uint16_t wParity : {0, 1})
                plan.push_back({kProtocolRtu, b, 1, wParity, 0, a, false, 2});
    const tagSEARCH_PROBE heard = plan[0]; // 9600 at address 5
    auto moved = plan;
    // MoveToFront works from position 2 on, moving the probes with the heard baud and address to
    // that position.
    MoveToFront(moved, 2, heard);
    // Positions 0 and 1 stay; then 9600/5 (none left), so nothing moves yet.
    EXPECT_EQ(moved, plan);
    const tagSEARCH_PROBE heard7{kProtocolRtu, 2, 1, 0, 0, 7, false, 2};
    // Baud 2 at address 7 is plan[8] and plan[9]; they move to positions 2 and 3, and plan[2]
    // follows at 4.
    MoveToFront(moved, 2, heard7);
    ASSERT_EQ(moved.size(), plan.size());
    EXPECT_EQ(moved[2], plan[8]);
    EXPECT_EQ(moved[3], plan[9]);
    EXPECT_EQ(moved[4], plan[2]); // the rest in their order
    EXPECT_EQ(moved.back(), plan.back());
}

// ---- the runner on the virtual line ------------------------------------------

namespace {

struct tagCOUNTER {
    uint16_t wBaud;
    // An index into kLineFormats, of which the tests use 12.
    unsigned nFmt; // kLineFormats
    uint16_t wAddr;
    bool b11;
};

// The counter's own line settings as a probe's.
tagSEARCH_PROBE CounterProbe(const tagCOUNTER& c) {
    tagSEARCH_PROBE p;
    p.wBaudIndex = c.wBaud;
    p.wDataBits = kLineFormats[c.nFmt].wDataBits;
    p.wParity = kLineFormats[c.nFmt].wParity;
    p.wStopBits = kLineFormats[c.nFmt].wStopBits;
    return p;
}

class SearchRun : public ::testing::Test {
protected:
    void SetUp() override {
        pSim = std::make_shared<CSimCounter>();
        // No pulses counted, so nothing changes on the simulated counter between probes.
        pSim->SetPulseRate(0);
        // rS.dL 0: the counter answers without delay.
        ASSERT_TRUE(pSim->SetParameter("rS.dL", 0));
        // The found version is checked against this text.
        ASSERT_TRUE(pSim->SetText("ver", "2.07"));
        pLine = CSimVirtualLine::Create(pSim);
        // Every port the engine opens goes to the virtual line with the simulated counter on it.
        proto.SetPortFactory(MakeVirtualPortFactory(pLine));
        proto.SetParameters(&doc);
    }

    void Place(const tagCOUNTER& c) {
        const auto& f = kLineFormats[c.nFmt];
        ASSERT_TRUE(pSim->SetParameter("bPS", c.wBaud));
        ASSERT_TRUE(pSim->SetParameter("Len", f.wDataBits));
        ASSERT_TRUE(pSim->SetParameter("PrtY", f.wParity));
        ASSERT_TRUE(pSim->SetParameter("Sbit", f.wStopBits));
        // A.Len 1 makes the counter take 11-bit addresses.
        ASSERT_TRUE(pSim->SetParameter("A.Len", c.b11 ? 1 : 0));
        ASSERT_TRUE(pSim->SetParameter("Addr", c.wAddr));
    }

    // A new search each call, with the fixture's allowance and probe gap; the garbled-reply count
    // is kept for the checks after it.
    ESearchResult Run(const tagSEARCH_OPTIONS& o, tagSEARCH_FOUND& found,
                      const std::function<bool(const tagSEARCH_STEP&)>& fnStep = {}) {
        CSettingsSearch search(proto, kSimVirtualPortName);
        search.SetAllowance(nAllowanceMs);
        search.SetProbeGap(nGapMs);
        const ESearchResult r = search.Run(BuildSearchPlan(o), fnStep, found);
        nGarbled = search.GetGarbledCount();
        return r;
    }

    // The found settings talk to the counter as a user's port settings would.
    void ExpectUsable(const tagSEARCH_FOUND& found) {
        CProtocol other;
        CParametersRN52 params;
        other.SetPortFactory(MakeVirtualPortFactory(pLine));
        other.SetParameters(&params);
        ASSERT_EQ(other.SetupPort(kSimVirtualPortName, found.probe.nProtocol,
                                  ProbeUartFormat(found.probe)),
                  RC_OK);
        other.SetAddressLength(found.probe.b11Bit);
        // Reading the device parameter at the found address must succeed and give RN52.
        EXPECT_EQ(other.ReadByValue(&params.v.dev, found.probe.wAddress), RC_OK);
        EXPECT_EQ(params.GetValueTextByValue(&params.v.dev), "RN52");
    }

    std::shared_ptr<CSimCounter> pSim;
    std::shared_ptr<CSimVirtualLine> pLine;
    CProtocol proto;
    CParametersRN52 doc;
    size_t nGarbled = 0;
    unsigned nGapMs = 0;
    unsigned nAllowanceMs = 8; // the counter answers at once here; 0: the search's own
};

} // namespace

TEST_F(SearchRun, FindsTheInterestingCounters) {
    struct tagCASE {
        const char* szName;
        tagCOUNTER counter;
        tagSEARCH_OPTIONS options;
    };
    // Options are given as protocols, baud indices, then the first and last address.
    const tagCASE kCases[] = {
        {"factory", {2, 0, 16, false}, {}},
        {"2400 7E2 ASCII", {0, 10, 16, false}, {{kProtocolAscii}, {}, 1, 255}},
        {"115200 8O1 RTU at 247", {8, 2, 247, false}, {{kProtocolRtu}, {8, 6}, 240, 250}},
        {"Вирс 11-bit at 1500", {4, 0, 1500, true}, {{kProtocolVirs}, {4}, 1497, 1503}},
        // Heard by the probes of one stop bit: reported as what it is set to.
        {"9600 8N2 Вирс", {2, 3, 16, false}, {{kProtocolVirs}, {2}, 10, 20}},
        {"19200 8E2 RTU at 40", {4, 8, 40, false}, {{kProtocolRtu}, {4}, 35, 45}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.szName);
        Place(c.counter);
        tagSEARCH_FOUND found;
        ASSERT_EQ(Run(c.options, found), ESearchResult::Found);
        EXPECT_EQ(found.probe.wBaudIndex, c.counter.wBaud);
        EXPECT_EQ(found.probe.wAddress, c.counter.wAddr);
        EXPECT_EQ(found.probe.b11Bit, c.counter.b11);
        EXPECT_TRUE(ProbeCoverage(found.probe) >> c.counter.nFmt & 1);
        EXPECT_EQ(ProbeLineText(found.probe), ProbeLineText(CounterProbe(c.counter)));
        EXPECT_EQ(found.strDevice, "RN52");
        EXPECT_EQ(found.strVersion, "2.07");
        ExpectUsable(found);
        // whatever the search tried, the engine has its own set back
        EXPECT_EQ(proto.GetParameters(), &doc);
    }
    // 11-bit addresses only when asked for
    Place({4, 0, 1500, true});
    tagSEARCH_FOUND found;
    // The range 185..190 stays under 256, so no 11-bit probe is built and the counter at 1500 is
    // not found.
    EXPECT_EQ(Run({{kProtocolVirs}, {4}, 185, 190}, found), ESearchResult::NotFound);
}

TEST_F(SearchRun, SeededRandomCountersInEveryProtocol) {
    // A fixed seed gives the same twelve counters on every run.
    std::mt19937 rng(1652);
    for (int i = 0; i < 12; ++i) {
        tagCOUNTER c;
        c.wBaud = static_cast<uint16_t>(2 + rng() % 7); // 9600 and up: the sweep stays short
        c.nFmt = static_cast<unsigned>(rng() % 12);
        c.wAddr = static_cast<uint16_t>(1 + rng() % 254);
        // Only 8-bit addresses, so ±1 around the address fits the range.
        c.b11 = false;
        const int nProtocol = i % 3;
        // A second baud index from 0..8; it may equal the counter's own.
        const uint16_t wOther = static_cast<uint16_t>(rng() % 9);
        SCOPED_TRACE(std::string(ProtocolName(nProtocol)) + " " +
                     std::to_string(BaudFromIndex(c.wBaud)) + " " + kLineFormats[c.nFmt].szName +
                     " at " + std::to_string(c.wAddr));
        Place(c);
        // Addresses are clamped to 1..255, and the plan leaves out 255 anyway.
        tagSEARCH_OPTIONS o{{nProtocol},
                            {wOther, c.wBaud},
                            static_cast<uint16_t>(std::max(1, c.wAddr - 1)),
                            static_cast<uint16_t>(std::min(255, c.wAddr + 1))};
        const auto plan = BuildSearchPlan(o);
        // Whether the plan can reach the counter is worked out from the plan alone; the run must
        // then agree with it.
        const bool bReachable = FirstReaching(plan, c.wBaud, c.wAddr, false, c.nFmt) >= 0;
        // only Modbus RTU cannot reach a counter on 7 data bits
        EXPECT_EQ(bReachable, !(nProtocol == kProtocolRtu && kLineFormats[c.nFmt].wDataBits == 0));
        tagSEARCH_FOUND found;
        const ESearchResult r = Run(o, found);
        EXPECT_EQ(r, bReachable ? ESearchResult::Found : ESearchResult::NotFound);
        if (r == ESearchResult::Found) {
            EXPECT_EQ(ProbeLineText(found.probe), ProbeLineText(CounterProbe(c)));
            EXPECT_EQ(found.probe.wBaudIndex, c.wBaud);
            EXPECT_EQ(found.probe.wAddress, c.wAddr);
            EXPECT_EQ(found.probe.nProtocol, nProtocol);
            ExpectUsable(found);
        }
    }
}

TEST_F(SearchRun, CounterAtTheLongestAnswerDelayIsFoundWithTheSearchsOwnAllowance) {
    // At wire timing every probe must wait out the longest "rS.dL": the
    // slowest and fastest rates, 7 and 8 data bits, both ends of the range.
    pSim->SetWireTiming(true);
    // 45 is the answer delay set on the counter; with wire timing the delay is actually waited on
    // the line.
    ASSERT_TRUE(pSim->SetParameter("rS.dL", 45));
    // 0 leaves the search with its own allowance, which must cover the delay at every line
    // setting.
    nAllowanceMs = 0;
    struct tagCASE {
        int nProtocol;
        tagCOUNTER counter;
        uint16_t wFrom, wTo;
    };
    const tagCASE kCases[] = {
        {kProtocolRtu, {0, 9, 2, false}, 1, 2},          // 2400 8O2
        {kProtocolRtu, {8, 2, 254, false}, 253, 254},    // 115200 8O1
        {kProtocolAscii, {0, 11, 254, false}, 254, 254}, // 2400 7O2
        {kProtocolAscii, {8, 8, 1, false}, 1, 1},        // 115200 8E2
        {kProtocolVirs, {0, 7, 1, false}, 1, 1},         // 2400 7N1
        {kProtocolVirs, {8, 4, 2047, true}, 2047, 2047}, // 115200 7E1, 11-bit
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(ProtocolName(c.nProtocol)) + " " +
                     std::to_string(BaudFromIndex(c.counter.wBaud)) + " " +
                     kLineFormats[c.counter.nFmt].szName + " at " +
                     std::to_string(c.counter.wAddr));
        Place(c.counter);
        tagSEARCH_FOUND found;
        ASSERT_EQ(Run({{c.nProtocol}, {c.counter.wBaud}, c.wFrom, c.wTo}, found),
                  ESearchResult::Found);
        EXPECT_EQ(found.probe.wAddress, c.counter.wAddr);
        EXPECT_EQ(found.probe.nProtocol, c.nProtocol);
        EXPECT_TRUE(ProbeCoverage(found.probe) >> c.counter.nFmt & 1);
        EXPECT_EQ(nGarbled, 0u); // read at once, not cut short
    }
}

TEST_F(SearchRun, GarbledReplyTriesThatRateAndAddressNext) {
    Place({2, 0, 45, false});
    // One bad-checksum fault on the simulated counter spoils the reply to the probe that reaches
    // it.
    pSim->AddFault({ESimFault::BadChecksum, 1, 0});
    std::vector<tagSEARCH_PROBE> tried;
    tagSEARCH_FOUND found;
    tagSEARCH_OPTIONS o{{kProtocolRtu, kProtocolAscii, kProtocolVirs}, {2}, 40, 50};
    // Returning true lets the search go on; the only reply is garbled, so nothing is found.
    EXPECT_EQ(Run(o, found,
                  [&](const tagSEARCH_STEP& s) {
                      tried.push_back(s.probe);
                      return true;
                  }),
              ESearchResult::NotFound);
    EXPECT_EQ(nGarbled, 1u); // only the matching probe was answered, badly
    // The first probe at address 45 is the one answered badly; every other probe is at another
    // address.
    const auto it =
        std::find_if(tried.begin(), tried.end(), [](auto& p) { return p.wAddress == 45; });
    ASSERT_NE(it, tried.end());
    const auto plan = BuildSearchPlan(o);
    const auto nAt45 =
        std::count_if(plan.begin(), plan.end(), [](auto& p) { return p.wAddress == 45; });
    // every probe at 9600/45 right after the garbled one
    EXPECT_TRUE(std::all_of(it, it + nAt45, [](auto& p) { return p.wAddress == 45; }));
    // Moving probes forward neither drops nor repeats any: every probe in the plan is tried once.
    EXPECT_EQ(tried.size(), plan.size());
}

TEST_F(SearchRun, ProbeGapSpacesTheProbes) {
    Place({2, 0, 3, false});
    // 100 ms between probes.
    nGapMs = 100;
    tagSEARCH_FOUND found;
    std::vector<std::chrono::steady_clock::time_point> starts;
    ASSERT_EQ(Run({{kProtocolRtu}, {2}, 1, 5}, found,
                  [&](const tagSEARCH_STEP& s) {
                      // the time left counts the pauses too
                      EXPECT_GE(s.left, (s.nTotal - s.nDone) * 100ms);
                      starts.push_back(std::chrono::steady_clock::now());
                      return true;
                  }),
              ESearchResult::Found);
    // Three probes start before the counter is found.
    ASSERT_EQ(starts.size(), 3u);
    // The second and third probe start at least the gap apart.
    EXPECT_GE(starts[2] - starts[1], 100ms);
}

TEST_F(SearchRun, StopsBeforeTheNextProbeAndWritesNothing) {
    // 115200, format index 1, address 200: far enough into the default plan that the search is
    // stopped long before reaching it.
    Place({8, 1, 200, false});
    const auto before = pSim->GetValues();
    tagSEARCH_FOUND found;
    size_t nSteps = 0;
    EXPECT_EQ(Run({}, found,
                  [&](const tagSEARCH_STEP& s) {
                      // nDone counts the probes before this step, and the time left is still
                      // positive.
                      EXPECT_EQ(s.nDone, nSteps);
                      EXPECT_GT(s.left.count(), 0);
                      // The first 20 calls return true and the 21st returns false, which stops the
                      // search before its probe.
                      return ++nSteps <= 20;
                  }),
              ESearchResult::Stopped);
    EXPECT_EQ(nSteps, 21u);
    const auto after = pSim->GetValues();
    // The seven 16-bit values from bPS on must be byte for byte as before: the search writes
    // nothing.
    EXPECT_EQ(std::memcmp(&before.bPS, &after.bPS, sizeof(uint16_t) * 7), 0);
}

TEST_F(SearchRun, PortThatCannotOpenEndsTheSearch) {
    // An unplugged virtual line makes the port fail to open, which ends the search at once.
    pLine->SetPlugged(false);
    tagSEARCH_FOUND found;
    EXPECT_EQ(Run({}, found), ESearchResult::PortError);
}

// ---- the worker behind the window's dialog ----------------------------------------

namespace {

class DetectWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        pSim = std::make_shared<CSimCounter>();
        pSim->SetPulseRate(0);
        ASSERT_TRUE(pSim->SetParameter("rS.dL", 0));
        pLine = CSimVirtualLine::Create(pSim);
        // The fake UI's hooks stand in for the window the operations report to.
        pOps = std::make_unique<CDeviceOps>(ui.Hooks());
        pOps->GetProtocol().SetPortFactory(MakeVirtualPortFactory(pLine));
        pOps->SetDocument(params, nModel);
        start.strPort = kSimVirtualPortName; // Вирс 9600 8N1 at 16: the defaults
        pOps->SetPortSettings(start);
    }
    // params is declared after pOps and so would be destroyed first; resetting here ends pOps
    // while the document handed to it still exists.
    void TearDown() override { pOps.reset(); }

    CFakeUi ui;
    CNotifyQueue dialog;
    std::shared_ptr<CSimCounter> pSim;
    std::shared_ptr<CSimVirtualLine> pLine;
    std::unique_ptr<CDeviceOps> pOps;
    CParametersRN52 params;
    int nModel = 0;
    PortSettings start;
};

// std::tie compares the eight port fields in order, strings by value.
bool SameSettings(const PortSettings& a, const PortSettings& b) {
    return std::tie(a.nProtocol, a.wAddress, a.wAddrLen, a.strPort, a.wBaudIndex, a.wDataBits,
                    a.wParity, a.wStopBits) == std::tie(b.nProtocol, b.wAddress, b.wAddrLen,
                                                        b.strPort, b.wBaudIndex, b.wDataBits,
                                                        b.wParity, b.wStopBits);
}

} // namespace

TEST_F(DetectWorkerTest, FoundSettingsAreAppliedAndConnect) {
    // Baud index 4, parity 1, address 33; both protocols and both bauds are searched over 30..35.
    ASSERT_TRUE(pSim->SetParameter("bPS", 4));
    ASSERT_TRUE(pSim->SetParameter("PrtY", 1));
    ASSERT_TRUE(pSim->SetParameter("Addr", 33));
    CDetectWorker worker(*pOps);
    ASSERT_TRUE(worker.Start({{kProtocolVirs, kProtocolRtu}, {2, 4}, 30, 35}, dialog));
    // A second Start while one is running is refused.
    EXPECT_FALSE(worker.Start({}, dialog)); // one at a time
    size_t nProgress = 0;
    // Notices are taken until DetectDone or 60 s; the callback counts the progress notices on the
    // way.
    const auto done = dialog.TakeUntil(ENotify::DetectDone, 60s, [&](const auto& n) {
        nProgress += n.eWhat == ENotify::DetectProgress;
    });
    ASSERT_TRUE(done);
    // OnDone turns the notice's parameter into the result.
    ASSERT_EQ(worker.OnDone(done->nParam), ESearchResult::Found);
    EXPECT_GT(nProgress, 0u);
    // The last step's total equals the plan size.
    EXPECT_EQ(worker.GetStep().nTotal, worker.GetPlanSize());
    // found but not applied yet: the user's settings are as they were
    EXPECT_TRUE(SameSettings(pOps->GetPortSettings(), start));
    // Apply puts the found settings on the operations and connects with them; the port name stays
    // the user's.
    EXPECT_TRUE(worker.Apply());
    EXPECT_TRUE(pOps->IsConnected());
    const PortSettings now = pOps->GetPortSettings();
    EXPECT_EQ(now.wBaudIndex, 4);
    EXPECT_EQ(now.wParity, 1);
    EXPECT_EQ(now.wAddress, 33);
    EXPECT_EQ(now.strPort, start.strPort);
}

TEST_F(DetectWorkerTest, CancelEndsWithinOneProbeAndLeavesTheSettings) {
    // Address 200 at the slowest baud keeps the search running long enough to be cancelled
    // mid-plan.
    ASSERT_TRUE(pSim->SetParameter("Addr", 200)); // far into the plan
    ASSERT_TRUE(pSim->SetParameter("bPS", 0));
    std::chrono::microseconds longest{0};
    // The longest any single probe in the default plan may take.
    for (const auto& p : BuildSearchPlan({}))
        longest = std::max(longest, ProbeLimit(p));
    for (bool bDestroy : {false, true}) {
        SCOPED_TRACE(bDestroy ? "closing the program" : "Отмена");
        auto pWorker = std::make_unique<CDetectWorker>(*pOps);
        ASSERT_TRUE(pWorker->Start({}, dialog));
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(dialog.TakeUntil(ENotify::DetectProgress, 10s));
        const auto t0 = std::chrono::steady_clock::now();
        if (bDestroy) {
            // Destroying the worker must end the search just as Cancel does.
            pWorker.reset();
        } else {
            pWorker->Cancel();
            EXPECT_EQ(pWorker->GetResult(), ESearchResult::Stopped);
            EXPECT_FALSE(pWorker->IsRunning());
        }
        const auto took = std::chrono::steady_clock::now() - t0;
        // Ending takes at most the probe in progress plus 500 ms.
        EXPECT_LT(took, longest + 500ms)
            << "one probe takes up to "
            << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
        std::printf("cancel took %.1f ms (one probe up to %.1f ms)\n",
                    std::chrono::duration<double, std::milli>(took).count(),
                    std::chrono::duration<double, std::milli>(longest).count());
        // A stopped search posts no DetectDone.
        EXPECT_FALSE(dialog.TakeUntil(ENotify::DetectDone, 200ms));
        // Notices left from this round are dropped so that the next round starts with an empty
        // queue.
        dialog.Drain();
        if (pWorker) {
            // Nothing was found, so there is nothing to apply; Restore gives back the user's
            // settings.
            EXPECT_FALSE(pWorker->Apply());
            pWorker->Restore();
        }
        EXPECT_TRUE(SameSettings(pOps->GetPortSettings(), start));
    }
}
