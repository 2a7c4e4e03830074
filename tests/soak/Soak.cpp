// Soak test of the protocol engine on a real serial port (a pseudo-terminal),
// through a TCP listener (tcp://) or a Modbus TCP server (mbtcp://, Modbus
// only), or on the in-process virtual line, against
// the simulated counter: per protocol, N transactions (reads of single
// rows, the three polling runs, writes of settings) with one fault in ten
// injected at random: silence, bad checksum, other address, noise before the
// frame, truncated frame, late reply (after the engine's reply window) and very
// late reply (after twice the window). Prints, per protocol and in all:
// transactions, faults injected, faults reported with the right code, wrong
// values stored, hangs, and the longest call against the limit the engine
// computed for it. Exit status 0 only when no value was wrong, nothing hung,
// no call overran its limit and every fault was reported with its code; with
// --values-only, when no value was wrong and nothing hung (a loaded machine
// may turn a clean exchange into a time-out, never into a wrong value).
//
// The values of the engine's rows are poisoned before each read, so a row
// that a read claims to have filled must hold the counter's value; rows the
// transaction did not ask for must not change at all.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "link/Protocol.h"
#include "link/ResultCodes.h"
#include "model/Parameters.h"
#include "model/PortSettings.h"
#include "sim/SimCounter.h"
#include "sim/SimPtyServer.h"
#include "sim/SimTcpServer.h"
#include "sim/SimVirtualLine.h"

using namespace std::chrono;
using Clock = steady_clock;

namespace {

constexpr uint32_t kBaud = 115200;
constexpr int kBaudIndex = 8;
constexpr uint16_t kAddress = 16;
// A call that takes this long has hung: the slowest legitimate one (a Вирс run
// of four rows, each up to one time-out) takes well under half a second.
constexpr auto kHang = seconds(2);
// A call that takes this long is reported and the soak ends.
constexpr auto kWatchdog = seconds(30);

// A call may end this much after the limit the engine computed for it: the
// scheduler's wake-up and the pty's delivery, not the engine's waiting.
constexpr double kOverrunMs = 15.0;

// The faults the soak injects; a late reply comes this many reply windows
// after the request (plus 60 ms).
struct tagSOAK_FAULT {
    const char* szName;
    ESimFault eFault;
    unsigned nLateWindows;
};
const tagSOAK_FAULT kFaults[] = {
    {"silence", ESimFault::Silence, 0},
    {"bad-checksum", ESimFault::BadChecksum, 0},
    {"other-address", ESimFault::OtherAddress, 0},
    {"noise", ESimFault::Noise, 0},
    {"truncated", ESimFault::Truncated, 0},
    {"late", ESimFault::Late, 1},
    {"very-late", ESimFault::Late, 2},
};

const char* ProtocolTag(int n) {
    return n == kProtocolRtu ? "rtu" : n == kProtocolAscii ? "ascii" : "virs";
}

// The codes that report a fault correctly.
std::set<uint8_t> RightCodes(ESimFault eFault, int nProtocol) {
    const bool bRtu = nProtocol == kProtocolRtu;
    switch (eFault) {
    case ESimFault::Silence:
        // No reply. A late reply to an earlier request may land in this window
        // instead, and is told for what it is: an answer to another request.
        return {RC_TIMEOUT, RC_FUNCTION, RC_DATA_ADDRESS, RC_DATA_COUNT, RC_WRITE_ECHO};
    case ESimFault::Late:
        // The reply comes after the deadline: as silence.
        return {RC_TIMEOUT, RC_FUNCTION, RC_DATA_ADDRESS, RC_DATA_COUNT, RC_WRITE_ECHO};
    case ESimFault::BadChecksum:
        return {RC_CHECKSUM};
    case ESimFault::OtherAddress:
        return {RC_ADDRESS};
    // Noise before a text frame is skipped; before an RTU frame it is part of it.
    case ESimFault::Noise:
        return bRtu ? std::set<uint8_t>{RC_CHECKSUM} : std::set<uint8_t>{RC_OK};
    // Half an RTU frame fails its length or check; a text frame never ends, so
    // the engine listens to the deadline and may hear a very late reply as above.
    case ESimFault::Truncated:
        return bRtu ? std::set<uint8_t>{RC_LENGTH, RC_CHECKSUM, RC_FUNCTION}
                    : std::set<uint8_t>{RC_TIMEOUT, RC_FUNCTION, RC_DATA_ADDRESS, RC_DATA_COUNT,
                                        RC_WRITE_ECHO};
    default:
        return {};
    }
}

struct tagKIND_STATS {
    uint64_t nInjected = 0;
    uint64_t nRight = 0;
    std::map<int, uint64_t> codes;
    double dMaxMs = 0;
};

// The call that came closest to its limit, or went furthest over it.
struct tagCALL {
    double dMs = 0;
    double dLimitMs = 0;
    double Excess() const { return dMs - dLimitMs; }
};

struct tagSTATS {
    uint64_t nTransactions = 0;
    uint64_t nFaults = 0;
    uint64_t nFaultsRight = 0;
    uint64_t nFaultsNotApplied = 0; // the counter did not make the fault it was told to
    uint64_t nWrongValues = 0;
    uint64_t nHangs = 0;
    uint64_t nCleanFailed = 0;    // no fault injected, yet the transaction failed
    uint64_t nOtherRowFilled = 0; // a Вирс reply naming another row than asked
    std::map<int, uint64_t> cleanCodes;
    std::map<std::string, tagKIND_STATS> kinds;
    double dCleanMs = 0;
    double dSeconds = 0;
    tagCALL longest; // the longest call, with its limit
    tagCALL worst;   // the call with the largest excess over its limit
    uint64_t nOverruns = 0;

    void Add(const tagSTATS& o) {
        nTransactions += o.nTransactions;
        nFaults += o.nFaults;
        nFaultsRight += o.nFaultsRight;
        nFaultsNotApplied += o.nFaultsNotApplied;
        nWrongValues += o.nWrongValues;
        nHangs += o.nHangs;
        nCleanFailed += o.nCleanFailed;
        nOtherRowFilled += o.nOtherRowFilled;
        nOverruns += o.nOverruns;
        if (o.longest.dMs > longest.dMs)
            longest = o.longest;
        if (o.worst.Excess() > worst.Excess() || worst.dLimitMs == 0)
            worst = o.worst;
        for (const auto& [c, n] : o.cleanCodes)
            cleanCodes[c] += n;
        for (const auto& [k, s] : o.kinds) {
            tagKIND_STATS& t = kinds[k];
            t.nInjected += s.nInjected;
            t.nRight += s.nRight;
            for (const auto& [c, n] : s.codes)
                t.codes[c] += n;
            t.dMaxMs = std::max(t.dMaxMs, s.dMaxMs);
        }
        dSeconds += o.dSeconds;
    }
};

// Ends the program when one call does not return (a real hang, which the
// soak cannot count and go on from).
class CWatchdog {
public:
    CWatchdog() : m_thread([this] { Run(); }) {}
    ~CWatchdog() {
        {
            std::lock_guard lock(m_mutex);
            m_bQuit = true;
        }
        m_cond.notify_all();
        m_thread.join();
    }
    void Arm(const std::string& strWhat) {
        std::lock_guard lock(m_mutex);
        m_strWhat = strWhat;
        m_tpDeadline = Clock::now() + kWatchdog;
        m_cond.notify_all();
    }
    void Disarm() {
        std::lock_guard lock(m_mutex);
        m_tpDeadline = Clock::time_point::max();
    }

private:
    void Run() {
        std::unique_lock lock(m_mutex);
        while (!m_bQuit) {
            if (Clock::now() >= m_tpDeadline) {
                std::fprintf(stderr, "rn52_soak: HANG: %s did not return within %lld s\n",
                             m_strWhat.c_str(), static_cast<long long>(kWatchdog.count()));
                std::_Exit(3);
            }
            if (m_tpDeadline == Clock::time_point::max())
                m_cond.wait(lock);
            else
                m_cond.wait_until(lock, m_tpDeadline);
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_bQuit = false;
    std::string m_strWhat;
    Clock::time_point m_tpDeadline = Clock::time_point::max();
    std::thread m_thread;
};

bool RowEquals(const CParametersRN52& p, const tagVALUES_RN52& expect, int nRow) {
    const tagST_DATA_PROT& row = p.GetRow(nRow);
    const size_t nOffset = static_cast<size_t>(static_cast<const uint8_t*>(row.pValue) -
                                               reinterpret_cast<const uint8_t*>(&p.v));
    return std::memcmp(row.pValue, reinterpret_cast<const uint8_t*>(&expect) + nOffset,
                       row.bySize) == 0;
}

// Distinct values in every row the counter lets us set, so a value that lands
// in the wrong row shows.
void SetCounterValues(CSimCounter& sim) {
    const std::pair<const char*, int64_t> values[] = {
        {"bPS", kBaudIndex}, {"rS.dL", 0}, {"dP", 3},      {"inP", 0},     {"oUt", 1},
        {"SPM", 2},          {"rSt", 3},   {"U1", 123456}, {"U2", 654321}, {"t1", 1111},
        {"t2", 2222},        {"FdP", 2},   {"F", 31415},   {"FrEq", 4321}, {"Cnt.t", 77777},
        {"LoCK", 2},         {"ind2", 1},  {"brHt", 3},    {"SiG", 1},     {"Ctr", 99887},
        {"CEU", -4242},      {"StSt", 1},  {"OSt1", 1},    {"OSt2", 0}};
    for (const auto& [szName, n] : values)
        if (!sim.SetParameter(szName, n))
            std::fprintf(stderr, "rn52_soak: cannot set %s\n", szName);
    sim.SetStarted(false); // the counts stay as set
    sim.SetInputs(true, false);
    sim.SetText("ver", "1.23");
}

struct tagWRITABLE {
    int nRow;
    int64_t nMin, nMax;
};
constexpr tagWRITABLE kWritable[] = {{ROW_U1, 0, 999999},  {ROW_U2, 0, 999999},
                                     {ROW_T1, 10, 999990}, {ROW_T2, 10, 999990},
                                     {ROW_FREQ, 1, 50000}, {ROW_CNTT, 1, 999999}};
struct tagRUN {
    int nFirst, nCount;
};
constexpr tagRUN kRuns[] = {{ROW_CTR, 4}, {ROW_OST1, 2}, {ROW_RSTI, 2}};

enum class EPortForm { Pty, Tcp, ModbusTcp, Virtual };

// The simulated counter where the engine meets it; the engine's port name.
class CSoakLine {
public:
    CSoakLine(EPortForm eForm, const std::shared_ptr<CSimCounter>& pSim) {
        std::string strError;
        switch (eForm) {
        case EPortForm::Pty: {
            m_pty = std::make_unique<CSimPtyServer>(pSim);
            char szDir[] = "/tmp/rn52_soak.XXXXXX";
            if (!::mkdtemp(szDir)) {
                std::perror("mkdtemp");
                std::exit(2);
            }
            m_strDir = szDir;
            m_strName = m_strDir + "/port";
            if (!m_pty->Open(m_strName, strError))
                Fail(strError);
            break;
        }
        case EPortForm::Tcp:
            // The listener owns the line: the counter keeps its own settings.
            m_tcp = std::make_unique<CSimTcpServer>(pSim, ESimNetMode::Stream);
            if (!m_tcp->Open("127.0.0.1", 0, strError))
                Fail(strError);
            m_strName = m_tcp->GetPortName();
            break;
        case EPortForm::ModbusTcp:
            // A Modbus TCP server: MBAP frames, the unit id as the address.
            m_tcp = std::make_unique<CSimTcpServer>(pSim, ESimNetMode::ModbusTcp);
            if (!m_tcp->Open("127.0.0.1", 0, strError))
                Fail(strError);
            m_strName = m_tcp->GetPortName();
            break;
        case EPortForm::Virtual:
            m_virtual = CSimVirtualLine::Create(pSim);
            m_strName = "sim:soak";
            break;
        }
    }
    ~CSoakLine() {
        if (m_pty)
            m_pty->Close();
        if (m_tcp)
            m_tcp->Close();
        if (!m_strDir.empty())
            ::rmdir(m_strDir.c_str());
    }
    const std::string& Name() const { return m_strName; }
    void Attach(CProtocol& engine) const {
        if (!m_virtual)
            return;
        std::weak_ptr<CSimVirtualLine> wp = m_virtual;
        engine.SetPortFactory([wp](const std::string&, std::string& strReason) {
            const auto p = wp.lock();
            return p ? p->OpenPort(strReason) : nullptr;
        });
    }

private:
    [[noreturn]] static void Fail(const std::string& strError) {
        std::fprintf(stderr, "rn52_soak: %s\n", strError.c_str());
        std::exit(2);
    }
    std::unique_ptr<CSimPtyServer> m_pty;
    std::unique_ptr<CSimTcpServer> m_tcp;
    std::shared_ptr<CSimVirtualLine> m_virtual;
    std::string m_strDir;
    std::string m_strName;
};

tagSTATS SoakProtocol(EPortForm eForm, int nProtocol, uint64_t nCount, uint32_t nSeed,
                      unsigned nFaultOneIn, const std::vector<tagSOAK_FAULT>& faults,
                      CWatchdog& watchdog, bool bVerbose) {
    tagSTATS st;
    auto pSim = std::make_shared<CSimCounter>();
    SetCounterValues(*pSim);
    CSoakLine soakLine(eForm, pSim);
    const std::string& strLink = soakLine.Name();

    CParametersRN52 params;
    CProtocol engine;
    engine.SetParameters(&params);
    soakLine.Attach(engine);
    if (engine.SetupPort(strLink, nProtocol, {kBaud}) != RC_OK) {
        std::fprintf(stderr, "rn52_soak: cannot open %s: %s\n", strLink.c_str(),
                     engine.GetLastPortError().c_str());
        std::exit(2);
    }
    // Late: after the longest reply's window, so the engine has given up.
    // A network port's window has its round-trip allowance on top.
    const uint32_t dwWindow =
        CProtocol::GetReplyReadTotalTimeout(nProtocol == kProtocolVirs    ? 42
                                            : nProtocol == kProtocolAscii ? 35
                                                                          : 17,
                                            kBaud) +
        (eForm == EPortForm::Tcp || eForm == EPortForm::ModbusTcp ? engine.GetNetWait() : 0);
    pSim->SetFaultSeed(nSeed);

    std::mt19937 rng(nSeed * 3 + static_cast<uint32_t>(nProtocol));
    auto pick = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng); };
    const auto tpStart = Clock::now();
    double dCleanMsSum = 0;
    uint64_t nClean = 0;

    for (uint64_t i = 0; i < nCount; ++i) {
        // The transaction.
        enum { kRead, kBlock, kWrite } eKind;
        const uint64_t r = pick(10);
        eKind = r < 6 ? kRead : r < 8 ? kBlock : kWrite;
        int nFirst = 0, nRows = 1;
        int64_t nWritten = 0;
        if (eKind == kRead) {
            nFirst = static_cast<int>(pick(ROW_APLY)); // any row with a value
        } else if (eKind == kBlock) {
            const tagRUN& run = kRuns[pick(3)];
            nFirst = run.nFirst;
            nRows = run.nCount;
        } else {
            const tagWRITABLE& w = kWritable[pick(std::size(kWritable))];
            nFirst = w.nRow;
            nWritten =
                w.nMin + static_cast<int64_t>(pick(static_cast<uint64_t>(w.nMax - w.nMin + 1)));
        }
        // The fault, one in nFaultOneIn.
        const bool bFault = pick(nFaultOneIn) == 0;
        const tagSOAK_FAULT& fault = faults[pick(faults.size())];
        const ESimFault eFault = fault.eFault;
        if (bFault) {
            if (fault.nLateWindows)
                pSim->SetLateDelay(milliseconds(fault.nLateWindows * dwWindow + 60));
            pSim->AddFault({eFault, 1, 0});
        }

        // Poison what the read is to fill; remember everything else.
        if (eKind != kWrite)
            for (int k = nFirst; k < nFirst + nRows; ++k) {
                tagST_DATA_PROT& row = params.GetRow(k);
                std::memset(row.pValue, 0xEE, row.bySize);
                row.byState = kStateNone;
            }
        else
            params.SetRowInteger(nFirst, nWritten);
        const tagVALUES_RN52 before = params.v;
        uint8_t statesBefore[ROW_COUNT];
        for (int k = 0; k < ROW_COUNT; ++k)
            statesBefore[k] = params.GetRow(k).byState;
        const uint64_t nFaultsBefore = pSim->GetStats().nFaults;

        watchdog.Arm(std::string(ProtocolTag(nProtocol)) + " transaction " + std::to_string(i));
        const auto t0 = Clock::now();
        uint8_t rc;
        if (eKind == kRead) {
            rc = engine.ReadByValue(params.GetRow(nFirst).pValue, kAddress);
        } else if (eKind == kBlock) {
            rc = CProtocol::CSession(engine).ReadBlock(params.GetRow(nFirst).pValue, kAddress,
                                                       nRows);
        } else {
            rc = engine.WriteByValue(params.GetRow(nFirst).pValue, kAddress);
        }
        const double dMs = duration<double, std::milli>(Clock::now() - t0).count();
        watchdog.Disarm();
        const tagCALL call{dMs, duration<double, std::milli>(engine.GetLastCallLimit()).count()};
        if (call.dMs > st.longest.dMs)
            st.longest = call;
        if (call.Excess() > st.worst.Excess() || st.worst.dLimitMs == 0)
            st.worst = call;
        if (call.Excess() > kOverrunMs) {
            ++st.nOverruns;
            std::printf("  overrun: transaction %llu took %.1f ms, its limit %.1f ms\n",
                        static_cast<unsigned long long>(i), call.dMs, call.dLimitMs);
        }
        if (bFault)
            pSim->ClearFaults();
        ++st.nTransactions;
        if (Clock::now() - t0 > kHang) {
            ++st.nHangs;
            std::printf("  hang: transaction %llu took %.0f ms\n",
                        static_cast<unsigned long long>(i), dMs);
        }

        // The codes.
        if (bFault) {
            ++st.nFaults;
            tagKIND_STATS& k = st.kinds[fault.szName];
            ++k.nInjected;
            ++k.codes[rc];
            k.dMaxMs = std::max(k.dMaxMs, dMs);
            if (pSim->GetStats().nFaults == nFaultsBefore)
                ++st.nFaultsNotApplied;
            if (RightCodes(eFault, nProtocol).count(rc)) {
                ++st.nFaultsRight;
                ++k.nRight;
            } else if (bVerbose) {
                std::printf("  %s: %s fault on %s row %d gave %u\n", ProtocolTag(nProtocol),
                            fault.szName, eKind == kWrite ? "write" : "read", nFirst, rc);
            }
        } else {
            dCleanMsSum += dMs;
            ++nClean;
            if (rc != RC_OK) {
                ++st.nCleanFailed;
                ++st.cleanCodes[rc];
                if (bVerbose)
                    std::printf("  %s: clean %s of row %d gave %u\n", ProtocolTag(nProtocol),
                                eKind == kWrite ? "write" : "read", nFirst, rc);
            }
        }

        // The values.
        const tagVALUES_RN52 device = pSim->GetValues();
        bool bWrong = false;
        if (eKind == kWrite) {
            int64_t nNow = 0;
            if (rc == RC_OK &&
                (!pSim->GetParameter(params.GetRow(nFirst).szName, nNow) || nNow != nWritten))
                bWrong = true; // confirmed, but the counter does not hold it
        } else {
            for (int k = nFirst; k < nFirst + nRows; ++k) {
                const uint8_t byState = params.GetRow(k).byState;
                // Asked for and claimed read, or the whole read claimed success.
                if ((byState == kStateRead || rc == RC_OK) &&
                    (byState != kStateRead || !RowEquals(params, device, k)))
                    bWrong = true;
            }
        }
        for (int k = 0; k < ROW_APLY; ++k) {
            if (k >= nFirst && k < nFirst + nRows)
                continue;
            const bool bChanged =
                !RowEquals(params, before, k) || params.GetRow(k).byState != statesBefore[k];
            if (!bChanged)
                continue;
            if (nProtocol == kProtocolVirs && params.GetRow(k).byState == kStateRead &&
                RowEquals(params, device, k))
                ++st.nOtherRowFilled; // a reply naming its own row: the value is the counter's
            else
                bWrong = true;
        }
        if (bWrong) {
            ++st.nWrongValues;
            std::printf("  WRONG VALUE: %s %s row %d (%s), result %u\n", ProtocolTag(nProtocol),
                        eKind == kWrite ? "write" : "read", nFirst,
                        bFault ? fault.szName : "no fault", rc);
        }
    }
    st.dSeconds = duration<double>(Clock::now() - tpStart).count();
    st.dCleanMs = nClean ? dCleanMsSum / static_cast<double>(nClean) : 0;
    return st;
}

void Print(const char* szName, const tagSTATS& st) {
    std::printf("%s: %llu transactions in %.1f s\n", szName,
                static_cast<unsigned long long>(st.nTransactions), st.dSeconds);
    std::printf("  faults injected:                 %llu\n",
                static_cast<unsigned long long>(st.nFaults));
    std::printf("  faults reported with right code: %llu\n",
                static_cast<unsigned long long>(st.nFaultsRight));
    std::printf("  wrong values stored:             %llu\n",
                static_cast<unsigned long long>(st.nWrongValues));
    std::printf("  hangs:                           %llu\n",
                static_cast<unsigned long long>(st.nHangs));
    std::printf("  clean transactions that failed:  %llu",
                static_cast<unsigned long long>(st.nCleanFailed));
    for (const auto& [c, n] : st.cleanCodes)
        std::printf("  [%d x%llu]", c, static_cast<unsigned long long>(n));
    std::printf("\n");
    if (st.nFaultsNotApplied)
        std::printf("  faults the counter did not make: %llu\n",
                    static_cast<unsigned long long>(st.nFaultsNotApplied));
    if (st.nOtherRowFilled)
        std::printf("  Вирс replies naming another row:  %llu\n",
                    static_cast<unsigned long long>(st.nOtherRowFilled));
    for (const auto& [k, s] : st.kinds) {
        std::printf("    %-14s injected %5llu, right code %5llu, longest %4.0f ms, codes",
                    k.c_str(), static_cast<unsigned long long>(s.nInjected),
                    static_cast<unsigned long long>(s.nRight), s.dMaxMs);
        for (const auto& [c, n] : s.codes)
            std::printf(" %d:%llu", c, static_cast<unsigned long long>(n));
        std::printf("\n");
    }
    if (st.dCleanMs > 0)
        std::printf("  mean clean transaction:          %.2f ms\n", st.dCleanMs);
    std::printf("  longest call:                    %.1f ms (its limit %.1f ms)\n", st.longest.dMs,
                st.longest.dLimitMs);
    std::printf("  largest excess over the limit:   %.1f ms (%.1f ms against %.1f ms), "
                "overruns %llu\n",
                st.worst.Excess(), st.worst.dMs, st.worst.dLimitMs,
                static_cast<unsigned long long>(st.nOverruns));
}

void Usage() {
    std::fprintf(stderr,
                 "usage: rn52_soak [--count N] [--protocol rtu|ascii|virs|all] [--seed S]\n"
                 "                 [--fault-one-in N] [--faults silence,late,...] [--verbose]\n"
                 "                 [--port pty|tcp|mbtcp|virtual] [--values-only]\n"
                 "  N transactions per protocol (10000), one fault in N (10), chosen from\n"
                 "  silence, bad-checksum, other-address, noise, truncated, late,\n"
                 "  very-late (all); the counter on a pty (default), behind a TCP\n"
                 "  listener, behind a Modbus TCP server (Modbus only) or on the virtual\n"
                 "  line. --values-only: fail only on a wrong value or a hang.\n");
}
} // namespace

int main(int argc, char** argv) {
    uint64_t nCount = 10000;
    uint32_t nSeed = 20240521;
    unsigned nOneIn = 10;
    bool bVerbose = false;
    bool bValuesOnly = false;
    EPortForm eForm = EPortForm::Pty;
    std::vector<int> protocols = {kProtocolRtu, kProtocolAscii, kProtocolVirs};
    std::vector<tagSOAK_FAULT> faults(std::begin(kFaults), std::end(kFaults));
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool bHasValue = i + 1 < argc;
        if (a == "--count" && bHasValue) {
            nCount = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--seed" && bHasValue) {
            nSeed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--fault-one-in" && bHasValue) {
            nOneIn = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--protocol" && bHasValue) {
            const std::string p = argv[++i];
            if (p == "rtu")
                protocols = {kProtocolRtu};
            else if (p == "ascii")
                protocols = {kProtocolAscii};
            else if (p == "virs")
                protocols = {kProtocolVirs};
            else if (p != "all") {
                Usage();
                return 2;
            }
        } else if (a == "--faults" && bHasValue) {
            // a comma-separated list of fault names, as rn52sim takes them
            faults.clear();
            std::string strList = argv[++i];
            for (size_t nPos = 0; nPos <= strList.size();) {
                const size_t nEnd = std::min(strList.find(',', nPos), strList.size());
                const std::string strName = strList.substr(nPos, nEnd - nPos);
                const auto it =
                    std::find_if(std::begin(kFaults), std::end(kFaults),
                                 [&](const tagSOAK_FAULT& f) { return strName == f.szName; });
                if (it == std::end(kFaults)) {
                    Usage();
                    return 2;
                }
                faults.push_back(*it);
                nPos = nEnd + 1;
            }
        } else if (a == "--verbose") {
            bVerbose = true;
        } else if (a == "--values-only") {
            bValuesOnly = true;
        } else if (a == "--port" && bHasValue) {
            const std::string p = argv[++i];
            if (p == "pty")
                eForm = EPortForm::Pty;
            else if (p == "tcp")
                eForm = EPortForm::Tcp;
            else if (p == "mbtcp")
                eForm = EPortForm::ModbusTcp;
            else if (p == "virtual")
                eForm = EPortForm::Virtual;
            else {
                Usage();
                return 2;
            }
        } else {
            Usage();
            return 2;
        }
    }
    if (nOneIn == 0) {
        Usage();
        return 2;
    }
    const char* szForm = eForm == EPortForm::Pty         ? "on a pty"
                         : eForm == EPortForm::Tcp       ? "through a TCP listener"
                         : eForm == EPortForm::ModbusTcp ? "through a Modbus TCP server"
                                                         : "on the virtual line";
    // Modbus TCP carries Modbus only.
    if (eForm == EPortForm::ModbusTcp)
        std::erase(protocols, kProtocolVirs);
    if (protocols.empty()) {
        Usage();
        return 2;
    }
    std::printf("rn52_soak: %llu transactions per protocol at %u bit/s %s, one fault in %u, "
                "seed %u\n",
                static_cast<unsigned long long>(nCount), kBaud, szForm, nOneIn, nSeed);
    CWatchdog watchdog;
    tagSTATS total;
    for (int nProtocol : protocols) {
        const tagSTATS st =
            SoakProtocol(eForm, nProtocol, nCount, nSeed, nOneIn, faults, watchdog, bVerbose);
        Print(ProtocolTag(nProtocol), st);
        std::fflush(stdout);
        total.Add(st);
    }
    if (protocols.size() > 1)
        Print("all", total);
    const bool bOk = total.nWrongValues == 0 && total.nHangs == 0 &&
                     (bValuesOnly || (total.nOverruns == 0 && total.nFaultsRight == total.nFaults));
    std::printf("rn52_soak: %s\n", bOk ? "PASS" : "FAIL");
    return bOk ? 0 : 1;
}
