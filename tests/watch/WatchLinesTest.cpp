// rn52ctl watch --config: several lines, each an rn52sim on a pty of its own,
// into one mosquitto broker and one CSV file, all started by the test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/Timing.h"
#include "watch/MqttRig.h"

using namespace std::chrono_literals;
using rn52test::CBroker;
using rn52test::CSubscriber;
using rn52test::Slack;

namespace {

// Topic prefix, passed to the broker URL as its path by Url(). Each counter's topics below are
// this prefix, then the line name, then the address.
constexpr const char* kPrefix = "rn52test/plant";
using Msgs = std::vector<CSubscriber::tagMSG>;

// Counts exact topic matches; each comparison adds 0 or 1.
size_t CountTopic(const Msgs& msgs, const std::string& strTopic) {
    size_t n = 0;
    for (const auto& m : msgs)
        n += m.strTopic == strTopic;
    return n;
}

// The CSV's rows as (line, address) → how many, with its header.
struct tagCSV {
    std::string strHeader;
    std::map<std::pair<std::string, int>, size_t> rows;
};
// Splits each row on commas and keys it on the second and third fields. A row with fewer than
// three fields is skipped, and a non-numeric address makes std::stoi throw. A file that cannot be
// opened gives an empty header and no rows.
tagCSV ReadCsv(const std::string& strPath) {
    tagCSV csv;
    std::ifstream file(strPath);
    std::getline(file, csv.strHeader);
    for (std::string line; std::getline(file, line);) {
        std::istringstream fields(line);
        std::string strTime, strLine, strAddress;
        if (std::getline(fields, strTime, ',') && std::getline(fields, strLine, ',') &&
            std::getline(fields, strAddress, ','))
            ++csv.rows[{strLine, std::stoi(strAddress)}];
    }
    return csv;
}

class WatchLinesTest : public ::testing::Test {
protected:
    // Each test gets one broker and one subscriber, then two simulators linked at strDir/a and
    // strDir/b. Each simulator answers at addresses 16 and 20 at 115200 bit/s, to match what
    // Line() writes.
    void SetUp() override {
        RN52_NEED_PEER(!rn52test::MosquittoPath().empty(),
                       "mosquitto is not installed (Debian package mosquitto)");
        strDir = clitest::TempDir();
        ASSERT_FALSE(strDir.empty());
        pBroker = std::make_unique<CBroker>(strDir);
        ASSERT_TRUE(pBroker->Start());
        pSub = std::make_unique<CSubscriber>(pBroker->Port(), kPrefix);
        for (const char* szLine : {"a", "b"}) {
            sims.push_back(std::make_unique<clitest::CSimProcess>(
                std::vector<std::string>{"--link", strDir + "/" + szLine, "--baud", "115200",
                                         "--addr", "16", "--addr", "20"}));
            // An empty port means the simulator did not come up; its stderr is shown.
            ASSERT_FALSE(sims.back()->Port().empty()) << sims.back()->Err();
        }
    }
    // Released in reverse order of need: the collector first, so it is gone before the simulators
    // and broker it talks to, and the temporary folder last.
    void TearDown() override {
        pWatch.reset();
        sims.clear();
        pSub.reset();
        pBroker.reset();
        if (!strDir.empty())
            std::system(("rm -rf '" + strDir + "'").c_str());
    }
    std::string Url() const {
        return "mqtt://127.0.0.1:" + std::to_string(pBroker->Port()) + "/" + kPrefix;
    }
    // A line of the file at 115200 bit/s with counters 16 and 20 at 200 ms.
    std::string Line(const std::string& strName, const std::string& strPort) const {
        // Counter 16 gets a name and counter 20 none. The payload check in the first test relies
        // on 16's name.
        return "[[line]]\nname = \"" + strName + "\"\nport = \"" + strPort +
               "\"\nbaud = 115200\n[[line.counter]]\naddress = 16\nname = \"Вода, ввод "
               "1\"\nperiod_ms = "
               "200\n[[line.counter]]\naddress = 20\nperiod_ms = 200\n";
    }
    // Every call writes the same watch.toml, replacing the previous text.
    std::string WriteConfig(const std::string& strText) const {
        const std::string strPath = strDir + "/watch.toml";
        std::ofstream(strPath) << strText;
        return strPath;
    }
    // Prepends the subcommand, so callers pass only its options.
    void StartWatch(std::vector<std::string> args) {
        args.insert(args.begin(), "watch");
        pWatch = std::make_unique<clitest::CChild>(RN52CTL_PATH, args);
        ASSERT_TRUE(pWatch->Started());
    }

    std::string strDir;
    std::unique_ptr<CBroker> pBroker;
    std::unique_ptr<CSubscriber> pSub;
    std::vector<std::unique_ptr<clitest::CSimProcess>> sims;
    std::unique_ptr<clitest::CChild> pWatch;
};

TEST_F(WatchLinesTest, EachLineGoesUnderItsNameIntoTheSharedOutputs) {
    const std::string strCsv = strDir + "/readings.csv";
    StartWatch({"--quiet", "--config",
                WriteConfig("[mqtt]\nurl = \"" + Url() + "\"\n[csv]\npath = \"" + strCsv + "\"\n" +
                            Line("a", strDir + "/a") + Line("цех 2", strDir + "/b"))});
    const std::string strA = std::string(kPrefix) + "/a/";
    const std::string strB = std::string(kPrefix) + "/цех 2/";
    // Waits until each of the four counters has at least three value messages and one status
    // message, so both lines are polling before the stop.
    ASSERT_TRUE(pSub->WaitFor(
        [&](const Msgs& m) {
            for (const std::string& s : {strA + "16", strA + "20", strB + "16", strB + "20"})
                if (CountTopic(m, s + "/values") < 3 || CountTopic(m, s + "/status") < 1)
                    return false;
            return true;
        },
        Slack(20s)))
        << pWatch->Err();
    ::kill(pWatch->Pid(), SIGTERM);
    // The process is stopped with SIGTERM and must exit 0. The retained topics and the CSV are
    // checked only after that.
    EXPECT_EQ(pWatch->Wait(Slack(10s)), 0) << pWatch->Err();

    // Each message names its line, address and counter.
    for (const auto& m : pSub->Messages()) {
        if (m.strTopic != strB + "16/values")
            continue;
        const auto json = nlohmann::json::parse(m.strPayload);
        EXPECT_EQ(json["line"], "цех 2");
        EXPECT_EQ(json["address"], 16);
        EXPECT_EQ(json["name"], "Вода, ввод 1");
        EXPECT_EQ(json["status"], "ok");
    }
    // A clean stop leaves every counter and the collector offline.
    const auto retained = rn52test::RetainedUnder(pBroker->Port(), kPrefix);
    // After the stop, every counter's retained status must read "offline". A missing one compares
    // as "" and fails.
    for (const std::string& s : {strA + "16", strA + "20", strB + "16", strB + "20"})
        EXPECT_EQ(retained.count(s + "/status") ? retained.at(s + "/status") : "", "offline") << s;
    // The collector's own status, directly under the prefix, must be retained as well.
    EXPECT_EQ(retained.count(std::string(kPrefix) + "/status"), 1u);

    const tagCSV csv = ReadCsv(strCsv);
    // The header must begin with the four fixed columns whose order ReadCsv relies on.
    EXPECT_EQ(csv.strHeader.rfind("time,line,address,status,", 0), 0u) << csv.strHeader;
    for (const char* szLine : {"a", "цех 2"})
        for (const int nAddress : {16, 20})
            EXPECT_GE(csv.rows.count({szLine, nAddress}) ? csv.rows.at({szLine, nAddress}) : 0, 3u)
                << szLine << " " << nAddress;
}

// A gateway that takes the connection and never answers (the kernel accepts
// on a listening socket nobody serves): its counters wait out their timeouts
// on their own line, and the other line keeps its period.
TEST_F(WatchLinesTest, SilentGatewayHoldsUpNoOtherLine) {
    // The socket is bound to loopback with port 0 from the zeroed address, so the kernel picks a
    // free port and getsockname reads it back. Nothing ever calls accept, so connections sit in
    // the backlog unanswered.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 8), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLen), 0);
    const std::string strGateway = "tcp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    const std::string strCsv = strDir + "/readings.csv";
    StartWatch({"--quiet", "--config",
                WriteConfig("[csv]\npath = \"" + strCsv + "\"\n" + Line("шлюз", strGateway) +
                            Line("a", strDir + "/a"))});
    // Waits until the gateway's counter 16 is reported as not answering, so the timing below is
    // taken while that line is stuck in timeouts.
    ASSERT_TRUE(pWatch->ReadUntil(
        [&] {
            return pWatch->Err().find("линия «шлюз»: счетчик 16 не отвечает") != std::string::npos;
        },
        Slack(20s)))
        << pWatch->Err();
    const auto t0 = std::chrono::steady_clock::now();
    // Rows so far for counter 16 of line a; ten more must follow.
    const size_t nBefore = ReadCsv(strCsv).rows[{"a", 16}];
    ASSERT_TRUE(rn52test::PollUntil(
        [&] {
            return ReadCsv(strCsv).rows[{"a", 16}] >= nBefore + 10;
        },
        Slack(10s)));
    const auto took = std::chrono::steady_clock::now() - t0;
    // Ten readings at 200 ms: about 2 s, whatever the gateway does.
    EXPECT_LT(took, 2s + Slack(500ms));
    // Line a must never appear in the error output.
    EXPECT_EQ(pWatch->Err().find("линия «a»"), std::string::npos) << pWatch->Err();
    ::kill(pWatch->Pid(), SIGTERM);
    EXPECT_EQ(pWatch->Wait(Slack(10s)), 0) << pWatch->Err();
    ::close(fd);
    const tagCSV csv = ReadCsv(strCsv);
    // The gateway's counter still gets rows for its unanswered polls.
    EXPECT_GE(csv.rows.count({"шлюз", 16}), 1u); // its gaps are recorded
}

TEST_F(WatchLinesTest, MistakeInTheFileStopsBeforeAnythingOpens) {
    const std::string strCsv = strDir + "/readings.csv";
    const std::string strGood = "[mqtt]\nurl = \"" + Url() + "\"\n[csv]\npath = \"" + strCsv +
                                "\"\n" + Line("a", strDir + "/a");
    // Line 10 of the file: the first counter's address.
    std::string strBad = strGood;
    strBad.replace(strBad.find("address = 16"), 12, "address = 0");
    StartWatch({"--config", WriteConfig(strBad)});
    // The bad file must end the process with code 78, before the CSV is created or the broker sees
    // a connection.
    EXPECT_EQ(pWatch->Wait(Slack(10s)), 78);
    EXPECT_NE(pWatch->Err().find("watch.toml:10:11: «address»"), std::string::npos)
        << pWatch->Err();
    EXPECT_FALSE(std::ifstream(strCsv).good());
    EXPECT_EQ(pBroker->Connections(), 1u); // the test's subscriber alone

    // With --check, a good file exits 0 and the summary counts one line and two counters. Neither
    // output is opened.
    StartWatch({"--config", WriteConfig(strGood), "--check"});
    EXPECT_EQ(pWatch->Wait(Slack(10s)), 0) << pWatch->Err();
    EXPECT_NE(pWatch->Out().find("в порядке: линий 1, счетчиков 2"), std::string::npos)
        << pWatch->Out();
    EXPECT_FALSE(std::ifstream(strCsv).good());
    EXPECT_EQ(pBroker->Connections(), 1u);
}

} // namespace
