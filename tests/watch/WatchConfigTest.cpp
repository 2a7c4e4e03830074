// The collector's configuration file: what a good one gives, and each
// mistake named at its line and column.
#include <gtest/gtest.h>

#include <string>

#include "cli/WatchConfig.h"

namespace {

constexpr const char* kGood = R"(# two lines into a broker and a file
[mqtt]
url = "mqtts://rn52@broker.local/plant"   # the password from the file
password_file = "/run/credentials/rn52/mqtt"
ca = "/etc/rn52/ca.pem"
[csv]
path = "/var/lib/rn52/readings.csv"

[[line]]
name = "котельная"
port = "/dev/serial/by-id/usb-FTDI-if00-port0"
protocol = "rtu"
baud = 19200
parity = "even"
stop_bits = 2
[[line.counter]]
address = 16
name = "Вода, ввод 1"
period_ms = 500
[[line.counter]]
address = 17

[[line]]
name = "gw"
port = "tcp://10.0.0.7:4001"
addr_len = 11
net_wait_ms = 400
[[line.counter]]
address = 300
period_ms = 0
)";

TEST(WatchConfig, GoodFileGivesEveryLineCounterAndOutput) {
    tagWATCH_CONFIG cfg;
    std::string strError;
    ASSERT_TRUE(ParseWatchConfig(kGood, "w.toml", cfg, strError)) << strError;
    EXPECT_TRUE(cfg.bMqtt);
    EXPECT_EQ(cfg.strMqttUrl, "mqtts://rn52@broker.local/plant");
    EXPECT_EQ(cfg.strMqttPasswordFile, "/run/credentials/rn52/mqtt");
    EXPECT_EQ(cfg.strMqttCa, "/etc/rn52/ca.pem");
    EXPECT_TRUE(cfg.bCsv);
    EXPECT_EQ(cfg.strCsv, "/var/lib/rn52/readings.csv");
    EXPECT_FALSE(cfg.csvFormat) << "a file begun before goes on in its own format";
    ASSERT_EQ(cfg.lines.size(), 2u);

    const tagWATCH_LINE& a = cfg.lines[0];
    EXPECT_EQ(a.strName, "котельная");
    EXPECT_EQ(a.port.strPort, "/dev/serial/by-id/usb-FTDI-if00-port0");
    EXPECT_EQ(a.port.nProtocol, kProtocolRtu);
    // Serial settings are stored as indexes, not as the values written. Baud goes through
    // BaudFromIndex, and parity "even", stop_bits 2 and the unset data_bits each come out as 1.
    EXPECT_EQ(BaudFromIndex(a.port.wBaudIndex), 19200u);
    EXPECT_EQ(a.port.wParity, 1);
    EXPECT_EQ(a.port.wStopBits, 1);
    EXPECT_EQ(a.port.wDataBits, 1);
    EXPECT_EQ(a.port.wAddress, 16); // the connection is first tried at the first counter
    ASSERT_EQ(a.counters.size(), 2u);
    EXPECT_EQ(a.counters[0].wAddress, 16);
    EXPECT_EQ(a.counters[0].strName, "Вода, ввод 1");
    EXPECT_EQ(a.counters[0].dwPeriodMs, 500u);
    EXPECT_EQ(a.counters[1].wAddress, 17);
    EXPECT_EQ(a.counters[1].strName, "");
    EXPECT_EQ(a.counters[1].dwPeriodMs, 1000u); // the default

    const tagWATCH_LINE& b = cfg.lines[1];
    EXPECT_EQ(b.port.nProtocol, kProtocolVirs); // the default, as on the command line
    // Likewise, addr_len = 11 is stored as index 1, while net_wait_ms keeps its number, 400.
    EXPECT_EQ(b.port.wAddrLen, 1);
    EXPECT_EQ(b.port.wNetWait, 400);
    EXPECT_EQ(BaudFromIndex(b.port.wBaudIndex), 9600u);
    ASSERT_EQ(b.counters.size(), 1u);
    EXPECT_EQ(b.counters[0].wAddress, 300);
    // A period of 0 is accepted and kept as 0. The first line's second counter sets no period at
    // all and so got 1000.
    EXPECT_EQ(b.counters[0].dwPeriodMs, 0u);
}

// The CSV for a Russian spreadsheet, as --csv-format gives it on the command line.
TEST(WatchConfig, CsvFormatIsTheFilesToo) {
    // Each word must map to its own ECsvFormat and must set csvFormat, which the good file, having
    // no format key, left empty.
    for (const auto& [strWord, eFormat] :
         {std::pair{"plain", ECsvFormat::Plain}, std::pair{"excel", ECsvFormat::Excel}}) {
        tagWATCH_CONFIG cfg;
        std::string strError;
        const std::string strText = "[csv]\npath = \"r.csv\"\nformat = \"" + std::string(strWord) +
                                    "\"\n[[line]]\nname = \"a\"\nport = \"/dev/ttyS0\"\n"
                                    "[[line.counter]]\naddress = 16\n";
        ASSERT_TRUE(ParseWatchConfig(strText, "w.toml", cfg, strError)) << strError;
        ASSERT_TRUE(cfg.csvFormat);
        EXPECT_EQ(*cfg.csvFormat, eFormat);
    }
}

// A line with one counter after what the case puts first.
std::string WithLine(const std::string& strHead, const std::string& strLineKeys = {},
                     const std::string& strCounterKeys = {}) {
    return strHead + "[[line]]\nname = \"a\"\nport = \"/dev/ttyS0\"\n" + strLineKeys +
           "[[line.counter]]\naddress = 16\n" + strCounterKeys;
}

// The text with the last strFrom in it replaced.
std::string Replaced(std::string s, const std::string& strFrom, const std::string& strTo) {
    // rfind takes the last match, so in WithLine(csv) the "16" replaced is the counter's address.
    // If strFrom is absent, rfind gives npos and std::string::replace throws std::out_of_range.
    return s.replace(s.rfind(strFrom), strFrom.size(), strTo);
}

TEST(WatchConfig, MistakeIsNamedAtItsLineAndColumn) {
    const std::string csv = "[csv]\npath = \"r.csv\"\n"; // two lines
    struct tagCASE {
        std::string strText;
        std::string strPlace; // "LINE:COLUMN"
        std::string strPart;  // in the message
    };
    const tagCASE cases[] = {
        // Syntax, at the character the parser stopped at (columns count characters).
        {"[csv]\npath = \"r.csv\nx = 1\n", "2:8", "TOML"},
        {csv + "x = = 1\n", "3:5", "TOML"},
        {csv + "имя = 1\n", "3:1", "TOML"}, // a bare key is ASCII
        {"[csv]\npath = \"a\"\n[csv]\npath = \"b\"\n", "3:1", "csv"},
        {"x = " + std::string(40, '[') + std::string(40, ']') + "\n", "1:37", "вложенность"},
        {csv + "'ключ\xff' = 1\n", "3:6", "UTF-8"},
        {csv + "x = \"\xed\xa0\x80\"\n", "3:6", "UTF-8"}, // a surrogate
        {csv + "x = \"\xc0\xaf\"\n", "3:6", "UTF-8"},     // an overlong '/'
        // What the file must hold.
        {"", "1:1", "[[line]]"},
        {WithLine(""), "1:1", "некуда"},
        {csv + "[[line]]\nname = \"a\"\nport = \"/dev/ttyS0\"\n", "3:1", "[[line.counter]]"},
        {csv + "[[line]]\nport = \"/dev/ttyS0\"\n[[line.counter]]\naddress = 1\n", "3:1", "«name»"},
        // Keys and values.
        {csv + "colour = 1\n" + WithLine(""), "3:10", "«colour»"},
        {WithLine(csv, "speed = 9600\n"), "6:9", "«speed»"},
        {WithLine(csv + "format = \"xlsx\"\n"), "3:10", "\"excel\""},
        {WithLine(csv, "baud = 9601\n"), "6:8", "baud"},
        {WithLine(csv, "baud = \"9600\"\n"), "6:8", "baud"},
        {WithLine(csv, "protocol = \"modbus\"\n"), "6:12", "rtu"},
        {WithLine(csv, "parity = 1\n"), "6:10", "even"},
        {WithLine(csv, "data_bits = 9\n"), "6:13", "7, 8"},
        {WithLine(csv, "net_wait_ms = 70000\n"), "6:15", "60000"},
        {WithLine(csv, "", "period_ms = -1\n"), "8:13", "period_ms"},
        {WithLine(csv, "", "address = 17\n"), "8:11", "address"}, // defined twice: TOML
        {Replaced(WithLine(csv, "protocol = \"rtu\"\n"), "16", "300"), "8:11", "Вирс"},
        {Replaced(WithLine(csv), "16", "300"), "7:11", "addr_len"},
        {Replaced(WithLine(csv), "16", "255"), "7:11", "групповой"},
        {WithLine(csv, "", "[[line.counter]]\naddress = 16\n"), "9:11", "дважды"},
        {WithLine(csv, "protocol = \"rtu\"\naddr_len = 11\n"), "7:12", "Вирс"},
        // Names and ports of lines.
        {Replaced(WithLine(csv), "\"a\"", "\"a/b\""), "4:8", "«/»"},
        {Replaced(WithLine(csv), "\"a\"", "\"\""), "4:8", "пустым"},
        {WithLine(WithLine(csv)), "9:8", "дважды"},
        {WithLine(Replaced(WithLine(csv), "\"a\"", "\"b\"")), "10:8", "занят"},
        {Replaced(WithLine(csv), "/dev/ttyS0", "tcp://host"), "5:8", "сетевой"},
        {Replaced(WithLine(csv), "/dev/ttyS0", "mbtcp://h:502"), "5:8", "Modbus TCP"},
        // The broker.
        {WithLine("[mqtt]\nurl = \"http://h/p\"\n"), "2:7", "mqtt://"},
        {WithLine("[mqtt]\nurl = \"mqtt://u:s3cret@h/p\"\n"), "2:7", "password_file"},
        {WithLine("[mqtt]\nurl = \"mqtt://h/p\"\nca = \"c.pem\"\n"), "3:6", "mqtts"},
        {WithLine("[mqtt]\nurl = \"mqtt://h/p\"\npassword_file = \"f\"\n"), "3:17", "ИМЯ@"},
        {WithLine("mqtt = \"mqtt://h/p\"\n"), "1:8", "[mqtt]"},
    };
    // For each case the parse must fail. The message must start with "w.toml:LINE:COLUMN: " and
    // hold the expected fragment. It must never echo the password written in a URL, and cfg must
    // be left without lines.
    for (const tagCASE& c : cases) {
        tagWATCH_CONFIG cfg;
        std::string strError;
        ASSERT_FALSE(ParseWatchConfig(c.strText, "w.toml", cfg, strError)) << c.strText;
        // rfind with position 0 can only match at the start, so this checks a prefix rather than a
        // match anywhere in the message.
        EXPECT_EQ(strError.rfind("w.toml:" + c.strPlace + ": ", 0), 0u) << strError << "\n---\n"
                                                                        << c.strText;
        EXPECT_NE(strError.find(c.strPart), std::string::npos) << strError;
        // A password is never shown, whatever the mistake.
        EXPECT_EQ(strError.find("s3cret"), std::string::npos) << strError;
        // cfg is fresh on each pass, so an empty list shows that a failed parse keeps no line.
        // This holds even when the mistake comes after a complete [[line]].
        EXPECT_TRUE(cfg.lines.empty());
    }
}

// The example the package ships reads as it stands.
TEST(WatchConfig, ShippedExampleIsGood) {
    tagWATCH_CONFIG cfg;
    std::string strError;
    // ReadWatchConfig takes a path and reads the file itself. Here the path is
    // RN52_EXAMPLE_CONFIG, and the file is expected to give both outputs and two lines.
    ASSERT_TRUE(ReadWatchConfig(RN52_EXAMPLE_CONFIG, cfg, strError)) << strError;
    EXPECT_TRUE(cfg.bMqtt);
    EXPECT_TRUE(cfg.bCsv);
    EXPECT_EQ(cfg.lines.size(), 2u);
}

TEST(WatchConfig, FileThatCannotBeReadIsSaidWithTheReason) {
    tagWATCH_CONFIG cfg;
    std::string strError;
    // A missing file and a folder both fail, and the message names the path. For the folder, the
    // path appears inside «» quotes.
    EXPECT_FALSE(ReadWatchConfig("/nonexistent/w.toml", cfg, strError));
    EXPECT_NE(strError.find("/nonexistent/w.toml"), std::string::npos) << strError;
    EXPECT_FALSE(ReadWatchConfig("/", cfg, strError)); // a folder
    EXPECT_NE(strError.find("«/»"), std::string::npos) << strError;
}

} // namespace
