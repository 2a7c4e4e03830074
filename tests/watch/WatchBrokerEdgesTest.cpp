// rn52ctl watch against brokers that misbehave, as a plant's are seen to: one
// that refuses the login, a host that takes the connection and never answers
// on it, a host that drops every connection attempt, a broker that restarts
// without persistence; each started by the test on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "cli/MqttSink.h"
#include "support/Timing.h"
#include "watch/MqttRig.h"

using namespace std::chrono_literals;
using rn52test::CBroker;
using rn52test::PollUntil;
using rn52test::RetainedUnder;
using rn52test::Slack;

namespace {

constexpr const char* kPrefix = "rn52test/edge";

size_t CountOf(const std::string& strText, const std::string& strPart) {
    size_t n = 0;
    for (size_t i = strText.find(strPart); i != std::string::npos; i = strText.find(strPart, i + 1))
        ++n;
    return n;
}

size_t CsvRows(const std::string& strPath) {
    std::ifstream file(strPath);
    size_t n = 0;
    for (std::string strLine; std::getline(file, strLine);)
        ++n;
    return n > 0 ? n - 1 : 0;
}

// A TCP listener on 127.0.0.1 that never accepts and never says a word. The
// kernel takes each connection into the listen queue, so a client sees it
// taken and then silence (a broker that hangs); with bFull that queue is full
// before the client comes, and the client's connection attempts are dropped
// (a host behind a firewall that drops them).
class CMuteListener {
public:
    explicit CMuteListener(bool bFull) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_fd, bFull ? 0 : 16) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        m_wPort = ntohs(a.sin_port);
        // A queue of one: the first fills it, the second is kept waiting.
        for (int i = 0; bFull && i < 2; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            m_fillers.push_back(fd);
        }
    }
    ~CMuteListener() {
        for (const int fd : m_fillers)
            ::close(fd);
        ::close(m_fd);
    }
    CMuteListener(const CMuteListener&) = delete;
    CMuteListener& operator=(const CMuteListener&) = delete;
    uint16_t Port() const { return m_wPort; }
    // A further connection is left waiting: the queue is full.
    bool DropsAttempts() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(m_wPort);
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        pollfd p{fd, POLLOUT, 0};
        const bool bWaiting = ::poll(&p, 1, 300) == 0;
        ::close(fd);
        return bWaiting;
    }

private:
    int m_fd = -1;
    uint16_t m_wPort = 0;
    std::vector<int> m_fillers;
};

class WatchBrokerEdgesTest : public ::testing::Test {
protected:
    void SetUp() override {
        RN52_NEED_PEER(!rn52test::MosquittoPath().empty(),
                       "mosquitto is not installed (Debian package mosquitto)");
        strDir = clitest::TempDir();
        ASSERT_FALSE(strDir.empty());
        strCsv = strDir + "/w.csv";
    }
    void TearDown() override {
        pWatch.reset();
        pSim.reset();
        if (!strDir.empty())
            std::system(("rm -rf '" + strDir + "'").c_str());
    }
    void StartSim(std::vector<std::string> addresses) {
        std::vector<std::string> args{"--link", strDir + "/line"};
        for (const std::string& a : addresses) {
            args.push_back("--addr");
            args.push_back(a);
        }
        pSim = std::make_unique<clitest::CSimProcess>(args);
        ASSERT_FALSE(pSim->Port().empty()) << pSim->Err();
    }
    // As the packaged unit runs it: --quiet, a CSV file and the broker.
    void StartWatch(const std::string& strAddresses, const std::string& strUrl,
                    std::vector<std::string> more = {}) {
        std::vector<std::string> args{"watch",    "-p",  strDir + "/line", "-a",    strAddresses,
                                      "--period", "100", "--quiet",        "--csv", strCsv,
                                      "--mqtt",   strUrl};
        args.insert(args.end(), more.begin(), more.end());
        pWatch = std::make_unique<clitest::CChild>(RN52CTL_PATH, args);
        ASSERT_TRUE(pWatch->Started());
    }
    bool ErrSays(const std::string& strPart, std::chrono::milliseconds timeout) {
        return pWatch->ReadUntil([&] { return pWatch->Err().find(strPart) != std::string::npos; },
                                 timeout);
    }
    // SIGTERM; the exit status, and how long the end took.
    int Terminate(std::chrono::milliseconds& took) {
        const auto t0 = std::chrono::steady_clock::now();
        ::kill(pWatch->Pid(), SIGTERM);
        const int nStatus = pWatch->Wait(Slack(20s));
        took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - t0);
        return nStatus;
    }
    static std::string Url(uint16_t wPort, const std::string& strUser = {}) {
        return "mqtt://" + strUser + "127.0.0.1:" + std::to_string(wPort) + "/" + kPrefix;
    }
    // A password file for the broker: USER with PASSWORD.
    void SetBrokerPassword(const std::string& strPassword) {
        ASSERT_EQ(std::system(("mosquitto_passwd -b -c '" + strDir + "/passwd' rn52 '" +
                               strPassword + "' >/dev/null 2>&1")
                                  .c_str()),
                  0);
    }

    std::string strDir, strCsv;
    std::unique_ptr<clitest::CSimProcess> pSim;
    std::unique_ptr<clitest::CChild> pWatch;
};

// Connected, a host that never answers is named within seconds, long before
// the keep-alive (30 s) would find it; the end does not wait for it.
TEST_F(WatchBrokerEdgesTest, BrokerThatNeverAnswersIsNamedWithinSeconds) {
    StartSim({"16"});
    CMuteListener mute(false);
    ASSERT_NE(mute.Port(), 0);
    StartWatch("16", Url(mute.Port()));
    const std::string strName = "127.0.0.1:" + std::to_string(mute.Port());
    EXPECT_TRUE(ErrSays("брокер " + strName + " не ответил на подключение за 5 с", 15s))
        << pWatch->Err();
    std::chrono::milliseconds took{};
    EXPECT_EQ(Terminate(took), 1) << pWatch->Err();
    EXPECT_LT(took, 5s);
    EXPECT_NE(pWatch->Err().find("брокер " + strName + " до завершения не принял сообщений: "),
              std::string::npos)
        << pWatch->Err();
    // Said once, however many attempts followed.
    EXPECT_EQ(CountOf(pWatch->Err(), "не ответил"), 1u) << pWatch->Err();
}

// A host that drops connection attempts: the attempt is given up after a few
// seconds and said; SIGTERM during one ends the watch within 5 s (the
// packaged unit kills it after 20), saying what was not delivered.
TEST_F(WatchBrokerEdgesTest, DroppedConnectionAttemptsNeitherHangNorStallTheEnd) {
    StartSim({"16"});
    CMuteListener mute(true);
    ASSERT_NE(mute.Port(), 0);
    ASSERT_TRUE(mute.DropsAttempts());
    StartWatch("16", Url(mute.Port()));
    EXPECT_TRUE(ErrSays("соединение не установлено за 5 с", 15s)) << pWatch->Err();
    // Into the next attempt.
    const size_t nRows = CsvRows(strCsv);
    ASSERT_TRUE(PollUntil([&] { return CsvRows(strCsv) >= nRows + 15; }, Slack(10s)));
    std::chrono::milliseconds took{};
    EXPECT_EQ(Terminate(took), 1) << pWatch->Err();
    EXPECT_LT(took, 5s);
    EXPECT_NE(pWatch->Err().find("не принял"), std::string::npos) << pWatch->Err();
}

// A refused login is said once, not once a second, and tried less and less
// often: the fourth attempt comes 1 + 2 + 4 s after the first, not 3 s.
TEST_F(WatchBrokerEdgesTest, RefusedLoginIsSaidOnceAndTriedLessOften) {
    SetBrokerPassword("right");
    CBroker broker(strDir, "password_file " + strDir + "/passwd\n");
    ASSERT_TRUE(broker.Start());
    StartSim({"16"});
    std::ofstream(strDir + "/pw") << "wrong\n";
    StartWatch("16", Url(broker.Port(), "rn52@"), {"--mqtt-password-file", strDir + "/pw"});
    ASSERT_TRUE(PollUntil([&] { return broker.Connections() >= 1; }, Slack(10s)));
    const auto tFirst = std::chrono::steady_clock::now();
    ASSERT_TRUE(PollUntil([&] { return broker.Connections() >= 4; }, Slack(20s)));
    EXPECT_GE(std::chrono::steady_clock::now() - tFirst, 6s);
    std::chrono::milliseconds took{};
    EXPECT_EQ(Terminate(took), 1) << pWatch->Err();
    EXPECT_EQ(CountOf(pWatch->Err(), "отказал в подключении"), 1u) << pWatch->Err();
}

// The refusal is said again only once the broker took the login between, or
// the reason changed; a login taken after refusals is said too.
TEST(WatchMqttLogin, RefusalIsSaidAgainOnlyAfterTheBrokerTookTheLogin) {
    RN52_NEED_PEER(!rn52test::MosquittoPath().empty(),
                   "mosquitto is not installed (Debian package mosquitto)");
    const std::string strDir = clitest::TempDir();
    const auto setPassword = [&](const std::string& strPassword) {
        return std::system(("mosquitto_passwd -b -c '" + strDir + "/passwd' rn52 '" + strPassword +
                            "' >/dev/null 2>&1")
                               .c_str());
    };
    ASSERT_EQ(setPassword("right"), 0);
    CBroker broker(strDir, "password_file " + strDir + "/passwd\n");
    ASSERT_TRUE(broker.Start());
    std::mutex mutex;
    std::string strSaid;
    const auto said = [&](const std::string& strPart) {
        std::lock_guard lock(mutex);
        return CountOf(strSaid, strPart);
    };
    tagMQTT_SETTINGS settings;
    std::string strError;
    ASSERT_TRUE(ParseMqttUrl("mqtt://rn52:wrong@127.0.0.1:" + std::to_string(broker.Port()) + "/q",
                             settings.url, strError));
    settings.retryFirst = 50ms;
    settings.retryMax = settings.retryMaxRefused = 200ms;
    CMqttSink sink(settings, [&](const std::string& s) {
        std::lock_guard lock(mutex);
        strSaid += s + "\n";
    });
    ASSERT_TRUE(sink.Start(strError)) << strError;
    ASSERT_TRUE(PollUntil([&] { return broker.Connections() >= 6; }, Slack(10s)));
    EXPECT_EQ(said("отказал в подключении"), 1u) << strSaid;

    ASSERT_EQ(setPassword("wrong"), 0);
    broker.Reload();
    ASSERT_TRUE(PollUntil([&] { return sink.IsConnected(); }, Slack(10s))) << strSaid;
    EXPECT_EQ(said("связь с брокером установлена"), 1u) << strSaid;

    ASSERT_EQ(setPassword("right"), 0);
    broker.Stop();
    ASSERT_TRUE(broker.Start());
    EXPECT_TRUE(PollUntil([&] { return said("отказал в подключении") == 2; }, Slack(10s)))
        << strSaid;
    const size_t nConnections = broker.Connections();
    ASSERT_TRUE(PollUntil([&] { return broker.Connections() >= nConnections + 4; }, Slack(10s)));
    EXPECT_EQ(said("отказал в подключении"), 2u) << strSaid;
    EXPECT_EQ(said("связь с брокером потеряна"), 1u) << strSaid;
    EXPECT_EQ(sink.Finish(100ms), 1u); // the program's "offline"
    std::system(("rm -rf '" + strDir + "'").c_str());
}

// A broker's name that the resolver does not know: said, and the end is not
// held up by the look-up.
TEST(WatchMqttConnect, HostThatIsNotFoundIsSaid) {
    tagMQTT_SETTINGS settings;
    std::string strError;
    ASSERT_TRUE(ParseMqttUrl("mqtt://rn52-no-such-broker.invalid/q", settings.url, strError));
    settings.retryFirst = settings.retryMax = 50ms;
    std::mutex mutex;
    std::condition_variable cv;
    std::string strSaid;
    CMqttSink sink(settings, [&](const std::string& s) {
        {
            std::lock_guard lock(mutex);
            strSaid += s + "\n";
        }
        cv.notify_all();
    });
    ASSERT_TRUE(sink.Start(strError)) << strError;
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(cv.wait_for(lock, Slack(10s), [&] {
            return strSaid.find("нет связи с брокером rn52-no-such-broker.invalid:1883 (имя "
                                "хоста не найдено") != std::string::npos;
        })) << strSaid;
        // The attempts that follow (one each 50 ms) fail the same way: nothing more is said.
        EXPECT_FALSE(cv.wait_for(lock, 600ms, [&] { return CountOf(strSaid, "MQTT") > 1; }))
            << strSaid;
    }
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(sink.Finish(100ms), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    std::lock_guard lock(mutex);
    EXPECT_EQ(CountOf(strSaid, "имя хоста"), 1u) << strSaid;
}

// The retained status of each counter follows it: published again after a
// broker forgot it, "offline" at a clean end, and an address of an earlier
// run under the prefix cleared.
TEST_F(WatchBrokerEdgesTest, RetainedStatusOfEachCounterIsKeptUp) {
    CBroker broker(strDir, {}, false); // a restart forgets every retained message
    ASSERT_TRUE(broker.Start());
    const std::string strPrefix = kPrefix;
    {
        rn52test::CMqttClient earlier(broker.Port());
        ASSERT_TRUE(earlier.Publish(strPrefix + "/99/status", "online", true));
        ASSERT_TRUE(earlier.Publish(strPrefix + "/17/status", "offline", true));
        ASSERT_TRUE(earlier.Publish(strPrefix + "/gateway/status", "online", true));
    }
    StartSim({"16", "17"});
    StartWatch("16,17", Url(broker.Port()));
    using Retained = std::map<std::string, std::string>;
    const Retained online = {{strPrefix + "/16/status", "online"},
                             {strPrefix + "/17/status", "online"},
                             {strPrefix + "/gateway/status", "online"}, // not an address: kept
                             {strPrefix + "/status", "online"}};
    Retained now;
    EXPECT_TRUE(PollUntil(
        [&] {
            now = RetainedUnder(broker.Port(), strPrefix);
            return now == online;
        },
        Slack(10s)))
        << ::testing::PrintToString(now) << pWatch->Err();
    EXPECT_TRUE(ErrSays("состояние " + strPrefix + "/99/status удалено", Slack(5s)))
        << pWatch->Err();

    broker.Stop();
    ASSERT_TRUE(broker.Start());
    Retained afterRestart = online;
    afterRestart.erase(strPrefix + "/gateway/status"); // gone with the broker's memory
    EXPECT_TRUE(PollUntil(
        [&] {
            now = RetainedUnder(broker.Port(), strPrefix);
            return now == afterRestart;
        },
        Slack(15s)))
        << ::testing::PrintToString(now) << pWatch->Err();

    std::chrono::milliseconds took{};
    EXPECT_EQ(Terminate(took), 0) << pWatch->Err();
    EXPECT_EQ(RetainedUnder(broker.Port(), strPrefix),
              (Retained{{strPrefix + "/16/status", "offline"},
                        {strPrefix + "/17/status", "offline"},
                        {strPrefix + "/status", "offline"}}));
}

} // namespace
