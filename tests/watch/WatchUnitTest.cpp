// The watch's command line, the broker's address and the record formats.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "cli/CliOptions.h"
#include "cli/MqttUrl.h"
#include "cli/WatchSinks.h"
#include "device/PollCsv.h"
#include "model/ErrnoText.h"

namespace {

bool Parse(std::vector<std::string> args, tagCLI_OPTIONS& opts, std::string& strError) {
    std::vector<const char*> argv{"rn52ctl"};
    for (const auto& a : args)
        argv.push_back(a.c_str());
    opts = tagCLI_OPTIONS();
    return ParseCliOptions(static_cast<int>(argv.size()), argv.data(), opts, strError);
}

TEST(WatchOptions, AddressesFromAListARangeOrTheOneAddress) {
    struct tagCASE {
        std::vector<std::string> args;
        std::vector<uint16_t> addresses;
    };
    const tagCASE cases[] = {
        {{"watch", "-p", "/dev/x", "-a", "16,17,200"}, {16, 17, 200}},
        {{"watch", "-p", "/dev/x", "-a", "3-6"}, {3, 4, 5, 6}},
        {{"watch", "-p", "/dev/x", "-a", "20"}, {20}},
        {{"watch", "-p", "/dev/x"}, {16}},
        {{"watch", "-p", "/dev/x", "-P", "virs", "--addr-len", "11", "-a", "5,2000"}, {5, 2000}},
        // A range steps over the group address.
        {{"watch", "-p", "/dev/x", "--addr-len", "11", "-a", "253-257"}, {253, 254, 256, 257}},
        {{"watch", "-p", "mbtcp://h:502", "-P", "rtu", "-a", "16,17"}, {16, 17}},
    };
    for (const auto& c : cases) {
        tagCLI_OPTIONS opts;
        std::string strError;
        ASSERT_TRUE(Parse(c.args, opts, strError)) << strError;
        EXPECT_EQ(opts.eCommand, ECliCommand::Watch);
        EXPECT_EQ(opts.watch.addresses, c.addresses);
        // The connection is first tried where the first counter is.
        EXPECT_EQ(opts.port.wAddress, c.addresses.front());
    }
}

TEST(WatchOptions, WrongUseIsRefusedWithAMessage) {
    struct tagCASE {
        std::vector<std::string> args;
        std::string strMessagePart;
    };
    const tagCASE cases[] = {
        {{"watch", "-p", "/dev/x", "-a", "16,16"}, "дважды"},
        {{"watch", "-p", "/dev/x", "-a", "16,300"}, "--addr-len 11"},
        {{"watch", "-p", "/dev/x", "-P", "rtu", "-a", "16,300"}, ""},
        {{"watch", "-p", "/dev/x", "-a", "16,,17"}, "-a"},
        {{"watch", "-p", "/dev/x", "--count", "3"}, "poll"},
        {{"poll", "-p", "/dev/x", "-a", "16,17"}, "watch"},
        {{"poll", "-p", "/dev/x", "--mqtt", "mqtt://h/p"}, "watch"},
        {{"watch", "-p", "/dev/x", "--mqtt-ca", "ca.pem"}, "--mqtt"},
        {{"watch", "-p", "/dev/x", "--mqtt", "mqtt://h/p", "--mqtt-ca", "ca.pem"}, "mqtts"},
        {{"watch", "-p", "/dev/x", "--mqtt", "mqtt://h/p", "--mqtt-password-file", "f"}, "ИМЯ@"},
        {{"watch", "-p", "/dev/x", "--mqtt", "mqtt://u:pw@h/p", "--mqtt-password-file", "f"},
         "и в адресе"},
        {{"watch", "-p", "/dev/x", "--mqtt", "mqtt://h/p", "--mqtt-queue", "0"}, "--mqtt-queue"},
        {{"watch", "-p", "/dev/x", "--quiet"}, "--quiet"},
        {{"watch", "-a", "16,17"}, "--port"},
        {{"watch", "-p", "/dev/x", "-a", "255"}, "групповой"},
        {{"watch", "-p", "/dev/x", "-a", "16,255"}, "255"},
        {{"watch", "-p", "/dev/x", "-a", "255-255"}, "255"},
        {{"watch", "-p", "/dev/x", "--addr-len", "11", "-a", "16,255,300"}, "255"},
        {{"watch", "-p", "mbtcp://h:502", "-a", "16"}, "Modbus TCP"},
        // The configuration file gives the lines and outputs, the command line none of them.
        {{"watch", "--config", "w.toml", "-p", "/dev/x"}, "файл настроек"},
        {{"watch", "--config", "w.toml", "-b", "19200"}, "файл настроек"},
        {{"watch", "--config", "w.toml", "-a", "16"}, "файл настроек"},
        {{"watch", "--config", "w.toml", "--period", "100"}, "файл настроек"},
        {{"watch", "--config", "w.toml", "--csv", "x.csv"}, "файл настроек"},
        {{"watch", "--config", "w.toml", "--mqtt", "mqtt://h/p"}, "файл настроек"},
        {{"watch", "--config", "w.toml", "--trace"}, "--trace"},
        {{"watch", "-p", "/dev/x", "--check"}, "--config"},
        {{"poll", "-p", "/dev/x", "--config", "w.toml"}, "watch"},
    };
    for (const auto& c : cases) {
        tagCLI_OPTIONS opts;
        std::string strError;
        EXPECT_FALSE(Parse(c.args, opts, strError)) << c.args.back();
        EXPECT_NE(strError.find(c.strMessagePart), std::string::npos) << strError;
    }
}

TEST(WatchOptions, ConfigurationFileNeedsNoPort) {
    tagCLI_OPTIONS opts;
    std::string strError;
    ASSERT_TRUE(Parse({"watch", "--config", "w.toml", "--check"}, opts, strError)) << strError;
    EXPECT_EQ(opts.watch.strConfig, "w.toml");
    EXPECT_TRUE(opts.watch.bCheck);
    ASSERT_TRUE(Parse({"--json", "watch", "--quiet", "--config", "w.toml"}, opts, strError))
        << strError;
    EXPECT_FALSE(opts.watch.bCheck);
}

TEST(WatchOptions, ABadBrokerAddressNeverShowsThePassword) {
    for (const char* szUrl : {"mqtt://user:s3cret@host:99999/p", "mqtt://user:s3cret@host/",
                              "http://user:s3cret@host/p", "mqtt://user:s3cret@host/a/#"}) {
        tagCLI_OPTIONS opts;
        std::string strError;
        EXPECT_FALSE(Parse({"watch", "-p", "/dev/x", "--mqtt", szUrl}, opts, strError));
        EXPECT_FALSE(strError.empty());
        EXPECT_EQ(strError.find("s3cret"), std::string::npos) << strError;
        EXPECT_NE(strError.find("user:***@host"), std::string::npos) << strError;
        // The same address where no option takes it.
        EXPECT_FALSE(Parse({"watch", "-p", "/dev/x", szUrl}, opts, strError));
        EXPECT_FALSE(strError.empty());
        EXPECT_EQ(strError.find("s3cret"), std::string::npos) << strError;
        EXPECT_NE(strError.find("user:***@host"), std::string::npos) << strError;
    }
}

TEST(MqttUrl, PartsOfGoodAddresses) {
    struct tagCASE {
        const char* szUrl;
        bool bTls;
        const char *szUser, *szPassword;
        bool bPassword;
        const char* szHost;
        int nPort;
        const char* szPrefix;
    };
    const tagCASE cases[] = {
        {"mqtt://broker/plant", false, "", "", false, "broker", 1883, "plant"},
        {"mqtts://broker/plant/line1", true, "", "", false, "broker", 8883, "plant/line1"},
        {"mqtt://u@10.0.0.1:1884/p", false, "u", "", false, "10.0.0.1", 1884, "p"},
        {"mqtt://u:p%40ss%3Aw@h/p", false, "u", "p@ss:w", true, "h", 1883, "p"},
        {"mqtt://u:@h/p", false, "u", "", true, "h", 1883, "p"},
        {"mqtts://[::1]:8884/p", true, "", "", false, "::1", 8884, "p"},
    };
    for (const auto& c : cases) {
        tagMQTT_URL url;
        std::string strError;
        ASSERT_TRUE(ParseMqttUrl(c.szUrl, url, strError)) << c.szUrl << ": " << strError;
        EXPECT_EQ(url.bTls, c.bTls) << c.szUrl;
        EXPECT_EQ(url.strUser, c.szUser) << c.szUrl;
        EXPECT_EQ(url.strPassword, c.szPassword) << c.szUrl;
        EXPECT_EQ(url.bPassword, c.bPassword) << c.szUrl;
        EXPECT_EQ(url.strHost, c.szHost) << c.szUrl;
        EXPECT_EQ(url.nPort, c.nPort) << c.szUrl;
        EXPECT_EQ(url.strPrefix, c.szPrefix) << c.szUrl;
    }
}

TEST(MqttUrl, BadAddressesAreRefused) {
    for (const char* szUrl :
         {"", "mqtt://", "mqtt://host", "mqtt://host/", "mqtt:///p", "mqtt://host:0/p",
          "mqtt://host:abc/p", "mqtt://host:/p", "mqtt://:pw@host/p", "mqtt://u:%zz@host/p",
          "mqtt://u:%4@host/p", "mqtt://[::1/p", "mqtt://[::1]x/p", "mqtt://host/a/+/b",
          "mqtt://host/a/#", "tcp://host/p"}) {
        tagMQTT_URL url;
        std::string strError;
        EXPECT_FALSE(ParseMqttUrl(szUrl, url, strError)) << szUrl;
        EXPECT_FALSE(strError.empty()) << szUrl;
    }
}

TEST(MqttUrl, MaskHidesThePasswordWhateverItHolds) {
    EXPECT_EQ(MaskMqttUrl("mqtt://u:secret@h:1/p"), "mqtt://u:***@h:1/p");
    EXPECT_EQ(MaskMqttUrl("mqtts://u:se:cr@et@h/p"), "mqtts://u:***@h/p");
    EXPECT_EQ(MaskMqttUrl("mqtt://u@h:1/p"), "mqtt://u@h:1/p");
    EXPECT_EQ(MaskMqttUrl("mqtt://h/a@b"), "mqtt://h/a@b");
    // What cannot be told from a password is hidden with it.
    EXPECT_EQ(MaskMqttUrl("mqtt://h:1/a@b"), "mqtt://h:***@b");
    EXPECT_EQ(MaskMqttUrl("mqtt://u:pa/ss@h/p"), "mqtt://u:***@h/p");
    EXPECT_EQ(MaskMqttUrl("mqtt://u:p#w@h/p"), "mqtt://u:***@h/p");
    EXPECT_EQ(MaskMqttUrl("mqtt://u:a@b/c@h"), "mqtt://u:***@h");
    EXPECT_EQ(MaskMqttUrl("u:pw@h/p"), "u:***@h/p"); // without a scheme
}

// A refused address never shows the password, whatever it holds and
// whatever part of the address is wrong.
TEST(WatchOptions, ABrokerAddressRefusedForAnyReasonHidesAnyPassword) {
    for (const char* szPassword : {"s3/cret", "s3#cret", "s3@cr/et", "s3:c/r#et", "/s3cret"}) {
        for (const char* szForm :
             {"mqtt://user:PW@host/p", "mqtt://user:PW@host", "mqtt://user:PW@host:0/p",
              "mqtt://user:PW@host/a/#", "mqtts://user:PW@[::1/p"}) {
            std::string strUrl = szForm;
            strUrl.replace(strUrl.find("PW"), 2, szPassword);
            tagCLI_OPTIONS opts;
            std::string strError;
            if (Parse({"watch", "-p", "/dev/x", "--mqtt", strUrl}, opts, strError))
                continue; // read some other way, with nothing to show
            EXPECT_EQ(strError.find("s3"), std::string::npos) << strError;
            EXPECT_NE(strError.find("user:***@"), std::string::npos) << strError;
        }
    }
}

tagWATCH_RECORD AnsweredRecord(CParametersRN52& params) {
    params.v.Ctr = 1234;
    params.v.CEU = 1234;
    params.v.dP = 2;
    params.v.OSt2 = 1;
    tagWATCH_RECORD rec;
    rec.wAddress = 17;
    rec.nWallMs = 1'700'000'000'125;
    rec.strStatus = "ok";
    rec.bAnswered = true;
    rec.pParams = &params;
    rec.texts = CDeviceOps::ComputeOperatingTexts(params.v);
    CPollHistory history;
    rec.point = history.Append(MakePollInput(params.v, rec.nWallMs, 1));
    rec.dRate = std::nan("");
    return rec;
}

tagWATCH_RECORD GapRecord() {
    tagWATCH_RECORD rec;
    rec.wAddress = 200;
    rec.nWallMs = 1'700'000'000'125;
    rec.byResult = RC_TIMEOUT;
    rec.strStatus = "нет, ответа \"вовсе\""; // a text with a comma and quotes
    rec.dRate = std::nan("");
    return rec;
}

TEST(WatchFormats, CsvIsThePollFormatWithAddressAndStatus) {
    EXPECT_EQ(WatchCsvHeader(), "time,address,status,CEU,Ctr,rate,OSt1,OSt2,start\n");
    CParametersRN52 params;
    const tagWATCH_RECORD ok = AnsweredRecord(params);
    const std::string strPoll = PollCsvRows(ok.point);
    EXPECT_EQ(WatchCsvRow(ok),
              FormatIsoTimeMs(ok.nWallMs) + ",17,ok" + strPoll.substr(strPoll.find(',')));
    EXPECT_EQ(WatchCsvRow(GapRecord()),
              FormatIsoTimeMs(ok.nWallMs) + ",200,\"нет, ответа \"\"вовсе\"\"\",,,,,,\n");
}

TEST(WatchFormats, JsonCarriesTimeValuesRateAndStatus) {
    CParametersRN52 params;
    tagWATCH_RECORD ok = AnsweredRecord(params);
    ok.dRate = 9.87654;
    const auto json = nlohmann::json::parse(WatchRecordJson(ok));
    EXPECT_EQ(json["time"], FormatIsoTimeMs(ok.nWallMs));
    EXPECT_EQ(json["address"], 17);
    EXPECT_EQ(json["status"], "ok");
    EXPECT_EQ(json["code"], 0);
    EXPECT_DOUBLE_EQ(json["counter"].get<double>(), 12.34);
    EXPECT_EQ(json["pulses"], 1234);
    EXPECT_DOUBLE_EQ(json["rate"].get<double>(), 9.877);
    EXPECT_EQ(json["values"]["CEU"]["text"], "12.34");
    EXPECT_EQ(json["values"]["OSt2"]["value"], 1);

    ok.dRate = std::nan("");
    EXPECT_TRUE(nlohmann::json::parse(WatchRecordJson(ok))["rate"].is_null());

    const auto gap = nlohmann::json::parse(WatchRecordJson(GapRecord()));
    EXPECT_EQ(gap["code"], RC_TIMEOUT);
    EXPECT_EQ(gap["status"], GapRecord().strStatus);
    EXPECT_FALSE(gap.contains("values"));
    EXPECT_FALSE(gap.contains("pulses"));
    EXPECT_FALSE(gap.contains("silent_since"));
    EXPECT_FALSE(gap.contains("line"));
}

// A counter of a named line that has been silent since an earlier gap: the
// line, its name and since when, in each form.
TEST(WatchFormats, SilentCounterOfANamedLineSaysSinceWhen) {
    tagWATCH_RECORD gap = GapRecord();
    gap.strLine = "котельная";
    gap.strName = "Вода, ввод 1";
    gap.nSilentSinceMs = gap.nWallMs - 60'000;
    const auto json = nlohmann::json::parse(WatchRecordJson(gap));
    EXPECT_EQ(json["line"], "котельная");
    EXPECT_EQ(json["name"], "Вода, ввод 1");
    EXPECT_EQ(json["silent_since"], FormatIsoTimeMs(gap.nSilentSinceMs));
    EXPECT_EQ(WatchRecordLine(gap),
              FormatIsoTimeMs(gap.nWallMs) + "; Линия = котельная; Адрес = 200; Нет данных с " +
                  FormatIsoTimeMs(gap.nSilentSinceMs) + ": " + gap.strStatus + "\n");
    // Its first gap is "since now": said as a plain gap.
    gap.nSilentSinceMs = gap.nWallMs;
    EXPECT_EQ(WatchRecordLine(gap).find(" с "), std::string::npos);
    // The CSV with the line column: the line after the time, quoted where it must be.
    gap.strLine = "цех, 2";
    EXPECT_EQ(WatchCsvHeader(ECsvFormat::Plain, true).rfind("time,line,address,status,", 0), 0u);
    EXPECT_EQ(WatchCsvRow(gap, ECsvFormat::Plain, true)
                  .rfind(FormatIsoTimeMs(gap.nWallMs) + ",\"цех, 2\",200,", 0),
              0u)
        << WatchCsvRow(gap, ECsvFormat::Plain, true);
    EXPECT_EQ(WatchCsvRow(gap).rfind(FormatIsoTimeMs(gap.nWallMs) + ",200,", 0), 0u);
}

std::string ReadAll(const std::string& strPath) {
    std::ifstream file(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// A service started again goes on in its file; a file of anyone else is left alone.
TEST(WatchFormats, CsvFileIsAppendedToAndAForeignOneIsRefused) {
    const std::string strDir = ::testing::TempDir() + "rn52watch_" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(strDir.c_str(), 0700), 0);
    const std::string strPath = strDir + "/w.csv";
    const tagWATCH_RECORD gap = GapRecord();
    const std::string strRow = WatchCsvRow(gap);
    for (int i = 0; i < 2; ++i) {
        CCsvWatchSink csv;
        ASSERT_TRUE(csv.Open(strPath)) << csv.GetError();
        ASSERT_TRUE(csv.Put(gap));
        ASSERT_TRUE(csv.Close());
    }
    EXPECT_EQ(ReadAll(strPath), WatchCsvHeader() + strRow + strRow);

    // A row cut short (its last number looks whole) is cut off, and said.
    { std::ofstream(strPath, std::ios::app) << "2026-01-01T00:00:00.000+03:00,17,ok,6542,65"; }
    {
        CCsvWatchSink csv;
        ASSERT_TRUE(csv.Open(strPath)) << csv.GetError();
        EXPECT_NE(csv.GetNotice().find("неполной строкой (43 байт)"), std::string::npos)
            << csv.GetNotice();
        EXPECT_NE(csv.GetNotice().find(strPath), std::string::npos) << csv.GetNotice();
        ASSERT_TRUE(csv.Put(gap));
    }
    EXPECT_EQ(ReadAll(strPath), WatchCsvHeader() + strRow + strRow + strRow);
    {
        CCsvWatchSink csv; // a whole file is left as it is, and nothing said
        ASSERT_TRUE(csv.Open(strPath)) << csv.GetError();
        EXPECT_EQ(csv.GetNotice(), "");
    }
    EXPECT_EQ(ReadAll(strPath), WatchCsvHeader() + strRow + strRow + strRow);

    const std::string strForeign = strDir + "/f.csv";
    std::ofstream(strForeign) << "time,CEU,Ctr,rate,OSt1,OSt2,start\n1,2,3\n";
    CCsvWatchSink csv;
    EXPECT_FALSE(csv.Open(strForeign));
    EXPECT_NE(csv.GetError().find(strForeign), std::string::npos) << csv.GetError();
    EXPECT_EQ(ReadAll(strForeign), "time,CEU,Ctr,rate,OSt1,OSt2,start\n1,2,3\n");

    EXPECT_FALSE(csv.Open(strDir + "/no/such/dir.csv"));
    EXPECT_NE(csv.GetError().find(GetErrnoText(ENOENT)), std::string::npos) << csv.GetError();
    std::system(("rm -rf '" + strDir + "'").c_str());
}

// A full disk, or here the file-size limit that fails a write the same way:
// the row under way would be left cut, with a last number that looks whole.
TEST(WatchFormats, CsvWriteThatFailsLeavesOnlyWholeRows) {
    const std::string strDir = ::testing::TempDir() + "rn52full_" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(strDir.c_str(), 0700), 0);
    const std::string strPath = strDir + "/w.csv";
    const tagWATCH_RECORD gap = GapRecord();
    const std::string strRow = WatchCsvRow(gap);
    // Room for the header, two rows and half of a third.
    const rlim_t nLimit = WatchCsvHeader().size() + 2 * strRow.size() + strRow.size() / 2;
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limit = old;
    limit.rlim_cur = nLimit;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    CCsvWatchSink csv;
    const bool bOpened = csv.Open(strPath);
    int nPut = 0;
    while (bOpened && nPut < 10 && csv.Put(gap))
        ++nPut;
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    ASSERT_TRUE(bOpened) << csv.GetError();
    EXPECT_EQ(nPut, 2);
    EXPECT_EQ(ReadAll(strPath), WatchCsvHeader() + strRow + strRow);
    EXPECT_NE(csv.GetError().find(strPath), std::string::npos) << csv.GetError();
    EXPECT_NE(csv.GetError().find(GetErrnoText(EFBIG)), std::string::npos) << csv.GetError();
    // Failed for good: nothing follows the gap.
    EXPECT_FALSE(csv.Put(gap));
    EXPECT_EQ(ReadAll(strPath), WatchCsvHeader() + strRow + strRow);
    std::system(("rm -rf '" + strDir + "'").c_str());
}

} // namespace
