// bench_engine: how close the engine comes to the line's own limit.
//
//   bench_engine [--reps N] [--delay MS] [--verbose]
//       Runs the engine against the simulated counter (in-process, on a pty of
//       its own thread, wire-timing mode) at 9600 and 115200 bit/s in Modbus
//       RTU, Modbus ASCII and Вирс. Two workloads: reading rows 0 to 23 one by
//       one, and one poll cycle ("Ctr".."Cur", "OSt1".."OSt2", "rSti".."Loci"
//       as ReadBlock). Prints the measured time and its ratio to the wire
//       limit, min and median over the repetitions. The same runs go over the
//       network too: to the counter's own TCP server (tcp://, as rn52sim
//       --listen tcp: serves it) and through ser2net's raw TCP accepter in
//       front of the pty (when ser2net is installed); the last column is what
//       each exchange costs beyond its wire limit, to compare with the pty.
//
//   bench_engine --port PATH --once [--protocol rtu|ascii|virs] [--addr N] [--baud N]
//       One first exchange with a counter that is already running (rn52sim):
//       reads "dev", "ver" and rows 0 to 23 and prints them with their texts.
//
// The wire limit of one exchange is (request + reply characters) x 11 bits /
// baud, plus 3.5 characters for Modbus RTU (1.75 ms above 19200 bit/s), plus
// the counter's response delay "rS.dL". The characters are counted on the
// engine's port as they are written and read, exchange by exchange.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/PosixSerialPort.h"
#include "link/Protocol.h"
#include "model/Parameters.h"
#include "model/PortSettings.h"
#include "sim/SimCounter.h"
#include "sim/SimPtyServer.h"
#include "sim/SimTcpServer.h"
#include "support/LocalPorts.h"

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

// One request and its reply as the engine's port saw them.
struct tagEXCHANGE {
    size_t nRequest = 0;
    size_t nReply = 0;
    Clock::time_point tpWrite{};
    Clock::time_point tpLastByte{};
};

// Passes everything to the real port and counts the characters of each exchange.
class CCountingPort : public IPort {
public:
    CCountingPort(std::unique_ptr<IPort> pPort, std::vector<tagEXCHANGE>& log)
        : m_pPort(std::move(pPort)), m_log(log) {}
    bool SetLineSettings(const tagLINE_SETTINGS& s) override { return m_pPort->SetLineSettings(s); }
    bool Discard(size_t& nDropped) override { return m_pPort->Discard(nDropped); }
    bool Write(const uint8_t* pData, size_t nCount, size_t& nWritten,
               PortTime tpDeadline) override {
        tagEXCHANGE x;
        x.tpWrite = Clock::now();
        const bool bOk = m_pPort->Write(pData, nCount, nWritten, tpDeadline);
        x.nRequest = nWritten;
        m_log.push_back(x);
        return bOk;
    }
    bool Read(uint8_t* pData, size_t nCount, size_t& nRead, const tagREAD_LIMITS& limits) override {
        const bool bOk = m_pPort->Read(pData, nCount, nRead, limits);
        if (nRead > 0 && !m_log.empty()) {
            m_log.back().nReply += nRead;
            m_log.back().tpLastByte = Clock::now();
        }
        return bOk;
    }
    PortTime Now() const override { return m_pPort->Now(); }
    std::string GetLastErrorText() const override { return m_pPort->GetLastErrorText(); }
    EPortKind GetKind() const override { return m_pPort->GetKind(); }

private:
    std::unique_ptr<IPort> m_pPort;
    std::vector<tagEXCHANGE>& m_log;
};

// Pads UTF-8 text with blanks to nWidth characters (printf counts bytes).
std::string Pad(const std::string& s, size_t nWidth) {
    size_t nChars = 0;
    for (const char c : s)
        nChars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return s + std::string(nChars < nWidth ? nWidth - nChars : 0, ' ');
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

std::string LoadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

// ---- transports ------------------------------------------------------------

// ser2net's own default holds each piece from the device back for two
// characters' time (chardelay) to fill its network packets; run both ways.
enum class ETransport { Pty, SimTcp, Ser2net, Ser2netNoDelay };

const char* TransportName(ETransport e) {
    switch (e) {
    case ETransport::Pty:
        return "pty";
    case ETransport::SimTcp:
        return "tcp sim";
    case ETransport::Ser2net:
        return "ser2net";
    default:
        return "ser2net-nd";
    }
}

// ser2net with one raw TCP accepter in front of a pty, stopped on destruction.
class CSer2net {
public:
    ~CSer2net() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (!m_strConfig.empty())
            std::remove(m_strConfig.c_str());
    }
    bool Start(const std::string& strDevice, uint32_t dwBaud, bool bCharDelay,
               std::string& strPortName) {
        m_wPort = rn52test::FreeLocalPort();
        m_strConfig = "/tmp/rn52-bench-ser2net-" + std::to_string(::getpid()) + ".yaml";
        std::ofstream(m_strConfig)
            << "connection: &bench\n    accepter: tcp,127.0.0.1," << m_wPort
            << "\n    connector: serialdev," << strDevice << "," << dwBaud << "n82,local\n"
            << (bCharDelay ? "" : "    options:\n      chardelay: false\n");
        const std::string strExe = rn52test::Ser2netPath();
        std::vector<std::string> args = {
            strExe, "-n", "-d", "-c", m_strConfig, "-P", m_strConfig + ".pid"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) {
            m_pid = -1;
            return false;
        }
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!rn52test::IsListening(m_wPort) && Clock::now() < deadline)
            ::usleep(20000);
        strPortName = "tcp://127.0.0.1:" + std::to_string(m_wPort);
        return rn52test::IsListening(m_wPort);
    }

private:
    pid_t m_pid = -1;
    uint16_t m_wPort = 0;
    std::string m_strConfig;
};

// ---- benchmark -------------------------------------------------------------

struct tagOPTIONS {
    int nReps = 7;
    unsigned nDelayMs = 0;
    bool bVerbose = false;
};

struct tagRESULT {
    std::vector<double> measured; // ms, one per repetition
    double dLimit = 0;            // ms
    size_t nExchanges = 0, nChars = 0;
    std::vector<double> excess;    // µs each exchange took beyond its own limit
    std::vector<double> outside;   // µs per exchange spent off the line (framing, port set-up)
    std::vector<uint8_t> failures; // result codes of repetitions run again
};

// Runs one workload nReps times. A repetition with a failed exchange is
// counted and run again (a stalled machine can hold a reply back past its
// time-out); false when as many repetitions failed as were asked for.
template <class F, class W>
bool Measure(CProtocol& engine, std::vector<tagEXCHANGE>& log, uint32_t dwBaud, int nProtocol,
             unsigned nDelayMs, int nReps, tagRESULT& result, F&& workload, W&& warmUp) {
    for (int rep = 0; rep < nReps;) {
        log.clear();
        uint8_t rc;
        Clock::time_point start, end;
        {
            CProtocol::CSession session(engine);
            start = Clock::now();
            rc = workload(session);
            end = Clock::now();
        }
        if (rc != RC_OK) {
            std::fprintf(stderr, "%s %u bit/s: exchange failed: %u %s\n", ProtocolName(nProtocol),
                         dwBaud, rc, CProtocol::GetErrorText(rc).c_str());
            result.failures.push_back(rc);
            if (static_cast<int>(result.failures.size()) >= nReps)
                return false;
            // After a failure the engine lets the line fall quiet before it asks
            // again; an unmeasured exchange takes that wait.
            warmUp();
            continue;
        }
        double dLimit = 0, dOnLine = 0;
        size_t nChars = 0;
        for (const auto& x : log) {
            dOnLine += Ms(x.tpLastByte - x.tpWrite).count();
            const double dOne = Ms(CSimCounter::WireLimit(x.nRequest, x.nReply, dwBaud,
                                                          nProtocol == kProtocolRtu, nDelayMs))
                                    .count();
            dLimit += dOne;
            nChars += x.nRequest + x.nReply;
            result.excess.push_back((Ms(x.tpLastByte - x.tpWrite).count() - dOne) * 1000);
        }
        if (rep > 0 && (dLimit != result.dLimit || log.size() != result.nExchanges)) {
            std::fprintf(stderr, "%s %u bit/s: the exchanges changed between repetitions\n",
                         ProtocolName(nProtocol), dwBaud);
            return false;
        }
        result.dLimit = dLimit;
        result.nExchanges = log.size();
        result.nChars = nChars;
        result.measured.push_back(Ms(end - start).count());
        if (!log.empty())
            result.outside.push_back((Ms(end - start).count() - dOnLine) * 1000 / log.size());
        ++rep;
    }
    return true;
}

int RunBenchmark(const tagOPTIONS& opt) {
    const uint32_t bauds[] = {9600, 115200};
    const int protocols[] = {kProtocolRtu, kProtocolAscii, kProtocolVirs};
    std::vector<ETransport> transports = {ETransport::Pty, ETransport::SimTcp};
    if (!rn52test::Ser2netPath().empty()) {
        transports.push_back(ETransport::Ser2net);
        transports.push_back(ETransport::Ser2netNoDelay);
    }
    utsname u{};
    ::uname(&u);
    std::printf("Engine against the simulated counter on a pty (in-process server thread), "
                "wire-timing mode, rS.dL = %u ms, 8 data bits, 2 stop bits; %d repetitions.\n",
                opt.nDelayMs, opt.nReps);
    std::printf("The same over tcp:// to the counter's own TCP server and through ser2net's raw "
                "accepter in front of the pty%s (ser2net-nd: its chardelay off); network ports "
                "with a %u ms round-trip allowance.\n",
                transports.size() > 2 ? "" : " (ser2net not installed: left out)",
                unsigned{kDefaultNetWaitMs});
    std::printf("Host: %s %s, %u CPUs; load average before: %s\n\n", u.sysname, u.release,
                static_cast<unsigned>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN))),
                LoadAverage().c_str());
    std::printf("%-13s %7s  %-8s %-12s %5s %6s %10s %12s %12s %8s %8s %7s %-6s %s\n", "protocol",
                "baud", "port", "workload", "exch", "chars", "limit ms", "min ms", "median ms",
                "min x", "median x", "target", "", "over/exch ms");
    bool bAllOk = true, bAllMet = true;
    for (const int nProtocol : protocols) {
        for (const uint32_t dwBaud : bauds) {
            for (const ETransport eTransport : transports) {
                auto counter = std::make_shared<CSimCounter>();
                counter->SetWireTiming(true);
                counter->SetParameter("bPS", BaudIndex(dwBaud));
                counter->SetParameter("rS.dL", opt.nDelayMs);
                CSimPtyServer server(counter);
                CSimTcpServer net(counter, ESimNetMode::Stream);
                CSer2net ser2net;
                std::string strError, strPortName;
                bool bUp = false;
                if (eTransport == ETransport::SimTcp) {
                    bUp = net.Open("127.0.0.1", 0, strError);
                    strPortName = net.GetPortName();
                } else {
                    bUp = server.Open("", strError);
                    strPortName = server.GetSlavePath();
                    if (bUp && eTransport != ETransport::Pty) {
                        bUp = ser2net.Start(strPortName, dwBaud, eTransport == ETransport::Ser2net,
                                            strPortName);
                        strError = "ser2net does not listen";
                    }
                }
                if (!bUp) {
                    std::fprintf(stderr, "simulated counter: %s\n", strError.c_str());
                    return 1;
                }
                std::vector<tagEXCHANGE> log;
                CParametersRN52 params;
                CProtocol engine;
                engine.SetParameters(&params);
                engine.SetErrorReport(
                    [](const std::string& s) { std::fprintf(stderr, "%s\n", s.c_str()); });
                engine.SetPortFactory([&log](const std::string& strName, std::string& strReason) {
                    std::unique_ptr<IPort> p = OpenSystemPort(strName, strReason);
                    return p ? std::make_unique<CCountingPort>(std::move(p), log) : nullptr;
                });
                const uint16_t wAddr = counter->GetActiveAddress();
                if (engine.SetupPort(strPortName, nProtocol,
                                     {dwBaud, 8, EParity::None, EStopBits::Two}) != RC_OK)
                    return 1;
                // One exchange first, so that the measured runs start on a warm path.
                if (engine.ReadByValue(&params.v.dev, wAddr) != RC_OK) {
                    std::fprintf(stderr, "%s %u bit/s %s: the counter does not answer\n",
                                 ProtocolName(nProtocol), dwBaud, TransportName(eTransport));
                    return 1;
                }

                // The pty's targets; a network port's figures are shown, its
                // cost per exchange compared with the pty's.
                const bool bTarget = eTransport == ETransport::Pty;
                const double dTarget = dwBaud <= 9600 ? 1.10 : 1.30;
                struct {
                    const char* szName;
                    std::function<uint8_t(CProtocol::CSession&)> run;
                } const workloads[] = {
                    {"rows 0..23",
                     [&](CProtocol::CSession& session) {
                         for (int nRow = 0; nRow < 24; ++nRow)
                             if (const uint8_t rc = session.ReadRow(nRow, wAddr))
                                 return rc;
                         return uint8_t{RC_OK};
                     }},
                    {"poll cycle",
                     [&](CProtocol::CSession& session) {
                         if (const uint8_t rc = session.ReadBlock(&params.v.Ctr, wAddr, 4))
                             return rc;
                         if (const uint8_t rc = session.ReadBlock(&params.v.OSt1, wAddr, 2))
                             return rc;
                         return session.ReadBlock(&params.v.rSti, wAddr, 2);
                     }},
                };
                for (const auto& w : workloads) {
                    tagRESULT r;
                    if (!Measure(engine, log, dwBaud, nProtocol, opt.nDelayMs, opt.nReps, r, w.run,
                                 // Its result does not matter: it only lets the line fall quiet.
                                 [&] { (void)engine.ReadByValue(&params.v.dev, wAddr); })) {
                        bAllOk = false;
                        continue;
                    }
                    const double dMin = *std::min_element(r.measured.begin(), r.measured.end());
                    const double dMed = Median(r.measured);
                    const bool bMet = !bTarget || dMed / r.dLimit <= dTarget;
                    bAllMet = bAllMet && bMet;
                    std::printf(
                        "%s %7u  %-8s %-12s %5zu %6zu %10.2f %12.2f %12.2f %8.3f %8.3f %7s %-6s "
                        "%8.3f",
                        Pad(ProtocolName(nProtocol), 13).c_str(), dwBaud, TransportName(eTransport),
                        w.szName, r.nExchanges, r.nChars, r.dLimit, dMin, dMed, dMin / r.dLimit,
                        dMed / r.dLimit,
                        bTarget ? std::to_string(dTarget).substr(0, 4).c_str() : "-",
                        bTarget ? (bMet ? "met" : "MISSED") : "",
                        (dMed - r.dLimit) / static_cast<double>(std::max<size_t>(1, r.nExchanges)));
                    if (opt.bVerbose)
                        std::printf("  excess per exchange: median %.0f us, max %.0f us; engine "
                                    "off the line %.0f us",
                                    Median(r.excess),
                                    *std::max_element(r.excess.begin(), r.excess.end()),
                                    Median(r.outside));
                    if (!r.failures.empty()) {
                        std::printf("  (%zu repetition(s) failed and were run again:",
                                    r.failures.size());
                        for (const uint8_t rc : r.failures)
                            std::printf(" %u", rc);
                        std::printf(")");
                    }
                    std::printf("\n");
                }
            }
        }
    }
    std::printf("\nLoad average after: %s\n", LoadAverage().c_str());
    if (!bAllOk)
        return 1;
    std::printf(bAllMet ? "All targets met (median ratio).\n"
                        : "Some targets MISSED (median ratio).\n");
    return 0;
}

// ---- one first exchange ----------------------------------------------------

int RunOnce(const std::string& strPort, int nProtocol, uint16_t wAddr, uint32_t dwBaud) {
    CParametersRN52 params;
    CProtocol engine;
    engine.SetParameters(&params);
    engine.SetErrorReport([](const std::string& s) { std::fprintf(stderr, "%s\n", s.c_str()); });
    if (engine.SetupPort(strPort, nProtocol, {dwBaud}) != RC_OK)
        return 1;
    std::printf("%s, %s, %u bit/s, device address %u\n", strPort.c_str(), ProtocolName(nProtocol),
                dwBaud, wAddr);
    auto show = [&](int nRow, uint8_t rc) {
        const tagST_DATA_PROT& row = params.GetRow(nRow);
        if (rc != RC_OK) {
            std::printf("%2d %-6s %s: error %u, %s\n", nRow, row.szName, row.strTitle.c_str(), rc,
                        CProtocol::GetErrorText(rc).c_str());
            return false;
        }
        std::string strText = params.GetValueText(nRow);
        if (strText.empty() && row.bySize == 2) // a row without a text of its own ("FdP")
            strText = std::to_string(*static_cast<const uint16_t*>(row.pValue));
        std::printf("%2d %-6s %s: %s\n", nRow, row.szName, row.strTitle.c_str(), strText.c_str());
        return true;
    };
    bool bOk = show(ROW_DEV, engine.ReadByValue(&params.v.dev, wAddr));
    bOk = show(ROW_VER, engine.ReadByValue(&params.v.ver, wAddr)) && bOk;
    if (!bOk)
        return 1;
    CProtocol::CSession session(engine);
    for (int nRow = 0; nRow < 24; ++nRow)
        bOk = show(nRow, session.ReadRow(nRow, wAddr)) && bOk;
    return bOk ? 0 : 1;
}

void Usage() {
    std::fprintf(stderr, "usage: bench_engine [--reps N] [--delay MS] [--verbose]\n"
                         "       bench_engine --port PATH --once [--protocol rtu|ascii|virs] "
                         "[--addr N] [--baud N]\n");
}

bool ParseUnsigned(const char* sz, unsigned long nMax, unsigned long& n) {
    char* pEnd = nullptr;
    errno = 0;
    n = std::strtoul(sz, &pEnd, 10);
    return *sz && pEnd && *pEnd == '\0' && errno == 0 && n <= nMax;
}
} // namespace

int main(int argc, char** argv) {
    tagOPTIONS opt;
    std::string strPort;
    bool bOnce = false;
    int nProtocol = kProtocolVirs;
    unsigned long nAddr = 16, nBaud = 9600, n = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool bHasValue = i + 1 < argc;
        if (a == "--once") {
            bOnce = true;
        } else if (a == "--verbose") {
            opt.bVerbose = true;
        } else if (a == "--port" && bHasValue) {
            strPort = argv[++i];
        } else if (a == "--reps" && bHasValue && ParseUnsigned(argv[++i], 1000, n) && n > 0) {
            opt.nReps = static_cast<int>(n);
        } else if (a == "--delay" && bHasValue && ParseUnsigned(argv[++i], 65535, n)) {
            opt.nDelayMs = static_cast<unsigned>(n);
        } else if (a == "--addr" && bHasValue && ParseUnsigned(argv[++i], 2047, n) && n > 0) {
            nAddr = n;
        } else if (a == "--baud" && bHasValue && ParseUnsigned(argv[++i], 4000000, n) && n > 0) {
            nBaud = n;
        } else if (a == "--protocol" && bHasValue) {
            const std::string p = argv[++i];
            if (p == "rtu")
                nProtocol = kProtocolRtu;
            else if (p == "ascii")
                nProtocol = kProtocolAscii;
            else if (p == "virs")
                nProtocol = kProtocolVirs;
            else
                return Usage(), 2;
        } else {
            return Usage(), 2;
        }
    }
    if (bOnce != !strPort.empty())
        return Usage(), 2;
    if (bOnce)
        return RunOnce(strPort, nProtocol, static_cast<uint16_t>(nAddr),
                       static_cast<uint32_t>(nBaud));
    return RunBenchmark(opt);
}
