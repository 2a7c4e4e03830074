// rn52ctl as a process against rn52sim on a pty, in the three protocols:
// every command, the refusals and their exit statuses, the configuration file
// round trip, the log file, Ctrl+C and the password typed on a terminal.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>

#include "cli/CliTestUtil.h"
#include "document/CfgDoc.h"
#include "model/TextCodec.h"
#include "sim/SimPtyServer.h"
#include "sim/SimTcpServer.h"

using namespace clitest;
using namespace std::chrono_literals;

namespace {

// The names of rows 0..23 in table order.
const std::vector<std::string> kSettingNames = {
    "bPS", "Len", "PrtY", "Sbit", "A.Len", "Addr", "rS.dL", "dP",    "inP",  "oUt",  "SPM",  "rSt",
    "U1",  "U2",  "t1",   "t2",   "FdP",   "F",    "FrEq",  "Cnt.t", "LoCK", "ind2", "brHt", "SiG"};

// Returns the n-th tab-separated field, counting from 0, by skipping n tabs. For example,
// Field("a\tb\tc", 1) finds the tab at 1, starts at 2, and takes the one character up to the tab
// at 3, giving "b". A line with fewer than n tabs gives an empty string, as does an empty field,
// so callers cannot tell the two apart.
std::string Field(const std::string& line, size_t n) {
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        // Each pass finds the next tab at or after start; running out of tabs before n means the
        // field does not exist.
        start = line.find('\t', start);
        if (start == std::string::npos)
            return {};
        // Steps past the tab so start points at the field's first character, not at the separator.
        ++start;
    }
    // For the last field there is no tab after it, and npos minus start is still huge, so substr
    // takes the rest of the line.
    return line.substr(start, line.find('\t', start) - start);
}

// Reads the whole file as raw bytes, so the cp1251 text and CR LF line ends of the logs compare
// byte for byte. A file that cannot be opened reads as an empty string rather than failing.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // The default-constructed iterator is the end of the stream; the range covers everything the
    // buffer yields.
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Replaces the file's contents with exactly the given bytes; binary mode keeps "\n" from being
// translated.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

// A temporary folder, removed with its files.
class CTempDir {
public:
    // Takes its path from TempDir() once; every file the tests make goes under it through
    // operator/.
    CTempDir() : m_strPath(TempDir()) {}
    // The folder goes with every file in it when the object leaves scope, so each test's logs and
    // configurations are gone after it, whether or not it passed.
    ~CTempDir() {
        // An empty path is skipped so the shell command is never run on a bare "rm -rf ''".
        if (!m_strPath.empty())
            std::system(("rm -rf '" + m_strPath + "'").c_str());
    }
    // Joins with a slash, so dir / "" is the folder itself with a trailing slash, which one file
    // test relies on to pass a folder where a file is expected.
    std::string operator/(const std::string& name) const { return m_strPath + "/" + name; }

private:
    std::string m_strPath;
};

// The simulated counter at 19200 bit/s, address 7, talked to in the protocol
// of the test's parameter.
class CliOnCounter : public ::testing::TestWithParam<std::string> {
protected:
    // Starts a simulator at 19200 bit/s at the given address, with the extra options after those,
    // so a later --set or --cur applies on top of the defaults. A second call replaces the first
    // simulator object. It uses ASSERT in a void method, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test when the simulator did not come up.
    void StartSim(const std::vector<std::string>& extra = {}, const std::string& strAddr = "7") {
        std::vector<std::string> args = {"--baud", "19200", "--addr", strAddr};
        args.insert(args.end(), extra.begin(), extra.end());
        m_pSim = std::make_unique<CSimProcess>(args);
        // An empty port name means the simulator gave no port; its error stream is shown to say
        // why.
        ASSERT_FALSE(m_pSim->Port().empty()) << m_pSim->Err();
    }
    // Dereferences m_pSim, so it is only valid after StartSim has succeeded.
    const std::string& Port() const { return m_pSim->Port(); }
    // The line options without the address.
    std::vector<std::string> Line() const {
        // The protocol comes from the test parameter and the speed matches StartSim's 19200, so
        // every command talks to the counter as it is set up.
        return {"-p", Port(), "-P", GetParam(), "-b", "19200"};
    }
    // The address goes after the line options and before the command's own arguments, so a global
    // option such as --json or --password placed first in args still comes before the command
    // name.
    tagRESULT CtlAt(const std::string& strAddr, const std::vector<std::string>& args) const {
        std::vector<std::string> all = Line();
        all.push_back("-a");
        all.push_back(strAddr);
        all.insert(all.end(), args.begin(), args.end());
        // The result carries the exit status, standard output and standard error, which every test
        // checks separately.
        return RunCtl(all);
    }
    // Uses 7, the address StartSim gives the counter by default.
    tagRESULT Ctl(const std::vector<std::string>& args) const { return CtlAt("7", args); }
    // "NAME\tVALUE\tTEXT" lines of the named settings, read from the counter.
    std::string ReadNamed(const std::vector<std::string>& names) const {
        // Reads the named settings back to check what a write did or did not change.
        std::vector<std::string> args = {"read"};
        args.insert(args.end(), names.begin(), names.end());
        const tagRESULT r = Ctl(args);
        // EXPECT, not ASSERT, so the text is still returned and compared even when the read
        // failed.
        EXPECT_EQ(r.nStatus, 0) << r.err;
        return r.out;
    }

    // Owned here so the simulator lives for the whole test and goes away with the fixture.
    std::unique_ptr<CSimProcess> m_pSim;
};

// The parameter is the protocol name itself, so each test instance is named after it, for example
// .../rtu.
std::string ProtocolName(const ::testing::TestParamInfo<std::string>& info) {
    return info.param;
}

} // namespace

// Every TEST_P below runs three times, once in each protocol.
INSTANTIATE_TEST_SUITE_P(Protocols, CliOnCounter, ::testing::Values("rtu", "ascii", "virs"),
                         ProtocolName);

TEST_P(CliOnCounter, InfoIdentifiesTheCounter) {
    // Mode 2 and version text 2.10 are set so both show up in the info lines.
    ASSERT_NO_FATAL_FAILURE(StartSim({"--version-text", "2.10", "--cur", "2"}));
    tagRESULT r = Ctl({"info"});
    EXPECT_EQ(r.nStatus, 0) << r.err;
    // Each line is NAME, raw value and display text, tab separated; here the name and version have
    // the same value and text.
    EXPECT_EQ(r.out, "dev\tRN52\tRN52\nver\t2.10\t2.10\nCur\t2\tНастройка по RS-485\n");
    EXPECT_EQ(r.err, "");
    // In JSON, numbers such as Cur's 2 stay unquoted while the device name and version are
    // strings.
    r = Ctl({"--json", "info"});
    EXPECT_EQ(r.nStatus, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\"dev\": {\"value\": \"RN52\", \"text\": \"RN52\"}, \"ver\": {\"value\": "
              "\"2.10\", \"text\": \"2.10\"}, \"Cur\": {\"value\": 2, \"text\": \"Настройка по "
              "RS-485\"}}\n");
}

TEST_P(CliOnCounter, ReadsEverySettingOrTheNamedOnes) {
    // dP=2 gives the setpoints two decimals, so U1 1234 shows as 12.34 and U2 -1500 as -15.00;
    // FdP=3 gives F three decimals, so 123456 shows as 123.456.
    ASSERT_NO_FATAL_FAILURE(StartSim({"--set", "dP=2", "--set", "U1=1234", "--set", "U2=-1500",
                                      "--set", "FdP=3", "--set", "F=123456"}));
    tagRESULT r = Ctl({"read"});
    ASSERT_EQ(r.nStatus, 0) << r.err;
    const std::vector<std::string> lines = SplitLines(r.out);
    // A plain read prints exactly the 24 table rows.
    ASSERT_EQ(lines.size(), kSettingNames.size()) << r.out;
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(Field(lines[i], 0), kSettingNames[i]) << "table order, no PASS";
    // bPS 4 is the 19200 bit/s the simulator was started at; the text adds the code in brackets.
    EXPECT_EQ(lines[0], "bPS\t4\t19200 ( 4 )");
    EXPECT_EQ(lines[5], "Addr\t7\t7");
    EXPECT_EQ(lines[12], "U1\t1234\t12.34");
    EXPECT_EQ(lines[13], "U2\t-1500\t-15.00") << "signed by its kind";
    // FdP has a value but an empty text column, so the line ends in a tab.
    EXPECT_EQ(lines[16], "FdP\t3\t");
    EXPECT_EQ(lines[17], "F\t123456\t123.456");
    EXPECT_EQ(lines[23], "SiG\t0\tn-P-n ( 0 )");
    // Standard error is a pipe here, so no progress output is expected.
    EXPECT_EQ(r.err, "") << "no progress bar off a terminal";

    // The names come back in a fixed order, not the one given: table rows first in table order,
    // the repeated U1 once, then StSt and dev.
    r = Ctl({"read", "dev", "U1", "bPS", "U1", "StSt"});
    EXPECT_EQ(r.nStatus, 0) << r.err;
    EXPECT_EQ(r.out, "bPS\t4\t19200 ( 4 )\nU1\t1234\t12.34\nStSt\t0\tСтарт\ndev\tRN52\tRN52\n");

    // Only the two named settings, with signed and decimal values kept as JSON numbers and their
    // display texts as strings.
    r = Ctl({"--json", "read", "U2", "F"});
    EXPECT_EQ(r.nStatus, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\"U2\": {\"value\": -1500, \"text\": \"-15.00\"}, \"F\": {\"value\": 123456, "
              "\"text\": \"123.456\"}}\n");
}

TEST_P(CliOnCounter, OpsPrintsTheIndicatorTexts) {
    // StSt=1 is stop and mode 3 is set; dP=2 applies to CEU but not to Ctr, so the same 125 prints
    // twice in two forms.
    ASSERT_NO_FATAL_FAILURE(StartSim({"--set", "StSt=1", "--set", "dP=2", "--set", "Ctr=125",
                                      "--set", "CEU=125", "--cur", "3"}));
    tagRESULT r = Ctl({"ops"});
    ASSERT_EQ(r.nStatus, 0) << r.err;
    const std::vector<std::string> lines = SplitLines(r.out);
    // Four values and four on/off indicators.
    ASSERT_EQ(lines.size(), 8u) << r.out;
    // Ctr prints its raw 125 while CEU below shows 1.25, the decimal point applying only to CEU.
    EXPECT_EQ(lines[0], "Ctr\t125");
    EXPECT_EQ(lines[1], "CEU\t1.25");
    EXPECT_EQ(lines[2], "StSt\tСтоп");
    EXPECT_EQ(lines[3], "Cur\tСчет") << "mode 3 shows as counting";
    const char* names[] = {"rSti", "Loci", "OSt1", "OSt2"};
    // The four indicator states are not set by the test, so only their names and that each reads
    // on or off are checked.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Field(lines[4 + i], 0), names[i]);
        const std::string text = Field(lines[4 + i], 1);
        EXPECT_TRUE(text == "Вкл" || text == "Выкл") << lines[4 + i];
    }
    r = Ctl({"--json", "ops"});
    EXPECT_EQ(r.nStatus, 0) << r.err;
    // rfind at position 0 tests for a prefix: only the first three JSON entries are fixed.
    EXPECT_EQ(
        r.out.rfind("{\"Ctr\": {\"value\": 125, \"text\": \"125\"}, \"CEU\": {\"value\": 125, "
                    "\"text\": \"1.25\"}, \"StSt\": {\"value\": 1, \"text\": \"Стоп\"}, ",
                    0),
        0u)
        << r.out;
}

TEST_P(CliOnCounter, WriteChecksEachValueInTheOrderGivenThenWrites) {
    ASSERT_NO_FATAL_FAILURE(StartSim());
    // inP=2 goes before U2=-5, so by the time U2 is checked the mode allows a negative setpoint;
    // U1 5000 shows unchanged since dP is 0 here.
    tagRESULT r = Ctl({"write", "inP=2", "U2=-5", "U1=5000"});
    EXPECT_EQ(r.nStatus, 0) << r.err;
    EXPECT_EQ(ReadNamed({"inP", "U1", "U2"}),
              "inP\t2\tКомандный счет ( 2 )\nU1\t5000\t5000\nU2\t-5\t-5\n");

    // U2 = -7 passes (counting mode 2), then direct counting is refused with a
    // negative setpoint: nothing at all is written.
    r = Ctl({"write", "U2=-7", "inP=0"});
    // Exit status 1 is the refused write; the messages name the refused argument and say that
    // nothing was written.
    EXPECT_EQ(r.nStatus, 1);
    EXPECT_NE(r.err.find("inP=0 - значение не принято, ничего не записано"), std::string::npos)
        << r.err;
    EXPECT_NE(
        r.err.find("Уставки при прямом счете должны быть больше либо равны 0!\nИзмените уставки "
                   "перед выбором режима прямого счета."),
        std::string::npos)
        << r.err;
    // U2 is still -5, not -7: the value that passed its own check was dropped with the rest.
    EXPECT_EQ(ReadNamed({"inP", "U2"}), "inP\t2\tКомандный счет ( 2 )\nU2\t-5\t-5\n");

    // Values out of range, with the settings pages' texts.
    const std::pair<const char*, const char*> refused[] = {
        {"bPS=9", "Значение bPS должно быть от 0 до 8!"},
        {"t1=5", "Время выхода 1\nдолжно быть в пределах от 10 до 999990 мс!\nПовторите ввод."},
        {"Addr=255", "Базовый адрес прибора\nдолжен быть в пределах от 1 до 254!\nПовторите ввод."},
        {"FrEq=0",
         "Значение макс. частоты входного сигнала\nдолжно быть в пределах от 1 до 50000!"},
        {"U1=1000000", "Значение уставки 1 должно быть от"},
    };
    // brHt=1 is valid and comes first, so the check for nothing written also covers values checked
    // before the refused one.
    for (const auto& [arg, text] : refused) {
        r = Ctl({"write", "brHt=1", arg});
        EXPECT_EQ(r.nStatus, 1) << arg;
        EXPECT_NE(r.err.find(text), std::string::npos) << arg << ": " << r.err;
        // A refusal prints nothing on standard output.
        EXPECT_EQ(r.out, "");
    }
    // All values are those of before the loop, brHt at its 3 and t1 at its 1000, so no row of any
    // refused command went out.
    EXPECT_EQ(
        ReadNamed({"bPS", "Addr", "U1", "t1", "FrEq", "brHt"}),
        "bPS\t4\t19200 ( 4 )\nAddr\t7\t7\nU1\t5000\t5000\nt1\t1000\t1000\nFrEq\t50000\t50000\n"
        "brHt\t3\t3\n")
        << "nothing written, brHt=1 before the refused value included";
}

TEST_P(CliOnCounter, WritingTheAddressMovesThePort) {
    ASSERT_NO_FATAL_FAILURE(StartSim());
    // Addr is written together with U1; the following read at address 9 shows U1 went out after
    // the address moved.
    tagRESULT r = Ctl({"write", "Addr=9", "U1=33"});
    EXPECT_EQ(r.nStatus, 0) << r.err;
    // Standard error reports the new address and its length.
    EXPECT_NE(r.err.find("адрес 9 (8 бит)"), std::string::npos) << r.err;
    // The command moved its own connection to address 9, so the new address is the one that must
    // answer now.
    r = CtlAt("9", {"read", "Addr", "U1"});
    EXPECT_EQ(r.nStatus, 0) << r.err;
    EXPECT_EQ(r.out, "Addr\t9\t9\nU1\t33\t33\n") << "U1 went to the new address";
    // The old address no longer answers: exit 1 and the silence reported.
    r = CtlAt("7", {"read", "U1"});
    EXPECT_EQ(r.nStatus, 1);
    EXPECT_NE(r.err.find("не отвечает"), std::string::npos) << r.err;
}

TEST_P(CliOnCounter, SetupFromThePanelRefusesEveryWrite) {
    // Mode 1 is setup from the panel; U1, StSt and Ctr are set so a write, a reset or a factory
    // restore would each leave a visible change.
    ASSERT_NO_FATAL_FAILURE(
        StartSim({"--cur", "1", "--set", "U1=42", "--set", "StSt=1", "--set", "Ctr=9"}));
    const std::string kSetupMode = "Устройство находится в режиме настройки!\nВ данный момент "
                                   "настройки не могут быть записаны!";
    // Write, reset and factory restore all exit 1 with the same setup-mode text.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"write", "U1=5"}, {"reset"}, {"factory"}}) {
        const tagRESULT r = Ctl(args);
        EXPECT_EQ(r.nStatus, 1) << args[0];
        EXPECT_NE(r.err.find(kSetupMode), std::string::npos) << args[0] << ": " << r.err;
    }
    // A password change is refused too, with its own text.
    const tagRESULT r = Ctl({"password", "--new", "1"});
    EXPECT_EQ(r.nStatus, 1);
    EXPECT_NE(r.err.find("Устройство находится в режиме настройки с панели!"), std::string::npos)
        << r.err;
    // U1 still 42, t1 still at its 1000 and Ctr still 9: no write, reset or factory restore took
    // place.
    EXPECT_EQ(ReadNamed({"U1", "t1", "Ctr"}), "U1\t42\t42\nt1\t1000\t1000\nCtr\t9\t9\n");
}

TEST_P(CliOnCounter, PasswordIsAskedForAndChecked) {
    // Mode 3 needs a password; the simulator's is 1234.
    ASSERT_NO_FATAL_FAILURE(StartSim({"--cur", "3", "--password", "1234"}));
    // With no --password and no terminal to type on, the write stops before sending anything.
    tagRESULT r = Ctl({"write", "U1=5"});
    EXPECT_EQ(r.nStatus, 1);
    EXPECT_NE(r.err.find("терминала для ввода нет: укажите --password N"), std::string::npos)
        << r.err;

    // A wrong password exits 1 with a text that names the option it came from.
    r = Ctl({"--password", "9999", "write", "U1=5"});
    EXPECT_EQ(r.nStatus, 1);
    EXPECT_NE(r.err.find("пароль, заданный параметром --password, не принят счетчиком"),
              std::string::npos)
        << r.err;
    // U1 is still 999999, so the wrong password let nothing through.
    EXPECT_EQ(ReadNamed({"U1"}), "U1\t999999\t999999\n");

    // The right password opens writing, and the counter is moved to the mode without a password.
    r = Ctl({"--password", "1234", "write", "U1=5"});
    EXPECT_EQ(r.nStatus, 0) << r.err;
    EXPECT_NE(r.err.find("Доступ к записи параметров открыт! Будет установлен режим доступа без "
                         "пароля!"),
              std::string::npos)
        << r.err;
    // The write went through and the counter is now in mode 0.
    EXPECT_EQ(ReadNamed({"U1", "Cur"}), "U1\t5\t5\nCur\t0\tРежим счета (пароль не требуется)\n");

    // A new password locks the counter again.
    r = Ctl({"password", "--new", "4321"});
    EXPECT_EQ(r.nStatus, 0) << r.err;
    EXPECT_NE(r.err.find("Новый пароль был записан и вступил в действие."), std::string::npos)
        << r.err;
    EXPECT_EQ(ReadNamed({"Cur"}), "Cur\t3\tРежим счета (пароль требуется)\n");
    // The old password now fails.
    EXPECT_EQ(Ctl({"--password", "1234", "write", "U1=6"}).nStatus, 1);
    r = Ctl({"--password", "4321", "write", "U1=6"});
    EXPECT_EQ(r.nStatus, 0) << r.err;
    EXPECT_EQ(ReadNamed({"U1"}), "U1\t6\t6\n");

    // Without --new and without a terminal the change fails clearly.
    r = Ctl({"password"});
    EXPECT_EQ(r.nStatus, 1);
    EXPECT_NE(r.err.find("укажите --new N"), std::string::npos) << r.err;
}

TEST_P(CliOnCounter, PollPrintsOneLinePerCycleAndWritesTheLog) {
    ASSERT_NO_FATAL_FAILURE(StartSim());
    const CTempDir dir;
    const std::string log = dir / "poll.log";
    // Three cycles 100 ms apart; --log adds the file beside the printed lines.
    tagRESULT r = Ctl({"poll", "--period", "100", "--count", "3", "--log", log});
    ASSERT_EQ(r.nStatus, 0) << r.err;
    const std::vector<std::string> lines = SplitLines(r.out);
    // One printed line per cycle, no more.
    ASSERT_EQ(lines.size(), 3u) << r.out;
    // Each line has a date and time, the counter, the pulses, then the reset and lock inputs
    // (off), both outputs (either state), the counting mode and start.
    const std::regex layout(
        "\\d\\d\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d; Счетчик = \\d+; Импульсы = \\d+; "
        "<Сброс> = Выкл; <Блокировка> = Выкл; ВУ1 = (Вкл|Выкл); ВУ2 = (Вкл|Выкл); Режим = Счет; "
        "Старт/стоп = Старт ");
    std::string expected;
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_match(line, layout)) << line;
        // The log must hold the same text as the terminal, converted to cp1251 and ended with CR
        // LF, so it is built from what was printed.
        expected += Utf8ToCp1251(line) + "\r\n";
    }
    EXPECT_EQ(ReadFile(log), expected) << "the log holds the same lines, cp1251 with CR LF";

    // In JSON each cycle is one object starting with a time whose year begins with 20.
    r = Ctl({"--json", "poll", "--period", "50", "--count", "2"});
    ASSERT_EQ(r.nStatus, 0) << r.err;
    const std::vector<std::string> json = SplitLines(r.out);
    ASSERT_EQ(json.size(), 2u) << r.out;
    for (const std::string& line : json) {
        // Only a prefix is checked, because the time changes between runs.
        EXPECT_EQ(line.rfind("{\"time\": \"20", 0), 0u) << line;
        EXPECT_NE(line.find("\"Cur\": {\"value\": 0, \"text\": \"Счет\"}"), std::string::npos)
            << line;
    }

    // A log that cannot be opened is exit status 3, with the file-open error on standard error.
    r = Ctl({"poll", "--count", "1", "--log", dir / "no/such/folder.log"});
    EXPECT_EQ(r.nStatus, 3);
    EXPECT_NE(r.err.find("не удалось открыть файл регистрации"), std::string::npos) << r.err;
}

TEST_P(CliOnCounter, PollWritesTheCsvBesideTheLog) {
    ASSERT_NO_FATAL_FAILURE(StartSim());
    const CTempDir dir;
    const std::string log = dir / "poll.log";
    const std::string csv = dir / "poll.csv";
    // Both files at once, so the CSV rows can be matched against the printed lines of the same
    // cycles.
    tagRESULT r = Ctl({"poll", "--period", "100", "--count", "4", "--log", log, "--csv", csv});
    ASSERT_EQ(r.nStatus, 0) << r.err;
    const std::vector<std::string> printed = SplitLines(r.out);
    ASSERT_EQ(printed.size(), 4u) << r.out;
    std::string expectedLog;
    for (const std::string& line : printed)
        expectedLog += Utf8ToCp1251(line) + "\r\n";
    // Adding --csv leaves the log as it would be alone.
    EXPECT_EQ(ReadFile(log), expectedLog) << "the log is as without --csv";

    const std::vector<std::string> rows = SplitLines(ReadFile(csv));
    // A header and one row per cycle.
    ASSERT_EQ(rows.size(), 5u) << ReadFile(csv);
    EXPECT_EQ(rows[0], "time,CEU,Ctr,rate,OSt1,OSt2,start");
    // Groups: 1 the time with milliseconds and zone offset, 2 CEU with 3 its optional decimals, 4
    // Ctr, 5 the optional rate, 6 and 7 the two outputs; start is always 1 here.
    const std::regex row("(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d),"
                         "(-?\\d+(\\.\\d+)?),(-?\\d+),(\\d+\\.\\d{3})?,([01]),([01]),1");
    // Takes the counter and the pulses from a printed line to compare with the same cycle's CSV
    // row.
    const std::regex shown("; Счетчик = ([^;]+); Импульсы = ([^;]+);");
    for (size_t i = 1; i < rows.size(); ++i) {
        std::smatch m, t;
        ASSERT_TRUE(std::regex_match(rows[i], m, row)) << rows[i];
        ASSERT_TRUE(std::regex_search(printed[i - 1], t, shown)) << printed[i - 1];
        // CSV column 2 is what the line shows as the counter, decimals included.
        EXPECT_EQ(m[2].str(), t[1].str()) << "the counter as the panel shows it";
        // CSV column 4 is what the line shows as the pulses.
        EXPECT_EQ(m[4].str(), t[2].str()) << "the pulses of the same cycle";
        // The rate needs two cycles, so the first row leaves it empty and every later one has it.
        EXPECT_EQ(m[5].matched, i > 1) << "a rate from the second cycle on: " << rows[i];
    }

    // A CSV in a missing folder exits 3 and names the path.
    r = Ctl({"poll", "--count", "1", "--csv", dir / "no/such/folder.csv"});
    EXPECT_EQ(r.nStatus, 3);
    EXPECT_NE(r.err.find(dir / "no/such/folder.csv"), std::string::npos) << r.err;
}

// --csv-format excel: poll's file and scan's list for a Russian spreadsheet;
// a list that cannot be written stops scan before it probes an address.
TEST(CliCsv, PollAndScanWriteForExcel) {
    // Address 2 and no pulses, so the values stay fixed: dP=1 makes CEU -125 read as -12.5, and
    // Ctr stays 125.
    CSimProcess sim({"--addr", "2", "--pulse-rate", "0", "--set", "dP=1", "--set", "CEU=-125",
                     "--set", "Ctr=125"});
    ASSERT_FALSE(sim.Port().empty()) << sim.Err();
    const CTempDir dir;
    // The UTF-8 byte order mark, which must open every file written in the semicolon format.
    const std::string kBom = "\xEF\xBB\xBF";
    tagRESULT r = RunCtl({"-p", sim.Port(), "-a", "2", "poll", "--period", "100", "--count", "2",
                          "--csv", dir / "poll.csv", "--csv-format", "excel"});
    ASSERT_EQ(r.nStatus, 0) << r.err;
    const std::string strPoll = ReadFile(dir / "poll.csv");
    // The header is separated by semicolons and ends in a bare LF.
    ASSERT_EQ(strPoll.rfind(kBom + "time;CEU;Ctr;rate;OSt1;OSt2;start\n", 0), 0u) << strPoll;
    const std::vector<std::string> rows = SplitLines(strPoll.substr(kBom.size()));
    ASSERT_EQ(rows.size(), 3u) << strPoll;
    // Decimal commas: -12,5 for CEU and, from the second row, a rate of 0,000 since no pulses come
    // in.
    const std::regex row("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d;"
                         "-12,5;125;(0,000)?;[01];[01];[01]");
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_TRUE(std::regex_match(rows[i], row)) << rows[i];

    // Scans 1-3 on the default line; only address 2 answers.
    r = RunCtl({"-p", sim.Port(), "scan", "--addr", "1-3", "--csv", dir / "scan.csv",
                "--csv-format", "excel"});
    ASSERT_EQ(r.nStatus, 0) << r.err;
    // The terminal output is the same tab-separated row as without --csv.
    EXPECT_EQ(r.out, "2\tRN52\t1.00\t0\t-125\t9600 8N1\t\n") << "the terminal as without --csv";
    // The list file has the mark, Russian column names, and the mode as text rather than its
    // number.
    EXPECT_EQ(ReadFile(dir / "scan.csv"),
              kBom + "Адрес;Имя;Версия;Режим;Счетчик;Настройки линии;Конфликт\n"
                     "2;RN52;1.00;Режим счета (пароль не требуется);-125;9600 8N1;\n");

    // The list cannot be written, so scan exits 3 with nothing on standard output and the Russian
    // open error naming the path.
    r = RunCtl({"-p", sim.Port(), "scan", "--csv", dir / "no/such/folder.csv"});
    EXPECT_EQ(r.nStatus, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Не удалось открыть файл «" + dir / "no/such/folder.csv" + "»"),
              std::string::npos)
        << r.err;
}

// poll --csv and scan --csv replace only a file of their own (an earlier
// run's, in either format) or an empty one: a configuration or someone else's
// table given by a slip of the hand stays as it was.
TEST(CliCsv, PollAndScanNeverReplaceAFileOfAnotherKind) {
    // A counter at address 2 with no pulses for the poll and scan runs to use.
    CSimProcess sim({"--addr", "2", "--pulse-rate", "0"});
    ASSERT_FALSE(sim.Port().empty()) << sim.Err();
    const CTempDir dir;
    const std::string strPlant = dir / "plant.rnf";
    // backup makes a real configuration file to serve as the file that must not be replaced.
    ASSERT_EQ(RunCtl({"-p", sim.Port(), "-a", "2", "backup", strPlant}).nStatus, 0);
    const std::string strConfig = ReadFile(strPlant);
    const std::string strTable = dir / "table.csv";
    // A CSV of another program's own, with other columns.
    WriteFile(strTable, "a,b\n1,2\n");
    const std::vector<std::string> poll = {"-p", sim.Port(), "-a", "2", "poll", "--count", "1"};
    const std::vector<std::string> scan = {"-p", sim.Port(), "scan", "--addr", "1-3"};
    // Both commands get the same checks: refused for the foreign files, accepted for their own.
    for (const auto& command : {poll, scan}) {
        for (const std::string& strPath : {strPlant, strTable}) {
            std::vector<std::string> args = command;
            args.insert(args.end(), {"--csv", strPath, "--csv-format", "excel"});
            const tagRESULT r = RunCtl(args);
            // Each foreign file is refused with exit 3 and a text saying it is not replaced.
            EXPECT_EQ(r.nStatus, 3) << strPath;
            EXPECT_NE(r.err.find("не заменяется"), std::string::npos) << r.err;
        }
        // Both foreign files are byte for byte as before.
        EXPECT_EQ(ReadFile(strPlant), strConfig);
        EXPECT_EQ(ReadFile(strTable), "a,b\n1,2\n");
        // Its own file of an earlier run, begun in the other format, and an empty one.
        const std::string strOwn = dir / "own.csv";
        // Removed first so the first run below creates the file instead of finding one.
        std::remove(strOwn.c_str());
        // The second run meets the file made by the first in the other format and must still take
        // it as its own.
        for (const char* szFormat : {"excel", "plain"}) {
            std::vector<std::string> args = command;
            args.insert(args.end(), {"--csv", strOwn, "--csv-format", szFormat});
            const tagRESULT r = RunCtl(args);
            EXPECT_EQ(r.nStatus, 0) << r.err;
        }
        // No byte order mark after the plain run, so the file was replaced and not appended to.
        EXPECT_EQ(ReadFile(strOwn).rfind("\xEF\xBB\xBF", 0), std::string::npos) << "replaced";
        // An empty file counts as free to use, here with the default format.
        WriteFile(strOwn, "");
        std::vector<std::string> args = command;
        args.insert(args.end(), {"--csv", strOwn});
        EXPECT_EQ(RunCtl(args).nStatus, 0);
    }
}

TEST_P(CliOnCounter, ResetClearsTheCounter) {
    // StSt=1 stops counting so the values are not changed by incoming pulses before the read.
    ASSERT_NO_FATAL_FAILURE(StartSim({"--set", "StSt=1", "--set", "Ctr=500", "--set", "CEU=500"}));
    const tagRESULT r = Ctl({"reset"});
    EXPECT_EQ(r.nStatus, 0) << r.err;
    // The whole standard error is the one reset message.
    EXPECT_EQ(r.err, "Выдана команда СБРОС\n");
    // Both Ctr and CEU are cleared by the one command.
    EXPECT_EQ(ReadNamed({"Ctr", "CEU"}), "Ctr\t0\t0\nCEU\t0\t0\n");
}

TEST_P(CliOnCounter, FactoryRestoresTheDefaultsAndFollowsTheLink) {
    // U1, t1 and brHt are moved off their defaults so the factory restore is seen on each.
    ASSERT_NO_FATAL_FAILURE(StartSim({"--set", "U1=5", "--set", "t1=20", "--set", "brHt=1"}));
    tagRESULT r = Ctl({"factory"});
    EXPECT_EQ(r.nStatus, 0) << r.err;
    // The command reports the address and line it moved to, 16 at 9600 8N1.
    EXPECT_NE(r.err.find("адрес 16 (8 бит), 9600 8N1"), std::string::npos) << r.err;
    // Now at the defaults: address 16, 9600 bit/s.
    r = RunCtl({"-p", Port(), "-P", GetParam(), "read", "bPS", "Addr", "U1", "t1", "brHt"});
    EXPECT_EQ(r.nStatus, 0) << r.err;
    // Every changed value is back at its default and the line is at 9600.
    EXPECT_EQ(r.out, "bPS\t2\t9600 ( 2 )\nAddr\t16\t16\nU1\t999999\t999999\nt1\t1000\t1000\n"
                     "brHt\t3\t3\n");
}

// A row refused in the first pass ("inP" 0 while the old negative setpoint is
// still there) is retried after the password row, which would lock the counter
// if it went out first.
TEST_P(CliOnCounter, FactoryAfterARefusedFirstPass) {
    // inP=2 with U1=-5 is a state where switching to direct counting is refused until the setpoint
    // changes.
    ASSERT_NO_FATAL_FAILURE(StartSim({"--set", "inP=2", "--set", "U1=-5"}));
    const tagRESULT r = Ctl({"factory"});
    EXPECT_EQ(r.nStatus, 0) << r.err;
    // Read at the defaults, since the factory restore moved the counter there.
    const tagRESULT back = RunCtl({"-p", Port(), "-P", GetParam(), "read", "inP", "U1"});
    // inP reached 0 and U1 its default, so the refused row was written on the retry.
    EXPECT_EQ(back.out, "inP\t0\tПрямой счет ( 0 )\nU1\t999999\t999999\n") << back.err;
}

TEST_P(CliOnCounter, SearchFindsTheCounter) {
    // Address 3 rather than 7, so search must find the address itself.
    ASSERT_NO_FATAL_FAILURE(StartSim({}, "3"));
    // No -a is given; the protocol and speed are the test's.
    tagRESULT r = RunCtl({"-p", Port(), "-P", GetParam(), "-b", "19200", "search"});
    EXPECT_EQ(r.nStatus, 0) << r.err;
    // Three tab-separated lines: the protocol, the address found and the address length.
    EXPECT_EQ(r.out, "protocol\t" + GetParam() + "\naddr\t3\naddr-len\t8\n");
    EXPECT_NE(r.err.find("Устройство обнаружено."), std::string::npos) << r.err;
    r = RunCtl({"-p", Port(), "-P", GetParam(), "-b", "19200", "--json", "search"});
    EXPECT_EQ(r.nStatus, 0) << r.err;
    // The same three values as one JSON object, the numbers unquoted.
    EXPECT_EQ(r.out, "{\"protocol\": \"" + GetParam() + "\", \"addr\": 3, \"addr-len\": 8}\n");
}

// Each protocol on its own finds the counter; what it prints are options
// that talk to it. A pty refuses parity, so those settings are passed over.
TEST_P(CliOnCounter, DetectPrintsOptionsThatTalkToTheCounter) {
    // Address 9 and version text 2.10, to be found among speeds 9600 and 19200 and addresses 5-12.
    ASSERT_NO_FATAL_FAILURE(StartSim({"--version-text", "2.10"}, "9"));
    tagRESULT r = RunCtl({"-p", Port(), "detect", "--protocols", GetParam(), "--bauds",
                          "9600,19200", "--addr", "5-12"});
    ASSERT_EQ(r.nStatus, 0) << r.err;
    // A single line of options that can be pasted onto the command line as they are.
    EXPECT_EQ(r.out, "--protocol " + GetParam() +
                         " --baud 19200 --data-bits 8 --parity none --stop-bits 1 --addr 9 "
                         "--addr-len 8\n");
    EXPECT_NE(r.err.find("RN52, версия ПО 2.10"), std::string::npos) << r.err;
    // The printed options are split at spaces and the newline and used as they are, to show they
    // reach the counter.
    std::vector<std::string> args = {"-p", Port()};
    // Running i up to the size itself flushes the last token; j marks where the current token
    // begins.
    for (size_t i = 0, j = 0; i <= r.out.size(); ++i)
        if (i == r.out.size() || r.out[i] == ' ' || r.out[i] == '\n') {
            // Skips the empty piece that a newline right after a space, or the final newline,
            // would give.
            if (i > j)
                args.push_back(r.out.substr(j, i - j));
            j = i + 1;
        }
    args.push_back("info");
    // info succeeds with just the printed options, so they really talk to the counter.
    EXPECT_EQ(RunCtl(args).nStatus, 0);

    // In JSON the result also carries the device name and version.
    r = RunCtl({"-p", Port(), "--json", "detect", "--protocols", GetParam(), "--bauds", "19200",
                "--addr", "9"});
    ASSERT_EQ(r.nStatus, 0) << r.err;
    EXPECT_EQ(r.out, "{\"protocol\": \"" + GetParam() +
                         "\", \"baud\": 19200, \"data-bits\": 8, \"parity\": \"none\", "
                         "\"stop-bits\": 1, \"addr\": 9, \"addr-len\": 8, \"dev\": \"RN52\", "
                         "\"ver\": \"2.10\"}\n");
    // Neither 9600 nor 38400 is the counter's speed, so nothing is found.
    r = RunCtl({"-p", Port(), "detect", "--protocols", GetParam(), "--bauds", "9600,38400",
                "--addr", "5-12"});
    // Exit 4 when nothing is found, with standard output left empty.
    EXPECT_EQ(r.nStatus, 4) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("не найден"), std::string::npos) << r.err;
}

// A counter at two stop bits answers the probes of one in Modbus (11-bit
// characters either way): what is printed is what it is set to.
TEST(CliDetect, PrintsTheCountersOwnStopBits) {
    // Two stop bits at address 9, at the simulator's default speed.
    CSimProcess sim({"--stop-bits", "2", "--addr", "9"});
    ASSERT_FALSE(sim.Port().empty()) << sim.Err();
    // rtu and ascii only, the Modbus protocols named in the comment above.
    for (const std::string protocol : {"rtu", "ascii"}) {
        const tagRESULT r = RunCtl({"-p", sim.Port(), "detect", "--protocols", protocol, "--bauds",
                                    "9600", "--addr", "5-12"});
        ASSERT_EQ(r.nStatus, 0) << r.err;
        // The reported stop bits are 2, the counter's own, not those of the probes.
        EXPECT_EQ(r.out, "--protocol " + protocol +
                             " --baud 9600 --data-bits 8 --parity none --stop-bits 2 --addr 9 "
                             "--addr-len 8\n");
    }
}

TEST_P(CliOnCounter, BackupRestoreAndDiffRoundTrip) {
    // dP=2 gives U1 1234 as 12.34; t2=500 moves another row off its default.
    ASSERT_NO_FATAL_FAILURE(StartSim({"--set", "dP=2", "--set", "U1=1234", "--set", "t2=500"}));
    const CTempDir dir;
    const std::string file = dir / "cfg.rnf";
    tagRESULT r = Ctl({"backup", file});
    ASSERT_EQ(r.nStatus, 0) << r.err;

    // The document's own loader reads what rn52ctl saved.
    const std::string bytes = ReadFile(file);
    // A configuration file is 102 bytes.
    EXPECT_EQ(bytes.size(), 102u);
    CCfgDoc doc;
    // The file is checked by the document loader itself, not by the tool that wrote it.
    ASSERT_TRUE(doc.OnOpenDocument(file));
    EXPECT_EQ(doc.nModel, 0);
    EXPECT_EQ(doc.paramsRN52.v.bPS, 4);
    EXPECT_EQ(doc.paramsRN52.v.Addr, 7);
    EXPECT_EQ(doc.paramsRN52.v.U1, 1234);
    EXPECT_EQ(doc.paramsRN52.v.t2, 500);
    // Storing the loaded document gives the same bytes again, so the saved file has no field the
    // document drops.
    EXPECT_EQ(doc.StoreToBytes(), std::vector<uint8_t>(bytes.begin(), bytes.end()));

    // show of the file prints what read prints of the counter.
    const tagRESULT shown = RunCtl({"show", file});
    EXPECT_EQ(shown.nStatus, 0) << shown.err;
    // The rows and texts of show on the file are those of read on the counter.
    EXPECT_EQ(shown.out, Ctl({"read"}).out);

    // An unchanged counter gives an empty diff and exit 0.
    r = Ctl({"diff", file});
    EXPECT_EQ(r.nStatus, 0) << r.err;
    EXPECT_EQ(r.out, "");

    // Three rows are changed so diff has something to report.
    ASSERT_EQ(Ctl({"write", "U1=77", "t2=600", "FdP=2"}).nStatus, 0);
    r = Ctl({"diff", file});
    // Exit 5 marks differences, each line giving the name, the file's text, then the device's.
    EXPECT_EQ(r.nStatus, 5) << r.err;
    // U1 uses dP=2 on both sides, so 1234 and 77 appear as 12.34 and 0.77.
    EXPECT_EQ(r.out, "U1\t12.34\t0.77\nt2\t500\t600\nFdP\t0\t2\n");
    r = Ctl({"--json", "diff", file});
    EXPECT_EQ(r.nStatus, 5) << r.err;
    // In JSON each difference holds a file and a device entry, each with a value and a text.
    EXPECT_EQ(r.out.rfind("{\"U1\": {\"file\": {\"value\": 1234, \"text\": \"12.34\"}, \"device\": "
                          "{\"value\": 77, \"text\": \"0.77\"}}, ",
                          0),
              0u)
        << r.out;

    // restore writes the file back to the counter.
    r = Ctl({"restore", file});
    EXPECT_EQ(r.nStatus, 0) << r.err;
    // After the restore the file and the counter agree again.
    r = Ctl({"diff", file});
    EXPECT_EQ(r.nStatus, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The rows changed earlier hold the file's values once more.
    EXPECT_EQ(ReadNamed({"U1", "t2", "FdP"}), "U1\t1234\t12.34\nt2\t500\t500\nFdP\t0\t\n");
}

// ---- Files without a counter ---------------------------------------------------------------

TEST(CliFiles, ShowPrintsAFileSavedByTheDocument) {
    // A file written by the document itself, not by the tool, to be shown by show.
    const CTempDir dir;
    const std::string file = dir / "gui.rnf";
    CCfgDoc doc;
    // bPS 8, dP 2 and the others are set so their texts can be checked; the other rows keep the
    // document's defaults.
    doc.paramsRN52.v.bPS = 8;
    doc.paramsRN52.v.dP = 2;
    doc.paramsRN52.v.U1 = -1500;
    doc.paramsRN52.v.FdP = 2;
    doc.paramsRN52.v.F = 250;
    doc.paramsRN52.v.Cntt = 77;
    doc.paramsRN52.v.SiG = 1;
    // DoSave writes the file that show is then given.
    ASSERT_TRUE(doc.DoSave(file));

    tagRESULT r = RunCtl({"show", file});
    ASSERT_EQ(r.nStatus, 0) << r.err;
    const std::vector<std::string> lines = SplitLines(r.out);
    // One line per table row.
    ASSERT_EQ(lines.size(), 24u) << r.out;
    // Row 0 shows the code 8 as 115200, row 12 the setpoint with dP 2, row 17 F with FdP 2; Len
    // and Addr were not set and show the document's defaults.
    const std::pair<size_t, const char*> expected[] = {
        {0, "bPS\t8\t115200 ( 8 )"}, {1, "Len\t1\t8 бит ( 1 )"}, {5, "Addr\t16\t16"},
        {7, "dP\t2\t0000.00 ( 2 )"}, {12, "U1\t-1500\t-15.00"},  {16, "FdP\t2\t"},
        {17, "F\t250\t2.50"},        {19, "Cnt.t\t77\t77"},      {23, "SiG\t1\tP-n-P ( 1 )"},
    };
    for (const auto& [n, line] : expected)
        EXPECT_EQ(lines[n], line);

    r = RunCtl({"--json", "show", file});
    ASSERT_EQ(r.nStatus, 0) << r.err;
    // The JSON object opens with the first table row.
    EXPECT_EQ(r.out.rfind("{\"bPS\": {\"value\": 8, \"text\": \"115200 ( 8 )\"}, ", 0), 0u)
        << r.out;
    EXPECT_NE(r.out.find("\"U1\": {\"value\": -1500, \"text\": \"-15.00\"}"), std::string::npos);

    // A configuration of the sibling model shows its own values, and is never written to a РН52.
    CCfgDoc sibling;
    // nModel 1 is the sibling model.
    sibling.nModel = 1;
    sibling.paramsRN52.v.U1 = 42; // the set a document saves, whatever its model
    const std::string file62 = dir / "rn62.rnf";
    ASSERT_TRUE(sibling.DoSave(file62));
    // Two arguments to show is a usage error, exit 2.
    r = RunCtl({"show", "U1", file62});
    EXPECT_EQ(r.nStatus, 2) << "show takes one file";
    r = RunCtl({"show", file62});
    ASSERT_EQ(r.nStatus, 0) << r.err;
    // Row 12 holds the 42 the sibling document saved, shown without decimals.
    EXPECT_EQ(SplitLines(r.out)[12], "U1\t42\t42");
    // Restoring the sibling's file exits 3 and names that model; exit 3 rather than a port error
    // shows the file is refused before the missing port matters.
    r = RunCtl({"-p", "/nonexistent/tty", "restore", file62});
    EXPECT_EQ(r.nStatus, 3);
    EXPECT_NE(r.err.find("РН62"), std::string::npos) << r.err;
}

TEST(CliFiles, FilesThatAreNoConfigurationAreRefused) {
    const CTempDir dir;
    // A file of zero bytes.
    WriteFile(dir / "empty.rnf", "");
    // The right size of 102 bytes but none of the right content, so size alone cannot pass it.
    WriteFile(dir / "junk.rnf", std::string(102, 'x'));
    std::string shortFile;
    {
        CCfgDoc doc;
        // Starts from a real file's bytes and keeps the first 50, a genuine beginning that stops
        // too early.
        const std::vector<uint8_t> bytes = doc.StoreToBytes();
        shortFile.assign(bytes.begin(), bytes.begin() + 50);
    }
    WriteFile(dir / "short.rnf", shortFile);
    const std::pair<std::string, const char*> cases[] = {
        {dir / "missing.rnf", "не найден"},
        {dir / "empty.rnf", "Этот файл не содержит конфигурацию счетчика импульсов!"},
        {dir / "junk.rnf", "Этот файл не содержит конфигурацию счетчика импульсов!"},
        {dir / "short.rnf", "Этот файл не содержит конфигурацию счетчика импульсов!"},
        {dir / "", "Не удалось открыть файл"}, // a folder
    };
    for (const auto& [file, text] : cases) {
        // Each bad file fails the same way in show, restore and diff.
        for (const char* command : {"show", "restore", "diff"}) {
            // The port does not exist, so a port error in place of the file error would show the
            // port was tried first.
            const tagRESULT r = RunCtl({"-p", "/nonexistent/tty", command, file});
            // Exit 3 for every bad file, with its text and nothing on standard output.
            EXPECT_EQ(r.nStatus, 3) << command << " " << file;
            EXPECT_NE(r.err.find(text), std::string::npos)
                << command << " " << file << ": " << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(CliFiles, BackupThatCannotBeSavedExitsWithThree) {
    // A counter at the simulator's defaults, reached with the tool's defaults.
    CSimProcess sim({});
    ASSERT_FALSE(sim.Port().empty()) << sim.Err();
    const CTempDir dir;
    const std::string readOnly = dir / "ro.rnf";
    WriteFile(readOnly, "old");
    // Read-only for everyone, so backup cannot write over it.
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    const std::pair<std::string, const char*> cases[] = {
        {dir / "no/folder.rnf", "Папка не найдена."},
        {readOnly, "запрещен"},
    };
    // Each case exits 3 with its own text: the missing folder, then the refused write.
    for (const auto& [file, text] : cases) {
        const tagRESULT r = RunCtl({"-p", sim.Port(), "backup", file});
        EXPECT_EQ(r.nStatus, 3) << file;
        EXPECT_NE(r.err.find(text), std::string::npos) << file << ": " << r.err;
    }
    // The read-only file still holds its three bytes.
    EXPECT_EQ(ReadFile(readOnly), "old") << "a read-only file is left alone";

    // The name is taken as given: no extension is added.
    const tagRESULT r = RunCtl({"-p", sim.Port(), "backup", dir / "plain"});
    EXPECT_EQ(r.nStatus, 0) << r.err;
    // The 102 bytes of a full configuration were saved.
    EXPECT_EQ(ReadFile(dir / "plain").size(), 102u);
}

// ---- No counter, wrong usage, help ---------------------------------------------------------

TEST(CliProgram, NoCounterAnsweringExitsWithFourForInfoAndOneOtherwise) {
    // The counter is at 7; every command below asks at 8, where nobody answers.
    CSimProcess sim({"--addr", "7"});
    ASSERT_FALSE(sim.Port().empty()) << sim.Err();
    tagRESULT r = RunCtl({"-p", sim.Port(), "-a", "8", "info"});
    // info exits 4 when nobody answers.
    EXPECT_EQ(r.nStatus, 4);
    EXPECT_NE(
        r.err.find("счетчик РН52 не отвечает: " + sim.Port() + ", virs, адрес 8 (8 бит), 9600 8N1"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    // Every other command exits 1 for the same silence.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"read"},
                                                 {"ops"},
                                                 {"write", "U1=1"},
                                                 {"reset"},
                                                 {"backup", "/tmp/x"}}) {
        std::vector<std::string> all = {"-p", sim.Port(), "-a", "8"};
        all.insert(all.end(), args.begin(), args.end());
        r = RunCtl(all);
        EXPECT_EQ(r.nStatus, 1) << args[0];
        EXPECT_NE(r.err.find("не отвечает"), std::string::npos) << args[0] << ": " << r.err;
    }

    // A port that cannot be opened: the engine's message.
    r = RunCtl({"-p", "/nonexistent/ttyRN52", "info"});
    EXPECT_EQ(r.nStatus, 4);
    EXPECT_NE(r.err.find("/nonexistent/ttyRN52"), std::string::npos) << r.err;
    // The port error stands alone, without the no-answer message after it.
    EXPECT_EQ(r.err.find("не отвечает"), std::string::npos) << "one message, not two: " << r.err;
    r = RunCtl({"-p", "/nonexistent/ttyRN52", "read"});
    // read with a port that cannot be opened exits 1, as it does when nobody answers.
    EXPECT_EQ(r.nStatus, 1);
    r = RunCtl({"-p", "/nonexistent/ttyRN52", "detect"});
    // detect exits 4 and reports a port error.
    EXPECT_EQ(r.nStatus, 4) << r.err;
    EXPECT_NE(r.err.find("ошибка порта"), std::string::npos) << r.err;
    // search exits 4 as well.
    r = RunCtl({"-p", "/nonexistent/ttyRN52", "search"});
    EXPECT_EQ(r.nStatus, 4);
}

namespace {
// An environment variable of this process, and so of the children it starts,
// for the life of the object.
class CEnvironment {
public:
    // Remembers the old value, if there is one, before setting the new one, so the destructor can
    // put things back.
    CEnvironment(const char* szName, const char* szValue) : m_strName(szName) {
        if (const char* szOld = std::getenv(szName))
            m_old = szOld;
        ::setenv(szName, szValue, 1);
    }
    // Restores the old value, or removes the variable if it was not set before.
    ~CEnvironment() {
        if (m_old)
            ::setenv(m_strName.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_strName.c_str());
    }
    // Copying is deleted so only one object restores or removes each variable.
    CEnvironment(const CEnvironment&) = delete;
    CEnvironment& operator=(const CEnvironment&) = delete;

private:
    // The variable's name, kept for the destructor.
    std::string m_strName;
    // Empty when the variable was not set before the object was made.
    std::optional<std::string> m_old;
};
} // namespace

// The system's own texts among the program's Russian ones are Russian, under a
// Russian environment and under the C one alike.
TEST(CliProgram, SystemErrorTextsAreRussian) {
    // A TCP port nobody listens on: bound, then given back.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A failed socket call gives a negative descriptor.
    ASSERT_GE(fd, 0);
    // Zeroed so the port is 0, which lets the system choose a free one when binding.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname needs the buffer's length and may update it.
    socklen_t nLen = sizeof addr;
    // Binds to loopback only, so the chosen port belongs to this host.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Reads back the port the system chose.
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLen), 0);
    // Taken before the close; once the socket is closed nothing listens there, so a connection is
    // refused.
    const std::string strClosed = "tcp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    ::close(fd);
    // Both locales must give the same Russian system texts.
    for (const char* szLocale : {"ru_RU.UTF-8", "C"}) {
        SCOPED_TRACE(szLocale);
        // LC_ALL overrides the other locale variables, and the child process inherits it.
        const CEnvironment env("LC_ALL", szLocale);
        tagRESULT r = RunCtl({"-p", "/nonexistent/ttyRN52", "info"});
        EXPECT_EQ(r.nStatus, 4);
        // The system's text for a missing file, here in Russian.
        EXPECT_NE(r.err.find("Нет такого файла или каталога"), std::string::npos) << r.err;
        r = RunCtl({"-p", strClosed, "info"});
        EXPECT_EQ(r.nStatus, 4);
        // The system's text for a refused connection, also in Russian.
        EXPECT_NE(r.err.find("В соединении отказано"), std::string::npos) << r.err;
    }
}

TEST(CliProgram, WrongUsageExitsWithTwoBeforeTouchingAnything) {
    // No arguments, an unknown command, no port, an unsupported speed, an unknown setting, a
    // non-numeric value, backup without a file, and an option of another command.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"read"}, // no port
        {"-p", "/nonexistent/tty", "-b", "1234", "info"},
        {"-p", "/nonexistent/tty", "read", "Nope"},
        {"-p", "/nonexistent/tty", "write", "U1=abc"},
        {"-p", "/nonexistent/tty", "backup"},
        {"-p", "/nonexistent/tty", "info", "--count", "2"},
    };
    for (const auto& args : cases) {
        // Each case must fail on its arguments alone.
        const tagRESULT r = RunCtl(args);
        // The last argument identifies the failing case; the empty case prints nothing.
        EXPECT_EQ(r.nStatus, 2) << (args.empty() ? "" : args.back());
        EXPECT_EQ(r.out, "");
        // Every usage error starts with the program name and points to --help.
        EXPECT_EQ(r.err.rfind("rn52ctl: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("rn52ctl --help"), std::string::npos) << r.err;
        // The port path never appears, so no case got as far as opening it.
        EXPECT_EQ(r.err.find("/nonexistent"), std::string::npos) << "no port opened: " << r.err;
    }
}

TEST(CliProgram, HelpVersionAndPorts) {
    // Top-level help goes to standard output with exit 0.
    tagRESULT r = RunCtl({"--help"});
    EXPECT_EQ(r.nStatus, 0);
    // rfind at 0 checks that the usage line comes first.
    EXPECT_EQ(r.out.rfind("Использование: rn52ctl [параметры] КОМАНДА [аргументы]", 0), 0u)
        << r.out;
    // Each global option and the pointer to per-command help must appear in the text.
    for (const char* option : {"--port", "--protocol", "--addr-len", "--data-bits", "--parity",
                               "--stop-bits", "--password", "--json", "rn52ctl КОМАНДА --help"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    // A command's own help, wherever --help stands, and nothing else done.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"poll", "--help"},
          {"-p", "/nonexistent/tty", "-h", "poll", "--count", "0"}}) {
        // In both cases the poll help is printed and nothing else runs, even with a port given and
        // -h placed before the command.
        r = RunCtl(args);
        EXPECT_EQ(r.nStatus, 0) << r.err;
        EXPECT_EQ(r.out.rfind("Использование: rn52ctl -p ПУТЬ [параметры] poll [--period МС]", 0),
                  0u)
            << r.out;
        // The help ends with examples of the command.
        EXPECT_NE(r.out.find("\nПримеры:\n  rn52ctl -p /dev/ttyUSB0 poll "), std::string::npos)
            << r.out;
        EXPECT_EQ(r.err, "");
    }
    // --version prints the name and a version of three numbers.
    r = RunCtl({"--version"});
    EXPECT_EQ(r.nStatus, 0);
    EXPECT_TRUE(std::regex_match(r.out, std::regex("rn52ctl \\d+\\.\\d+\\.\\d+\n"))) << r.out;

    // Every port listed is a /dev path; on a machine with none the list is empty and the loop
    // checks nothing.
    r = RunCtl({"ports"});
    EXPECT_EQ(r.nStatus, 0) << r.err;
    for (const std::string& line : SplitLines(r.out))
        EXPECT_EQ(line.rfind("/dev/", 0), 0u) << line;
    // In JSON the list is an array of strings, possibly empty.
    r = RunCtl({"--json", "ports"});
    EXPECT_EQ(r.nStatus, 0) << r.err;
    EXPECT_TRUE(
        std::regex_match(r.out, std::regex("\\[(\"/dev/[^\"]+\"(, \"/dev/[^\"]+\")*)?\\]\n")))
        << r.out;
}

// ---- Ctrl+C and the terminal -----------------------------------------------------------------

TEST(CliTerminal, CtrlCEndsPollingCleanly) {
    // The counter at the simulator's defaults, polled with the tool's defaults.
    CSimProcess sim({});
    ASSERT_FALSE(sim.Port().empty()) << sim.Err();
    const CTempDir dir;
    const std::string log = dir / "poll.log";
    // No --count, so polling goes on until the signal.
    CChild child(RN52CTL_PATH, {"-p", sim.Port(), "poll", "--period", "50", "--log", log});
    ASSERT_TRUE(child.Started());
    // Two cycles are printed before the signal, so there is something to check in the log.
    ASSERT_TRUE(child.ReadUntil([&] { return SplitLines(child.Out()).size() >= 2; }, 20s))
        << child.Err();
    // SIGINT as Ctrl+C would send it.
    ASSERT_EQ(::kill(child.Pid(), SIGINT), 0);
    // An interrupted poll is a normal end: exit 0 and nothing on standard error.
    EXPECT_EQ(child.Wait(20s), 0) << child.Err();
    EXPECT_EQ(child.Err(), "");
    const std::string out = child.Out();
    ASSERT_FALSE(out.empty());
    // The output ends on a newline, so the interrupt did not cut a cycle's line.
    EXPECT_EQ(out.back(), '\n') << "no line cut in half";
    std::string expected;
    for (const std::string& line : SplitLines(out))
        expected += Utf8ToCp1251(line) + "\r\n";
    // The log holds exactly the printed lines in cp1251 with CR LF, so it was flushed and closed.
    EXPECT_EQ(ReadFile(log), expected) << "every printed cycle logged, the file closed";
}

TEST(CliTerminal, SearchShowsItsProgressOnATerminalAndCtrlCCancelsIt) {
    // Address 200 is far from where the search starts, so it is still running when interrupted.
    CSimProcess sim({"--addr", "200"});
    ASSERT_FALSE(sim.Port().empty()) << sim.Err();
    CPty pty;
    ASSERT_TRUE(pty.Ok());
    tagSPAWN spawn;
    spawn.strTty = pty.Slave();
    // Standard error is the terminal, which is what makes the progress appear.
    spawn.bStderrOnTty = true;
    // Started with -a 16; the wait below still sees the search at address 3 with 8-bit addresses.
    CChild child(RN52CTL_PATH, {"-p", sim.Port(), "-a", "16", "search"}, spawn);
    ASSERT_TRUE(child.Started());
    // Waits for the progress line at address 3, so the signal comes mid-search.
    ASSERT_TRUE(pty.WaitFor("Длина адреса: 8 бит   Aдрес: 3 [", 20s)) << pty.Seen();
    // The progress shows a percentage.
    EXPECT_NE(pty.Seen().find("%"), std::string::npos);
    ASSERT_EQ(::kill(child.Pid(), SIGINT), 0);
    // The cancellation is reported on the terminal.
    EXPECT_TRUE(pty.WaitFor("Поиск устройства отменен.", 20s)) << pty.Seen();
    // A cancelled search exits 4 and prints no result.
    EXPECT_EQ(child.Wait(20s), 4);
    EXPECT_EQ(child.Out(), "");
}

TEST(CliTerminal, PasswordsAreTypedOnTheTerminalWithoutEcho) {
    // Mode 3 with password 1234, so a write asks for it.
    CSimProcess sim({"--cur", "3", "--password", "1234"});
    ASSERT_FALSE(sim.Port().empty()) << sim.Err();
    {
        CPty pty;
        ASSERT_TRUE(pty.Ok());
        tagSPAWN spawn;
        spawn.strTty = pty.Slave();
        // Only the terminal is attached here; standard error stays with the child for the checks
        // below.
        CChild child(RN52CTL_PATH, {"-p", sim.Port(), "write", "U1=5"}, spawn);
        ASSERT_TRUE(pty.WaitFor("Ввод пароля: ", 20s)) << pty.Seen() << child.Err();
        // The password is typed as a user would, with Enter.
        pty.Write("1234\n");
        EXPECT_EQ(child.Wait(20s), 0) << child.Err();
        // The typed digits never appear in the terminal's output, so echo was off while typing.
        EXPECT_EQ(pty.Seen().find("1234"), std::string::npos) << "echoed: " << pty.Seen();
        // Writing is opened, as with --password.
        EXPECT_NE(child.Err().find("Доступ к записи параметров открыт!"), std::string::npos)
            << child.Err();
    }
    {
        // Mode 0 now: only the new password is asked for, twice.
        CPty pty;
        ASSERT_TRUE(pty.Ok());
        tagSPAWN spawn;
        spawn.strTty = pty.Slave();
        // password with no --new on a terminal asks for the new password.
        CChild child(RN52CTL_PATH, {"-p", sim.Port(), "password"}, spawn);
        ASSERT_TRUE(pty.WaitFor("Ввод нового пароля: ", 20s)) << pty.Seen() << child.Err();
        pty.Write("4321\n");
        // The second prompt asks to repeat it; both entries are the same here.
        ASSERT_TRUE(pty.WaitFor("Повторите новый пароль: ", 20s)) << pty.Seen();
        pty.Write("4321\n");
        EXPECT_EQ(child.Wait(20s), 0) << child.Err();
        // The new password is written and takes effect, so the counter is back in mode 3.
        EXPECT_NE(child.Err().find("Новый пароль был записан и вступил в действие."),
                  std::string::npos)
            << child.Err();
    }
    {
        // Ctrl+C at the prompt gives the echo back and ends the command.
        CPty pty;
        ASSERT_TRUE(pty.Ok());
        tagSPAWN spawn;
        spawn.strTty = pty.Slave();
        // The counter needs a password again after the previous block, so this write asks for it
        // too.
        CChild child(RN52CTL_PATH, {"-p", sim.Port(), "write", "U1=6"}, spawn);
        ASSERT_TRUE(pty.WaitFor("Ввод пароля: ", 20s)) << pty.Seen() << child.Err();
        // The signal arrives while echo is off at the prompt.
        ASSERT_EQ(::kill(child.Pid(), SIGINT), 0);
        // Interrupted at the prompt, the command exits 1.
        EXPECT_EQ(child.Wait(20s), 1) << child.Err();
        // O_NOCTTY keeps the test process from taking the terminal as its own controlling
        // terminal.
        const int fd = ::open(pty.Slave().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        termios t{};
        ASSERT_EQ(::tcgetattr(fd, &t), 0);
        ::close(fd);
        // ECHO is set again after the child has gone.
        EXPECT_NE(t.c_lflag & ECHO, 0u) << "echo restored";
    }
    // U1 is still 5 from the first block: the interrupted write of 6 sent nothing, and 4321 from
    // the second block is the password in force.
    const tagRESULT r = RunCtl({"-p", sim.Port(), "--password", "4321", "read", "U1"});
    EXPECT_EQ(r.out, "U1\t5\t5\n") << r.err;
}

// --trace: each exchange as a request line and a reply line on standard
// error, with its meaning; standard output stays as without it.
TEST_P(CliOnCounter, TraceShowsEveryExchangeWithItsMeaning) {
    // U1 1500 makes the value in the last reply known.
    ASSERT_NO_FATAL_FAILURE(StartSim({"--set", "U1=1500"}));
    // The same read without --trace, to compare standard output.
    const tagRESULT plain = Ctl({"read", "U1"});
    const tagRESULT r = Ctl({"--trace", "read", "U1"});
    EXPECT_EQ(r.nStatus, 0) << r.err;
    // --trace changes only standard error.
    EXPECT_EQ(r.out, plain.out);
    std::vector<std::string> lines;
    // Splits standard error into lines; a final newline gives no empty last line, and text without
    // one is still taken as the last line.
    for (size_t start = 0; start < r.err.size();) {
        const size_t end = r.err.find('\n', start);
        lines.push_back(r.err.substr(start, end - start));
        // When no newline is left, start jumps to the end and the loop stops.
        start = end == std::string::npos ? r.err.size() : end + 1;
    }
    // Connecting reads "dev" and "ver", then "dP" (U1's decimal point) and
    // "U1": four exchanges, two lines each.
    ASSERT_EQ(lines.size(), 8u) << r.err;
    // The name each protocol has in the trace lines.
    const std::string strProtocol = GetParam() == "rtu"     ? "Modbus RTU"
                                    : GetParam() == "ascii" ? "Modbus ASCII"
                                                            : "Вирс";
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        // Field 0 is the time to the millisecond.
        EXPECT_TRUE(std::regex_match(Field(lines[i], 0), std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d)")));
        // Field 1 is empty on the first line only.
        EXPECT_EQ(Field(lines[i], 1).empty(), i == 0);
        // Even lines are requests and odd lines replies, so each exchange gives exactly one pair.
        EXPECT_EQ(Field(lines[i], 2), i % 2 ? "ответ" : "запрос");
        // Field 3 is the port the exchange went through.
        EXPECT_EQ(Field(lines[i], 3), Port());
        // Field 4 holds the bytes as upper-case hex pairs, at least two.
        EXPECT_TRUE(
            std::regex_match(Field(lines[i], 4), std::regex(R"([0-9A-F]{2}( [0-9A-F]{2})+)")));
        // Field 5 is empty in rtu and filled in ascii and virs.
        EXPECT_EQ(Field(lines[i], 5).empty(), GetParam() == "rtu");
        // Field 6 begins with the protocol and address, then the meaning.
        EXPECT_EQ(Field(lines[i], 6).rfind(strProtocol + ", адрес 7: ", 0), 0u);
        // There is nothing after field 6.
        EXPECT_EQ(Field(lines[i], 7), "");
    }
    // The first request reads the device name, and the first reply shows the name it got.
    EXPECT_EQ(Field(lines[0], 6), strProtocol + ", адрес 7: чтение dev «Имя устройства»");
    EXPECT_EQ(Field(lines[1], 6), strProtocol + ", адрес 7: dev «Имя устройства» = RN52");
    // The last pair is the read of U1 and its value of 1500.
    EXPECT_EQ(Field(lines[6], 6), strProtocol + ", адрес 7: чтение U1 «Уставка 1»");
    EXPECT_EQ(Field(lines[7], 6), strProtocol + ", адрес 7: U1 «Уставка 1» = 1500");

    // Nobody at address 9: the silence and its result.
    const tagRESULT silent = CtlAt("9", {"--trace", "read", "U1"});
    EXPECT_NE(silent.nStatus, 0);
    // The reply line gives no answer and the timeout text.
    EXPECT_NE(silent.err.find("\tнет ответа\tПревышено время ожидания ответа.\n"),
              std::string::npos)
        << silent.err;
}

// Behind a transparent server the line belongs to the server: detect tries
// protocols and addresses only, says so, and shows the counter's own line
// settings read from it (here 19200 8E1, where every setting would "work").
TEST_P(CliOnCounter, DetectOverTcpShowsTheCountersOwnLine) {
    // The simulator listens on TCP at 19200 with even parity, at address 9.
    ASSERT_NO_FATAL_FAILURE(StartSim(
        {"--listen", "tcp:127.0.0.1:0", "--parity", "even", "--version-text", "2.10"}, "9"));
    // No --bauds, since the server behind the port sets the line.
    tagRESULT r = RunCtl({"-p", Port(), "detect", "--protocols", GetParam(), "--addr", "5-12"});
    ASSERT_EQ(r.nStatus, 0) << r.err;
    // Only the protocol and address options are printed, none for the line.
    EXPECT_EQ(r.out, "--protocol " + GetParam() + " --addr 9 --addr-len 8\n");
    // The counter's own line, read from it, is reported on standard error with the even parity.
    EXPECT_NE(r.err.find("настройки линии задает сервер; у счетчика: 19200 бит/с, 8 бит данных, "
                         "четность even, 1 стоп"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("RN52, версия ПО 2.10"), std::string::npos) << r.err;
}

// rn52sim serving the counter on TCP; rn52ctl reaching it by a network port name.
TEST_P(CliOnCounter, ReachesTheCounterThroughANetworkPort) {
    ASSERT_NO_FATAL_FAILURE(StartSim({"--listen", "tcp:127.0.0.1:0", "--set", "U1=255"}));
    ASSERT_EQ(Port().rfind("tcp://127.0.0.1:", 0), 0u) << Port();
    // --net-wait is passed along with the read.
    tagRESULT r = Ctl({"--net-wait", "300", "read", "U1"});
    EXPECT_EQ(r.nStatus, 0) << r.err;
    EXPECT_EQ(r.out, "U1\t255\t255\n");

    // The second call replaces the simulator with one that speaks Modbus TCP.
    ASSERT_NO_FATAL_FAILURE(StartSim({"--listen", "mbtcp:0", "--set", "U1=255"}));
    ASSERT_EQ(Port().rfind("mbtcp://127.0.0.1:", 0), 0u) << Port();
    r = Ctl({"read", "U1"});
    // virs cannot go through Modbus TCP and is refused with its own text; rtu and ascii read as
    // before.
    if (GetParam() == "virs") {
        EXPECT_NE(r.nStatus, 0);
        EXPECT_NE(r.err.find("Протокол Вирс не передается через Modbus TCP"), std::string::npos)
            << r.err;
    } else {
        EXPECT_EQ(r.nStatus, 0) << r.err;
        EXPECT_EQ(r.out, "U1\t255\t255\n");
    }
}

// ---- scan: every counter on one line ------------------------------------------------------

TEST_P(CliOnCounter, ScanListsEveryCounterOnTheLineAndMarksAConflict) {
    // Several --addr options make several counters on one line; the options after --addr 9 show up
    // only on that counter, the two at 12 collide, and no pulses leave CEU at 0.
    m_pSim = std::make_unique<CSimProcess>(std::vector<std::string>{
        "--baud", "19200", "--pulse-rate", "0", "--addr", "1", "--addr", "9", "--version-text",
        "2.07", "--cur", "2", "--addr", "12", "--addr", "12", "--addr", "254"});
    ASSERT_FALSE(Port().empty()) << m_pSim->Err();
    // Addresses 1-14 cover every counter except the one at 254.
    tagRESULT r = RunCtl({"-p", Port(), "-P", GetParam(), "-b", "19200", "scan", "--addr", "1-14"});
    EXPECT_EQ(r.nStatus, 0) << r.err;
    // Columns: address, name, version, mode, CEU, line and conflict; the conflicting address has
    // only the mark.
    EXPECT_EQ(r.out, "1\tRN52\t1.00\t0\t0\t19200 8N1\t\n"
                     "9\tRN52\t2.07\t2\t0\t19200 8N1\t\n"
                     "12\t\t\t\t\t\tконфликт\n");
    // Scanning 250-255 lists only 254; 255 is not listed as a counter.
    r = RunCtl(
        {"-p", Port(), "-P", GetParam(), "-b", "19200", "--json", "scan", "--addr", "250-255"});
    EXPECT_EQ(r.nStatus, 0) << r.err;
    // Each JSON entry carries the conflict and counter flags and the line as an object.
    EXPECT_EQ(r.out, "[{\"addr\": 254, \"conflict\": false, \"counter\": true, \"dev\": "
                     "\"RN52\", \"ver\": \"1.00\", \"cur\": 0, \"ceu\": 0, \"line\": {\"baud\": "
                     "19200, \"data-bits\": 8, \"parity\": \"none\", \"stop-bits\": 1}}]\n");
    // nobody at these addresses: said, with where it listened
    r = RunCtl({"-p", Port(), "-P", GetParam(), "-b", "19200", "scan", "--addr", "2-4"});
    EXPECT_EQ(r.nStatus, 4) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("по адресам 2-4 никто не ответил: " + Port() + ", " + GetParam() +
                         ", 19200 8N1"),
              std::string::npos)
        << r.err;
    // Вирс's group address alone is no address to probe
    r = RunCtl({"-p", Port(), "-P", GetParam(), "scan", "--addr", "255"});
    EXPECT_EQ(r.nStatus, 2) << r.err;
    EXPECT_NE(r.err.find("255"), std::string::npos) << r.err;
}

TEST(CliTerminal, ScanShowsItsProgressAndCtrlCEndsItWithWhatWasFound) {
    // A counter at address 2 so the interrupted scan has found one row.
    CSimProcess sim({"--addr", "2"});
    ASSERT_FALSE(sim.Port().empty()) << sim.Err();
    CPty pty;
    ASSERT_TRUE(pty.Ok());
    tagSPAWN spawn;
    spawn.strTty = pty.Slave();
    // Standard error is the terminal, so the progress line shows.
    spawn.bStderrOnTty = true;
    // No --addr, so the default range is scanned.
    CChild child(RN52CTL_PATH, {"-p", sim.Port(), "scan"}, spawn);
    ASSERT_TRUE(child.Started());
    // Waits until the progress line shows address 6 and one found, so the counter at 2 is already
    // listed.
    ASSERT_TRUE(pty.WaitFor("адрес 6, найдено 1, осталось до ", 20s)) << pty.Seen();
    ASSERT_EQ(::kill(child.Pid(), SIGINT), 0);
    // The interrupt is reported on the terminal.
    EXPECT_TRUE(pty.WaitFor("сканирование прервано", 20s)) << pty.Seen();
    // An interrupted scan still exits 0.
    EXPECT_EQ(child.Wait(20s), 0) << child.Err();
    // Only the row found before the signal is printed.
    EXPECT_EQ(Field(child.Out(), 0), "2");
    EXPECT_EQ(SplitLines(child.Out()).size(), 1u) << child.Out();
}

// Counters on one line behind a TCP server in this process, which the test
// can take away.
class CliScanOverTcp : public ::testing::Test {
protected:
    void SetUp() override {
        // Two counters at 3 and 9; no pulses, so every CEU stays 0.
        for (uint16_t wAddr : {3, 9}) {
            auto p = std::make_shared<CSimCounter>();
            p->SetPulseRate(0);
            // SetParameter reports failure, so the setup stops if an address is not taken.
            ASSERT_TRUE(p->SetParameter("Addr", wAddr));
            counters.push_back(p);
        }
        // Both counters are on the same server, as on one line.
        pServer = std::make_unique<CSimTcpServer>(counters, ESimNetMode::Stream);
        std::string strError;
        // Port 0 lets the system pick a free port; GetPortName gives the name to reach it.
        ASSERT_TRUE(pServer->Open("127.0.0.1", 0, strError)) << strError;
    }
    // rtu is fixed; the extra arguments come after scan.
    std::vector<std::string> Scan(const std::vector<std::string>& extra) const {
        std::vector<std::string> args = {"-p", pServer->GetPortName(), "-P", "rtu", "scan"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    // Shared with the server, so a test can change a counter's texts after the server is open.
    SimCounterList counters;
    // Closed by a test to take the port away in mid-scan.
    std::unique_ptr<CSimTcpServer> pServer;
};

// Another make's device at address 3, posing with a name of control
// characters: it is listed as such, and nothing it sent reaches the terminal.
TEST_F(CliScanOverTcp, ADeviceThatIsNoCounterIsMarkedAndItsTextNeverPrinted) {
    // The counter at 3 gets a name and version made of bell and other non-printing characters.
    ASSERT_TRUE(counters[0]->SetText("dev", "\a\aX\a"));
    ASSERT_TRUE(counters[0]->SetText("ver", "\a\a\a\a"));
    tagRESULT r = RunCtl(Scan({"--addr", "1-10"}));
    EXPECT_EQ(r.nStatus, 0) << r.err;
    // Address 3 is listed as another device with its other columns left empty; 9 is a normal row.
    EXPECT_EQ(r.out, "3\tдругое устройство\t\t\t\t\t\n9\tRN52\t1.00\t0\t0\t9600 8N1\t\n");
    // Not one bell character reaches either stream.
    EXPECT_EQ((r.out + r.err).find('\a'), std::string::npos);
    r = RunCtl(Scan({"--json", "--addr", "1-4"}));
    EXPECT_EQ(r.nStatus, 0) << r.err;
    // In JSON the entry says counter false and carries no name or version from the device.
    EXPECT_EQ(r.out, "[{\"addr\": 3, \"conflict\": false, \"counter\": false, \"dev\": \"другое "
                     "устройство\"}]\n");
}

// Each row is printed as it is found; the port lost part way ends the scan
// with the list found so far, then the error, and an exit status of its own.
TEST_F(CliScanOverTcp, APortLostPartWayKeepsTheRowsFoundAndExitsWithSix) {
    // A wide range so the scan is still running after both counters are found.
    CChild child(RN52CTL_PATH, Scan({"--addr", "1-60"}));
    ASSERT_TRUE(child.Started());
    // Both rows are printed before the scan ends, so the port goes away in mid-scan.
    ASSERT_TRUE(child.ReadUntil([&] { return SplitLines(child.Out()).size() >= 2; }, 30s))
        << child.Err();
    // Closing the server takes the port away from the running scan.
    pServer->Close();
    // A lost port ends the scan with its own exit status, 6.
    EXPECT_EQ(child.Wait(30s), 6) << child.Err();
    // The rows found before the loss stay on standard output.
    EXPECT_EQ(child.Out(), "3\tRN52\t1.00\t0\t0\t9600 8N1\t\n9\tRN52\t1.00\t0\t0\t9600 8N1\t\n");
    // The error names the lost port and says the list above is incomplete.
    EXPECT_NE(child.Err().find("ошибка порта: " + pServer->GetPortName()), std::string::npos)
        << child.Err();
    EXPECT_NE(child.Err().find("список выше неполон"), std::string::npos) << child.Err();
}

// Polling across a lost port: the converter pulled out and put back under the
// same name. The promise of the warning is kept: polling goes on, in the same
// log, until Ctrl+C.
TEST(CliTerminal, PollGoesOnOnceALostPortIsBack) {
    auto pCounter = std::make_shared<CSimCounter>();
    // One counter behind a pseudo-terminal server, reached by a link name that can come back.
    CSimPtyServer server(pCounter);
    const CTempDir dir;
    const std::string link = dir / "rn52", log = dir / "poll.log";
    std::string strError;
    // Opens the server under the link path that poll is given.
    ASSERT_TRUE(server.Open(link, strError)) << strError;
    // No --count, so polling only ends with the signal.
    CChild child(RN52CTL_PATH, {"-p", link, "poll", "--period", "100", "--log", log});
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.ReadUntil([&] { return SplitLines(child.Out()).size() >= 2; }, 20s))
        << child.Err();
    // Closing the server takes the port away under the running poll.
    server.Close();
    // The warning that polling will resume must come before the port is back.
    ASSERT_TRUE(child.ReadUntil(
        [&] { return child.Err().find("Опрос возобновится") != std::string::npos; }, 20s))
        << child.Err();
    // The count before the port returns, so new cycles can be told apart.
    const size_t nBefore = SplitLines(child.Out()).size();
    // The port comes back under the same name.
    ASSERT_TRUE(server.Reopen(strError)) << strError;
    // Two new cycles show that polling has resumed.
    ASSERT_TRUE(child.ReadUntil([&] { return SplitLines(child.Out()).size() >= nBefore + 2; }, 30s))
        << child.Err();
    // Resuming is reported on standard error.
    EXPECT_NE(child.Err().find("опрос возобновлен"), std::string::npos) << child.Err();
    ASSERT_EQ(::kill(child.Pid(), SIGINT), 0);
    // Even after the loss, the signal ends polling with exit 0.
    EXPECT_EQ(child.Wait(20s), 0) << child.Err();
    // Every printed cycle is in the log, those after the loss too.
    std::string expected;
    // The log is compared with every printed line, those printed before and after the loss alike.
    for (const std::string& line : SplitLines(child.Out()))
        expected += Utf8ToCp1251(line) + "\r\n";
    EXPECT_EQ(ReadFile(log), expected);
}
