// rn52ctl watch as a process, publishing to a mosquitto broker that the test
// starts, stops and starts again, with rn52sim as the counter.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/MqttSink.h"
#include "device/PollCsv.h"
#include "support/Timing.h"
#include "watch/MqttRig.h"

using namespace std::chrono_literals;
using rn52test::CBroker;
using rn52test::CSubscriber;
using rn52test::PollUntil;
using rn52test::Slack;

namespace {

// Topic prefix shared by the watch's `--mqtt` URL and the subscriber; `MqttKeys` picks out the
// records published under it by their trailing `/values`.
constexpr const char* kPrefix = "rn52test/line";

// (address, time) of each record, in order.
using Keys = std::vector<std::pair<int, std::string>>;

// Reads the CSV into (address, time) pairs, skipping the header, taking field one as the time and
// field two as the address. For example, `T,16,ok,...` gives (16, "T"). A missing file gives an
// empty list. A non-numeric address makes `std::stoi` throw.
Keys CsvKeys(const std::string& strPath) {
    Keys keys;
    std::ifstream file(strPath);
    std::string line;
    std::getline(file, line); // header
    while (std::getline(file, line)) {
        const size_t c1 = line.find(',');
        const size_t c2 = line.find(',', c1 + 1);
        // Stops rather than skips, so nothing after the first short line is counted.
        if (c1 == std::string::npos || c2 == std::string::npos)
            break; // a line still being written
        keys.emplace_back(std::stoi(line.substr(c1 + 1, c2 - c1 - 1)), line.substr(0, c1));
    }
    return keys;
}

// Turns the received messages into the same (address, time) pairs as `CsvKeys`, in arrival order,
// so the two lists compare directly. Only topics ending in `/values` are kept. A payload that is
// not JSON, or that lacks either field, throws.
Keys MqttKeys(const std::vector<CSubscriber::tagMSG>& msgs) {
    Keys keys;
    for (const auto& m : msgs) {
        // The size check comes first because `compare` throws `out_of_range` when the start
        // position passes the end of a topic shorter than seven characters.
        if (m.strTopic.size() < 7 || m.strTopic.compare(m.strTopic.size() - 7, 7, "/values") != 0)
            continue;
        const auto json = nlohmann::json::parse(m.strPayload);
        keys.emplace_back(json["address"].get<int>(), json["time"].get<std::string>());
    }
    return keys;
}

// Counts messages whose topic and payload both match exactly; each `bool` adds 0 or 1.
size_t CountTopic(const std::vector<CSubscriber::tagMSG>& msgs, const std::string& strTopic,
                  const std::string& strPayload) {
    size_t n = 0;
    for (const auto& m : msgs)
        n += m.strTopic == strTopic && m.strPayload == strPayload;
    return n;
}

// `SetUp` skips the test without mosquitto, then makes a temporary directory, a broker, a
// subscriber under `kPrefix` and the simulator. Each test starts the watch itself with
// `StartWatch`.
class WatchMqttTest : public ::testing::Test {
protected:
    void SetUp() override {
        RN52_NEED_PEER(!rn52test::MosquittoPath().empty(),
                       "mosquitto is not installed (Debian package mosquitto)");
        strDir = clitest::TempDir();
        ASSERT_FALSE(strDir.empty());
        pBroker = std::make_unique<CBroker>(strDir);
        ASSERT_TRUE(pBroker->Start());
        pSub = std::make_unique<CSubscriber>(pBroker->Port(), kPrefix);
        StartSim();
    }
    void TearDown() override {
        // The watch goes first, before the simulator whose pty it holds and the broker it
        // publishes to. The subscriber goes before its broker.
        pWatch.reset();
        pSim.reset();
        pSub.reset();
        pBroker.reset();
        // The guard keeps `rm -rf` from running when `TempDir` gave no directory.
        if (!strDir.empty())
            std::system(("rm -rf '" + strDir + "'").c_str());
    }
    // Three counters on one pty, reached through a link that a restarted
    // simulator takes over.
    void StartSim() {
        pSim = std::make_unique<clitest::CSimProcess>(std::vector<std::string>{
            "--link", strDir + "/line", "--addr", "16", "--addr", "17", "--addr", "200"});
        ASSERT_FALSE(pSim->Port().empty()) << pSim->Err();
    }
    void StartWatch() {
        // A 100 ms period with three counters gives three CSV rows per cycle. `--quiet` leaves the
        // CSV and MQTT as the only outputs.
        pWatch = std::make_unique<clitest::CChild>(
            RN52CTL_PATH,
            std::vector<std::string>{"watch", "-p", strDir + "/line", "-a", "16,17,200", "--period",
                                     "100", "--quiet", "--csv", strDir + "/watch.csv", "--mqtt",
                                     "mqtt://127.0.0.1:" + std::to_string(pBroker->Port()) + "/" +
                                         kPrefix});
        ASSERT_TRUE(pWatch->Started());
    }
    // Counts only rows `CsvKeys` could split, so a row being written is not counted.
    size_t CsvRows() { return CsvKeys(strDir + "/watch.csv").size(); }

    std::string strDir;
    std::unique_ptr<CBroker> pBroker;
    std::unique_ptr<CSubscriber> pSub;
    std::unique_ptr<clitest::CSimProcess> pSim;
    std::unique_ptr<clitest::CChild> pWatch;
};

using Msgs = std::vector<CSubscriber::tagMSG>;

TEST_F(WatchMqttTest, BrokerAwayAndBackEveryMessageArrivesOnceInOrder) {
    StartWatch();
    const std::string strStatus = std::string(kPrefix) + "/status";
    ASSERT_TRUE(pSub->WaitFor(
        [&](const Msgs& m) {
            // Nine records are three whole cycles. Each counter's own status must say online
            // exactly once, while the overall status may say it more than once.
            return MqttKeys(m).size() >= 9 && CountTopic(m, strStatus, "online") >= 1 &&
                   CountTopic(m, std::string(kPrefix) + "/16/status", "online") == 1 &&
                   CountTopic(m, std::string(kPrefix) + "/17/status", "online") == 1 &&
                   CountTopic(m, std::string(kPrefix) + "/200/status", "online") == 1;
        },
        Slack(15s)))
        << pWatch->Err();

    // Several cycles without the broker: they wait in the queue.
    pBroker->Stop();
    // The count is taken right after the broker stops; 15 more rows is five cycles of three
    // counters written with no broker.
    const size_t nBefore = CsvRows();
    ASSERT_TRUE(PollUntil([&] { return CsvRows() >= nBefore + 15; }, Slack(10s)));
    ASSERT_TRUE(pBroker->Start());
    // Taken after the broker is back, so the subscriber must see at least every row written so
    // far, the queued ones included.
    const size_t nAway = CsvRows();
    ASSERT_TRUE(
        pSub->WaitFor([&](const Msgs& m) { return MqttKeys(m).size() >= nAway; }, Slack(15s)));

    // SIGTERM: a clean end, with everything read also published.
    ::kill(pWatch->Pid(), SIGTERM);
    EXPECT_EQ(pWatch->Wait(Slack(20s)), 0) << pWatch->Err();
    const Keys csv = CsvKeys(strDir + "/watch.csv");
    ASSERT_TRUE(pSub->WaitFor(
        [&](const Msgs& m) {
            // The overall status saying offline as the last message marks the end of the watch's
            // publishing, so the comparison below sees everything.
            return MqttKeys(m).size() >= csv.size() && !m.empty() &&
                   m.back().strTopic == strStatus && m.back().strPayload == "offline";
        },
        Slack(15s)))
        << pWatch->Err();
    // Equality with the CSV means each record arrived exactly once, in order, with no resend
    // duplicated across the reconnect.
    EXPECT_EQ(MqttKeys(pSub->Messages()), csv);
    // Standard error must report both the loss of the broker link and its return.
    EXPECT_NE(pWatch->Err().find("связь с брокером потеряна"), std::string::npos) << pWatch->Err();
    EXPECT_NE(pWatch->Err().find("восстановлена"), std::string::npos) << pWatch->Err();
}

TEST_F(WatchMqttTest, LostPortIsReopenedAndPollingResumesByItself) {
    StartWatch();
    const auto statusCount = [&](const std::string& strStatus, size_t nFrom) {
        std::ifstream file(strDir + "/watch.csv");
        std::string line;
        size_t n = 0, nLine = 0;
        while (std::getline(file, line))
            if (nLine++ > nFrom && line.find("," + strStatus + ",") != std::string::npos)
                ++n;
        return n;
    };
    // Six ok rows are two full cycles before the pty is taken away.
    ASSERT_TRUE(PollUntil([&] { return statusCount("ok", 0) >= 6; }, Slack(10s)));
    pSim.reset(); // the pty goes away under the watch
    ASSERT_TRUE(
        PollUntil([&] { return CsvRows() > 0 && statusCount("ok", 0) < CsvRows(); }, Slack(10s)));
    const size_t nGone = CsvRows();
    // The watch keeps writing rows for every cycle while the port is gone.
    ASSERT_TRUE(PollUntil([&] { return CsvRows() >= nGone + 6; }, Slack(10s)));
    StartSim();
    const size_t nBack = CsvRows();
    // Only rows after `nBack` are counted, so these ok rows come from the reopened port.
    ASSERT_TRUE(PollUntil([&] { return statusCount("ok", nBack) >= 6; }, Slack(15s)))
        << pWatch->Err();
    const Keys keys = CsvKeys(strDir + "/watch.csv");
    // Every counter answers again, and the cycles kept their order meanwhile.
    const int order[3] = {16, 17, 200};
    // Row i must be for address `order[i % 3]`. A cycle cut short or doubled while the port was
    // gone would shift every later row.
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(keys[i].first, order[i % 3]) << i;
    ::kill(pWatch->Pid(), SIGTERM);
    EXPECT_EQ(pWatch->Wait(Slack(20s)), 0) << pWatch->Err();
}

// SIGKILL leaves the program no chance to publish; the offline status can only come from the will
// the broker holds for the connection.
TEST_F(WatchMqttTest, WillSaysOfflineWhenTheProgramIsKilled) {
    StartWatch();
    const std::string strStatus = std::string(kPrefix) + "/status";
    ASSERT_TRUE(pSub->WaitFor(
        [&](const Msgs& m) {
            // Waiting for online and two records makes sure the connection carrying the will is up
            // before the kill.
            return CountTopic(m, strStatus, "online") >= 1 && MqttKeys(m).size() >= 2;
        },
        Slack(15s)))
        << pWatch->Err();
    ::kill(pWatch->Pid(), SIGKILL);
    EXPECT_TRUE(pSub->WaitFor(
        [&](const Msgs& m) { return CountTopic(m, strStatus, "offline") >= 1; }, Slack(15s)));
}

// The queue while the broker is away: bounded, the oldest dropped and said
// once, the rest sent in order when it comes.
TEST(WatchMqttQueue, FullQueueDropsTheOldestAndSaysSo) {
    RN52_NEED_PEER(!rn52test::MosquittoPath().empty(),
                   "mosquitto is not installed (Debian package mosquitto)");
    const std::string strDir = clitest::TempDir();
    CBroker broker(strDir);
    std::mutex mutex;
    std::vector<std::string> warnings;
    tagMQTT_SETTINGS settings;
    std::string strError;
    ASSERT_TRUE(ParseMqttUrl("mqtt://127.0.0.1:" + std::to_string(broker.Port()) + "/q",
                             settings.url, strError));
    // With room for five, eight puts should leave five queued and three dropped.
    settings.nQueueMax = 5;
    // The warnings are guarded by `mutex` because the test also reads them under a lock.
    CMqttSink sink(settings, [&](const std::string& s) {
        std::lock_guard lock(mutex);
        warnings.push_back(s);
    });
    // The subscriber's session is on the broker (and kept by it) before the
    // broker goes away, so nothing depends on who connects first when it is back.
    ASSERT_TRUE(broker.Start());
    CSubscriber sub(broker.Port(), "q");
    ASSERT_TRUE(PollUntil([&] { return sub.IsSubscribed(); }, Slack(10s)));
    broker.Stop();
    // The sink starts with the broker down, so every put below goes to its queue.
    ASSERT_TRUE(sink.Start(strError)) << strError;
    tagWATCH_RECORD rec;
    rec.wAddress = 16;
    rec.byResult = RC_TIMEOUT;
    rec.strStatus = "gap";
    for (int i = 0; i < 8; ++i) {
        // Times one second apart keep each record distinct. `Put` is expected to succeed even when
        // the queue drops one.
        rec.nWallMs = 1'700'000'000'000 + i * 1000;
        rec.bChanged = false;
        EXPECT_TRUE(sink.Put(rec));
    }
    EXPECT_EQ(sink.GetQueued(), 5u);
    EXPECT_EQ(sink.GetDropped(), 3u);
    {
        std::lock_guard lock(mutex);
        // Said once, however many go; the broker's absence is said apart.
        EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                                [](const std::string& s) {
                                    return s.find("самые старые отбрасываются") !=
                                           std::string::npos;
                                }),
                  1);
    }
    ASSERT_TRUE(broker.Start());
    // `Finish` is expected to return 0 once the broker is back.
    EXPECT_EQ(sink.Finish(Slack(10s)), 0u);
    ASSERT_TRUE(sub.WaitFor([](const Msgs& m) { return CountTopic(m, "q/status", "offline") >= 1; },
                            Slack(10s)));
    Keys expected;
    // Records 0 to 2 were the oldest and are dropped; 3 to 7 arrive in order.
    for (int i = 3; i < 8; ++i)
        expected.emplace_back(16, FormatIsoTimeMs(1'700'000'000'000 + i * 1000));
    EXPECT_EQ(MqttKeys(sub.Messages()), expected);
    std::system(("rm -rf '" + strDir + "'").c_str());
}

// mqtts://: the broker's certificate is checked against --mqtt-ca; one that
// the CA did not sign gets no message.
TEST(WatchMqttTls, CertificateOfTheGivenCaIsTakenAnyOtherRefused) {
    // This test also needs the `openssl` command to make certificates.
    RN52_NEED_PEER(!rn52test::MosquittoPath().empty() &&
                       std::system("command -v openssl >/dev/null") == 0,
                   "mosquitto or openssl is not installed (Debian packages mosquitto, openssl)");
    const std::string strDir = clitest::TempDir();
    for (const char* szName : {"broker", "other"})
        ASSERT_EQ(
            std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                         " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                         strDir + "/" + szName + ".key' -out '" + strDir + "/" + szName +
                         ".pem' 2>/dev/null")
                            .c_str()),
            0);
    const uint16_t wTls = rn52test::FreeLocalPort();
    // Adds a TLS listener on its own port. The subscriber still uses the broker's plain port.
    CBroker broker(strDir, "listener " + std::to_string(wTls) + " 127.0.0.1\ncertfile " + strDir +
                               "/broker.pem\nkeyfile " + strDir + "/broker.key\n");
    ASSERT_TRUE(broker.Start());
    // `Start` can return before the extra listener accepts connections.
    ASSERT_TRUE(PollUntil([&] { return rn52test::IsListening(wTls); }, Slack(10s)));
    CSubscriber sub(broker.Port(), "tls");
    ASSERT_TRUE(PollUntil([&] { return sub.IsSubscribed(); }, Slack(10s)));

    tagWATCH_RECORD rec;
    rec.wAddress = 16;
    rec.byResult = RC_TIMEOUT;
    rec.strStatus = "gap";
    rec.nWallMs = 1'700'000'000'000;
    // The refused CA goes first, so the one record expected at the end must come from the trusted
    // sink.
    for (const char* szCa : {"other", "broker"}) {
        tagMQTT_SETTINGS settings;
        std::string strError;
        ASSERT_TRUE(ParseMqttUrl("mqtts://127.0.0.1:" + std::to_string(wTls) + "/tls", settings.url,
                                 strError));
        settings.strCaFile = strDir + "/" + szCa + ".pem";
        CMqttSink sink(settings, {});
        ASSERT_TRUE(sink.Start(strError)) << strError;
        EXPECT_TRUE(sink.Put(rec));
        const bool bTrusted = std::string(szCa) == "broker";
        // Refused, the message stays unsent; the wait for it is short.
        EXPECT_EQ(sink.Finish(bTrusted ? Slack(10s) : 1500ms), bTrusted ? 0u : 2u) << szCa;
        // Gives the trusted sink's record a time of `...001`, the only key expected below.
        ++rec.nWallMs;
    }
    // The trusted sink's offline status arrives after its record and marks that the subscriber has
    // everything.
    ASSERT_TRUE(sub.WaitFor(
        [](const Msgs& m) { return CountTopic(m, "tls/status", "offline") >= 1; }, Slack(10s)));
    EXPECT_EQ(MqttKeys(sub.Messages()), (Keys{{16, FormatIsoTimeMs(1'700'000'000'001)}}));
    std::system(("rm -rf '" + strDir + "'").c_str());
}

} // namespace
