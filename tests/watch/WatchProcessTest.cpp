// rn52ctl watch (and poll) as a process where its outputs and its port
// misbehave: a reader that goes away, a file that cannot grow, a port that
// goes and comes back under --quiet; and the calls that can never work.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "cli/CliTestUtil.h"
#include "model/ErrnoText.h"
#include "support/LocalPorts.h"
#include "support/PollUntil.h"
#include "support/Timing.h"

using namespace std::chrono_literals;
using rn52test::PollUntil;
using rn52test::Slack;

namespace {

std::string ReadAll(const std::string& strPath) {
    std::ifstream file(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Rows after the header, the last one counted only when it is whole.
size_t CsvRows(const std::string& strPath) {
    const std::string strText = ReadAll(strPath);
    const size_t nLines = static_cast<size_t>(std::count(strText.begin(), strText.end(), '\n'));
    return nLines > 0 ? nLines - 1 : 0;
}

size_t CountOf(const std::string& strText, const std::string& strPart) {
    size_t n = 0;
    for (size_t i = strText.find(strPart); i != std::string::npos; i = strText.find(strPart, i + 1))
        ++n;
    return n;
}

class WatchProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        strDir = clitest::TempDir();
        ASSERT_FALSE(strDir.empty());
        strCsv = strDir + "/w.csv";
    }
    void TearDown() override {
        pWatch.reset();
        pSim.reset();
        std::system(("rm -rf '" + strDir + "'").c_str());
    }
    // The counters (rn52sim's options) on a pty reached through a link, which
    // a simulator started again takes over.
    void StartSim(std::vector<std::string> more) {
        std::vector<std::string> args{"--link", strDir + "/line"};
        args.insert(args.end(), more.begin(), more.end());
        pSim = std::make_unique<clitest::CSimProcess>(args);
        ASSERT_FALSE(pSim->Port().empty()) << pSim->Err();
    }
    void StartCtl(std::vector<std::string> args) {
        pWatch = std::make_unique<clitest::CChild>(RN52CTL_PATH, args);
        ASSERT_TRUE(pWatch->Started());
    }
    std::vector<std::string> WatchArgs(std::vector<std::string> more) {
        std::vector<std::string> args{"watch", "-p", strDir + "/line"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    bool ErrSays(const std::string& strPart, std::chrono::milliseconds timeout) {
        return pWatch->ReadUntil([&] { return pWatch->Err().find(strPart) != std::string::npos; },
                                 timeout);
    }

    std::string strDir, strCsv;
    std::unique_ptr<clitest::CSimProcess> pSim;
    std::unique_ptr<clitest::CChild> pWatch;
};

// "rn52ctl watch ... | head -1": the terminal lines fail, said once; the CSV
// goes on; the end says so in its status.
TEST_F(WatchProcessTest, ClosedStandardOutputFailsThatOutputAloneAndTheCsvGoesOn) {
    StartSim({"--addr", "16"});
    StartCtl(WatchArgs({"-a", "16", "--period", "50", "--csv", strCsv}));
    ASSERT_TRUE(PollUntil([&] { return CsvRows(strCsv) >= 2; }, Slack(10s))) << pWatch->Err();
    pWatch->CloseOut();
    const size_t nClosed = CsvRows(strCsv);
    ASSERT_TRUE(PollUntil([&] { return CsvRows(strCsv) >= nClosed + 5; }, Slack(10s)))
        << "the CSV stopped with standard output";
    ::kill(pWatch->Pid(), SIGTERM);
    EXPECT_EQ(pWatch->Wait(Slack(20s)), 3) << pWatch->Err();
    EXPECT_EQ(CountOf(pWatch->Err(), "стандартный вывод"), 1u) << pWatch->Err();
    EXPECT_NE(pWatch->Err().find(GetErrnoText(EPIPE)), std::string::npos) << pWatch->Err();
}

// "rn52ctl watch ... | less" left on screen: a reader that keeps the pipe
// open and reads nothing must hold neither the CSV nor the end. Its lines are
// skipped while it does not read, said once, and again (with their number)
// once it reads; SIGTERM while it does not read ends the watch within 5 s.
TEST_F(WatchProcessTest, StandardOutputNotReadHoldsNeitherTheCsvNorTheEnd) {
    StartSim({"--baud", "115200", "--addr", "16"});
    StartCtl(WatchArgs({"-b", "115200", "-a", "16", "--period", "20", "--json", "--csv", strCsv}));
    ASSERT_TRUE(pWatch->ReadUntil([&] { return !pWatch->Out().empty(); }, Slack(10s)))
        << pWatch->Err();
    pWatch->PauseOut(true);
    ASSERT_TRUE(ErrSays("стандартный вывод не читается", Slack(10s))) << pWatch->Err();
    const size_t nPaused = CsvRows(strCsv);
    EXPECT_TRUE(PollUntil([&] { return CsvRows(strCsv) >= nPaused + 20; }, Slack(10s)))
        << "the CSV stopped with the reader";

    pWatch->PauseOut(false);
    ASSERT_TRUE(ErrSays("стандартный вывод снова читается; пропущено строк: ", Slack(10s)))
        << pWatch->Err();
    const size_t nOut = pWatch->Out().size();
    ASSERT_TRUE(pWatch->ReadUntil([&] { return pWatch->Out().size() > nOut + 2000; }, Slack(10s)));

    pWatch->PauseOut(true);
    ASSERT_TRUE(pWatch->ReadUntil(
        [&] { return CountOf(pWatch->Err(), "стандартный вывод не читается") == 2; }, Slack(10s)))
        << pWatch->Err();
    const auto t0 = std::chrono::steady_clock::now();
    ::kill(pWatch->Pid(), SIGTERM);
    // Lines were lost: not everything was written.
    EXPECT_EQ(pWatch->Wait(Slack(20s)), 3) << pWatch->Err();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    // Every line that went out is whole.
    for (const std::string& strLine : clitest::SplitLines(pWatch->Out()))
        EXPECT_TRUE(strLine.front() == '{' && strLine.back() == '}') << strLine;
}

// poll has one output: a reader gone ends it, said.
TEST_F(WatchProcessTest, ClosedStandardOutputEndsPoll) {
    StartSim({"--addr", "16"});
    StartCtl({"poll", "-p", strDir + "/line", "--period", "50"});
    ASSERT_TRUE(pWatch->ReadUntil([&] { return !pWatch->Out().empty(); }, Slack(10s)));
    pWatch->CloseOut();
    EXPECT_EQ(pWatch->Wait(Slack(10s)), 3) << pWatch->Err();
    EXPECT_EQ(
        CountOf(pWatch->Err(), "не удалось записать стандартный вывод: " + GetErrnoText(EPIPE)), 1u)
        << pWatch->Err();
}

// A file that cannot grow (a full disk; here the file-size limit, which
// fails the write the same way) keeps whole rows only; the next start cuts
// off a row that a crash left torn, and says so.
TEST_F(WatchProcessTest, CsvThatCannotGrowKeepsWholeRowsAndATornOneIsCutAtStart) {
    StartSim({"--addr", "16"});
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limit = old;
    limit.rlim_cur = 1000; // the header and a dozen rows
    // Inherited by the child only: nothing here writes a file meanwhile.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    StartCtl(WatchArgs({"-a", "16", "--period", "20", "--quiet", "--csv", strCsv}));
    ::setrlimit(RLIMIT_FSIZE, &old);
    // The CSV was the only output: the watch ends by itself.
    EXPECT_EQ(pWatch->Wait(Slack(20s)), 3) << pWatch->Err();
    EXPECT_NE(pWatch->Err().find(strCsv), std::string::npos) << pWatch->Err();
    EXPECT_NE(pWatch->Err().find(GetErrnoText(EFBIG)), std::string::npos) << pWatch->Err();
    const std::string strText = ReadAll(strCsv);
    ASSERT_FALSE(strText.empty());
    EXPECT_EQ(strText.back(), '\n');
    EXPECT_LE(strText.size(), 1000u);
    EXPECT_GE(CsvRows(strCsv), 5u);
    for (const std::string& strLine : clitest::SplitLines(strText))
        EXPECT_EQ(std::count(strLine.begin(), strLine.end(), ','), 8) << strLine;

    // A crash in the middle of a row.
    const std::string strWhole = strText;
    { std::ofstream(strCsv, std::ios::app) << "2026-12-17T10:47:03.125+03:00,16,ok,6542,65"; }
    StartCtl(WatchArgs({"-a", "16", "--period", "20", "--quiet", "--csv", strCsv}));
    EXPECT_TRUE(ErrSays("неполной строкой", Slack(10s))) << pWatch->Err();
    ASSERT_TRUE(
        PollUntil([&] { return ReadAll(strCsv).size() > strWhole.size() + 200; }, Slack(10s)));
    ::kill(pWatch->Pid(), SIGTERM);
    EXPECT_EQ(pWatch->Wait(Slack(20s)), 0) << pWatch->Err();
    const std::string strAfter = ReadAll(strCsv);
    EXPECT_EQ(strAfter.compare(0, strWhole.size(), strWhole), 0);
    for (const std::string& strLine : clitest::SplitLines(strAfter))
        EXPECT_EQ(std::count(strLine.begin(), strLine.end(), ','), 8) << strLine;
}

// A CSV emptied while the watch writes it (logrotate's copytruncate) gets
// its header again before the next row: without it the next start would take
// the file for someone else's and refuse to run, a service restarted for ever.
TEST_F(WatchProcessTest, CsvEmptiedByRotationGetsItsHeaderAgain) {
    StartSim({"--addr", "16"});
    StartCtl(WatchArgs({"-a", "16", "--period", "50", "--quiet", "--csv", strCsv}));
    ASSERT_TRUE(PollUntil([&] { return CsvRows(strCsv) >= 2; }, Slack(10s))) << pWatch->Err();
    const std::string strHeader = clitest::SplitLines(ReadAll(strCsv)).front();
    ASSERT_EQ(::truncate(strCsv.c_str(), 0), 0);
    ASSERT_TRUE(PollUntil([&] { return CsvRows(strCsv) >= 2; }, Slack(10s))) << pWatch->Err();
    ::kill(pWatch->Pid(), SIGTERM);
    EXPECT_EQ(pWatch->Wait(Slack(20s)), 0) << pWatch->Err();
    EXPECT_EQ(clitest::SplitLines(ReadAll(strCsv)).front(), strHeader);

    const size_t nRows = CsvRows(strCsv);
    StartCtl(WatchArgs({"-a", "16", "--period", "50", "--quiet", "--csv", strCsv}));
    EXPECT_TRUE(PollUntil([&] { return CsvRows(strCsv) >= nRows + 2; }, Slack(10s)))
        << pWatch->Err();
    ::kill(pWatch->Pid(), SIGTERM);
    EXPECT_EQ(pWatch->Wait(Slack(20s)), 0) << pWatch->Err();
}

// A file begun for Excel goes on for Excel when watch starts again without
// --csv-format; the plain format asked for it is refused, the file as it was.
TEST_F(WatchProcessTest, AFileBegunForExcelGoesOnForExcelOnly) {
    StartSim({"--addr", "16"});
    StartCtl(WatchArgs(
        {"-a", "16", "--period", "20", "--quiet", "--csv", strCsv, "--csv-format", "excel"}));
    ASSERT_TRUE(PollUntil([&] { return CsvRows(strCsv) >= 2; }, Slack(10s)));
    ::kill(pWatch->Pid(), SIGTERM);
    ASSERT_EQ(pWatch->Wait(Slack(20s)), 0) << pWatch->Err();
    const std::string strBegun = ReadAll(strCsv);
    ASSERT_EQ(strBegun.rfind("\xEF\xBB\xBFtime;address;status;CEU;", 0), 0u) << strBegun;

    StartCtl(WatchArgs({"-a", "16", "--period", "20", "--quiet", "--csv", strCsv}));
    ASSERT_TRUE(
        PollUntil([&] { return ReadAll(strCsv).size() > strBegun.size() + 200; }, Slack(10s)));
    ::kill(pWatch->Pid(), SIGTERM);
    ASSERT_EQ(pWatch->Wait(Slack(20s)), 0) << pWatch->Err();
    const std::string strAfter = ReadAll(strCsv);
    ASSERT_EQ(strAfter.compare(0, strBegun.size(), strBegun), 0);
    for (const std::string& strLine : clitest::SplitLines(strAfter.substr(strBegun.size())))
        EXPECT_EQ(std::count(strLine.begin(), strLine.end(), ';'), 8) << strLine;

    StartCtl(WatchArgs({"-a", "16", "--quiet", "--csv", strCsv, "--csv-format", "plain"}));
    EXPECT_EQ(pWatch->Wait(Slack(10s)), 3) << pWatch->Err();
    EXPECT_NE(
        pWatch->Err().find("начат как CSV для Excel (--csv-format excel), а задан обычный CSV"),
        std::string::npos)
        << pWatch->Err();
    EXPECT_EQ(ReadAll(strCsv), strAfter);
}

// --quiet, as a service runs: the journal still hears of slow cycles, the
// port lost and back, each once, and each end of it once. At 115200 bit/s
// four counters answer within a fraction of the period; three silent ones
// overrun it, each waiting out its timeout.
TEST_F(WatchProcessTest, QuietWatchStillSaysThePortLostAndBackAndCyclesOverrunning) {
    StartSim({"--baud", "115200", "--addr", "16"});
    StartCtl(
        WatchArgs({"-b", "115200", "-a", "16-19", "--period", "200", "--quiet", "--csv", strCsv}));
    ASSERT_TRUE(ErrSays("цикл опроса занял", Slack(15s))) << pWatch->Err();
    pSim.reset();
    ASSERT_TRUE(ErrSays("недоступен", Slack(10s))) << pWatch->Err();
    const size_t nGone = CsvRows(strCsv);
    ASSERT_TRUE(PollUntil([&] { return CsvRows(strCsv) >= nGone + 8; }, Slack(10s)));
    StartSim({"--baud", "115200", "--addr", "16", "--addr", "17", "--addr", "18", "--addr", "19"});
    ASSERT_TRUE(ErrSays("снова доступен", Slack(15s))) << pWatch->Err();
    ASSERT_TRUE(ErrSays("снова укладывается", Slack(15s))) << pWatch->Err();
    const size_t nBack = CsvRows(strCsv);
    ASSERT_TRUE(PollUntil([&] { return CsvRows(strCsv) >= nBack + 20; }, Slack(10s)));
    ::kill(pWatch->Pid(), SIGTERM);
    EXPECT_EQ(pWatch->Wait(Slack(20s)), 0) << pWatch->Err();
    const std::string& err = pWatch->Err();
    EXPECT_EQ(CountOf(err, "цикл опроса занял"), 1u) << err;
    EXPECT_EQ(CountOf(err, "порт " + strDir + "/line недоступен"), 1u) << err;
    EXPECT_EQ(CountOf(err, "снова доступен"), 1u) << err;
    EXPECT_EQ(CountOf(err, "снова укладывается в период 200 мс"), 1u) << err;
    EXPECT_EQ(pWatch->Out(), "");
}

// Calls that can never work end at once as wrong usage, instead of running
// on with a gap every cycle.
TEST_F(WatchProcessTest, CallsThatCanNeverWorkAreUsageErrors) {
    const std::string strNet = "mbtcp://127.0.0.1:" + std::to_string(rn52test::FreeLocalPort());
    const std::vector<std::vector<std::string>> calls = {
        {"watch", "-p", strNet, "-a", "16", "--csv", strCsv},
        {"info", "-p", strNet},
        {"poll", "-p", strNet, "--count", "1"},
        {"detect", "-p", strNet, "--protocols", "virs"},
        {"watch", "-p", "/dev/null", "-a", "255"},
        {"watch", "-p", "/dev/null", "-a", "16,255"},
    };
    for (const auto& args : calls) {
        clitest::CChild child(RN52CTL_PATH, args);
        EXPECT_EQ(child.Wait(Slack(10s)), 2) << args[0] << " " << args[2] << " " << args.back();
        EXPECT_NE(child.Err().find(args[2] == strNet ? "Modbus TCP" : "255"), std::string::npos)
            << child.Err();
    }
    EXPECT_FALSE(std::ifstream(strCsv).good()) << "nothing was started";
}

// A password in the broker's address: a warning that every local user can
// read it, and the password itself never printed, whatever it holds.
TEST_F(WatchProcessTest, PasswordInTheBrokerAddressIsWarnedOfAndNeverShown) {
    StartSim({"--addr", "16"});
    const std::string strBroker = "127.0.0.1:" + std::to_string(rn52test::FreeLocalPort());
    StartCtl(WatchArgs({"-a", "16", "--quiet", "--csv", strCsv, "--mqtt",
                        "mqtt://rn52:s3cr%2Ft@" + strBroker + "/plant"}));
    ASSERT_TRUE(ErrSays("RN52_MQTT_PASSWORD", Slack(10s))) << pWatch->Err();
    ::kill(pWatch->Pid(), SIGTERM);
    pWatch->Wait(Slack(20s));
    EXPECT_NE(pWatch->Err().find("--mqtt-password-file"), std::string::npos) << pWatch->Err();
    EXPECT_EQ(pWatch->Err().find("s3cr"), std::string::npos) << pWatch->Err();

    for (const char* szPassword : {"pa/ss", "p#w/x", "x:y/z#", "/lead"}) {
        const std::string strUrl =
            "mqtt://rn52:" + std::string(szPassword) + "@" + strBroker + "/p";
        clitest::CChild child(RN52CTL_PATH,
                              WatchArgs({"-a", "16", "--csv", strCsv, "--mqtt", strUrl}));
        EXPECT_EQ(child.Wait(Slack(10s)), 2) << szPassword << ": " << child.Err();
        EXPECT_EQ(child.Err().find(szPassword), std::string::npos) << child.Err();
        EXPECT_NE(child.Err().find("rn52:***@"), std::string::npos) << child.Err();
    }
}

} // namespace
