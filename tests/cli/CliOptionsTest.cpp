// The command line of rn52ctl: options before and after the command, values,
// the rules between them, NAME and NAME=VALUE arguments.
#include <gtest/gtest.h>

#include "CliParse.h"
#include "cli/CliHelp.h"
#include "cli/CliOptions.h"

// Only a port and a command are given, so every other field shows its default. Widths and rates
// are stored as indexes: address length 0 is 8-bit (11 gives 1 below), baud index 2 is 9600, and
// data-bits index 1 is 8 bits.
TEST(CliOptions, DefaultsAreVirsAddress16At9600Eight_None_One) {
    const tagPARSED r = Parse({"-p", "/dev/ttyUSB0", "info"});
    ASSERT_TRUE(r.bOk) << r.strError;
    const PortSettings& ps = r.opts.port;
    EXPECT_EQ(r.opts.eCommand, ECliCommand::Info);
    EXPECT_EQ(ps.strPort, "/dev/ttyUSB0");
    EXPECT_EQ(ps.nProtocol, kProtocolVirs);
    EXPECT_EQ(ps.wAddress, 16);
    EXPECT_EQ(ps.wAddrLen, 0);
    EXPECT_EQ(ps.wBaudIndex, 2); // 9600
    EXPECT_EQ(ps.wDataBits, 1);  // 8 bits
    EXPECT_EQ(ps.wParity, 0);
    EXPECT_EQ(ps.wStopBits, 0);
    EXPECT_EQ(ps.wNetWait, kDefaultNetWaitMs);
    EXPECT_FALSE(r.opts.bJson);
    EXPECT_FALSE(r.opts.bPassword);
}

TEST(CliOptions, EveryLineOptionMapsToThePortRecord) {
    // Mixes every spelling the parser takes: "--port=VALUE", a long option followed by its value
    // as a separate word, a short option glued to its value ("-b115200"), and options placed after
    // the command.
    const tagPARSED r =
        Parse({"read", "--port=/dev/ttyS1", "-P", "ascii", "-a", "200", "--addr-len", "8",
               "-b115200", "--data-bits", "7", "--parity", "odd", "--stop-bits=2", "--password",
               "0042", "--json", "--net-wait", "750"});
    ASSERT_TRUE(r.bOk) << r.strError;
    const PortSettings& ps = r.opts.port;
    EXPECT_EQ(ps.strPort, "/dev/ttyS1");
    EXPECT_EQ(ps.nProtocol, kProtocolAscii);
    EXPECT_EQ(ps.wAddress, 200);
    // 115200 sits at index 8 of kBaudTable, the last index that EveryBaudRateOfTheTable walks.
    EXPECT_EQ(ps.wBaudIndex, 8);
    // These are indexes as well: 7 data bits is 0, odd parity is 2 (even gives 1 below), and 2
    // stop bits is 1.
    EXPECT_EQ(ps.wDataBits, 0);
    EXPECT_EQ(ps.wParity, 2);
    EXPECT_EQ(ps.wStopBits, 1);
    EXPECT_EQ(ps.wNetWait, 750);
    EXPECT_TRUE(r.opts.bPassword);
    // "0042" is read as the number 42, so a password with leading zeros is accepted.
    EXPECT_EQ(r.opts.wPassword, 42);
    EXPECT_TRUE(r.opts.bJson);

    const tagPARSED even = Parse({"-p", "x", "--parity", "even", "-P", "rtu", "info"});
    ASSERT_TRUE(even.bOk) << even.strError;
    EXPECT_EQ(even.opts.port.wParity, 1);
    EXPECT_EQ(even.opts.port.nProtocol, kProtocolRtu);

    // 2047 is the largest 11-bit address (2^11 − 1). Address 2048 with --addr-len 11 is among the
    // refusals in WrongUsageIsRefusedWithAMessage.
    const tagPARSED eleven = Parse({"-p", "x", "--addr-len", "11", "-a", "2047", "info"});
    ASSERT_TRUE(eleven.bOk) << eleven.strError;
    EXPECT_EQ(eleven.opts.port.wAddrLen, 1);
    EXPECT_EQ(eleven.opts.port.wAddress, 2047);
}

TEST(CliOptions, EveryBaudRateOfTheTable) {
    // The rate at each index i of kBaudTable must parse back to i, which ties the values -b
    // accepts to the table's order.
    for (unsigned i = 0; i < 9; ++i) {
        const tagPARSED r = Parse({"-p", "x", "-b", std::to_string(kBaudTable[i]), "info"});
        ASSERT_TRUE(r.bOk) << r.strError;
        EXPECT_EQ(r.opts.port.wBaudIndex, i);
    }
}

TEST(CliOptions, CommandsAndTheirArguments) {
    // Row names come back in the table's order with duplicates removed. U1, given twice, appears
    // once, and bPS, given second, comes first.
    tagPARSED r = Parse({"-p", "x", "read", "U1", "bPS", "dev", "U1", "Ctr"});
    ASSERT_TRUE(r.bOk) << r.strError;
    EXPECT_EQ(r.opts.rows, (std::vector<int>{ROW_BPS, ROW_U1, ROW_CTR, ROW_DEV}))
        << "table order, once";

    // Assignments keep the order and the repeats given. A single leading '+' or '-' is accepted,
    // and strText keeps the argument exactly as written.
    r = Parse({"-p", "x", "write", "U2=-5", "inP=+2", "A.Len=0", "U2=7"});
    ASSERT_TRUE(r.bOk) << r.strError;
    ASSERT_EQ(r.opts.assignments.size(), 4u) << "the order given, repeats kept";
    EXPECT_EQ(r.opts.assignments[0].nRow, ROW_U2);
    EXPECT_EQ(r.opts.assignments[0].nValue, -5);
    EXPECT_EQ(r.opts.assignments[1].nValue, 2);
    EXPECT_EQ(r.opts.assignments[2].nRow, ROW_ALEN);
    EXPECT_EQ(r.opts.assignments[3].strText, "U2=7");

    r = Parse({"-p", "x", "poll", "--period", "100", "--count", "3", "--log", "/tmp/a.log"});
    ASSERT_TRUE(r.bOk) << r.strError;
    EXPECT_EQ(r.opts.dwPeriod, 100u);
    EXPECT_EQ(r.opts.nCount, 3u);
    EXPECT_TRUE(r.opts.bLog);
    EXPECT_EQ(r.opts.strLog, "/tmp/a.log");
    EXPECT_FALSE(r.opts.bCsv);
    r = Parse({"-p", "x", "poll", "--csv", "/tmp/a.csv"});
    ASSERT_TRUE(r.bOk) << r.strError;
    EXPECT_TRUE(r.opts.bCsv);
    EXPECT_EQ(r.opts.strCsv, "/tmp/a.csv");
    // With no --csv-format the format stays empty, which the command can tell apart from an
    // explicit plain format.
    EXPECT_FALSE(r.opts.csvFormat) << "none given: plain, or a file's own";

    // The CSV format, for the commands that write CSV.
    const std::pair<std::vector<std::string>, ECsvFormat> formats[] = {
        {{"poll", "--csv", "a.csv", "--csv-format", "excel"}, ECsvFormat::Excel},
        {{"scan", "--csv-format=plain", "--csv", "a.csv"}, ECsvFormat::Plain},
        {{"watch", "--csv", "a.csv", "--csv-format", "excel"}, ECsvFormat::Excel},
        // commission writes its line in it, with --record or without.
        {{"commission", "c.rnf", "--addr", "21", "--csv-format", "excel"}, ECsvFormat::Excel},
    };
    // Each case gets the "-p x" prefix. commission accepts --csv-format without any --csv file, so
    // bCsv is expected false for it alone.
    for (const auto& [args, eFormat] : formats) {
        std::vector<std::string> all = {"-p", "x"};
        all.insert(all.end(), args.begin(), args.end());
        r = Parse(all);
        ASSERT_TRUE(r.bOk) << args[0] << ": " << r.strError;
        EXPECT_EQ(r.opts.csvFormat, eFormat) << args[0];
        EXPECT_EQ(r.opts.bCsv, args[0] != "commission") << args[0];
    }

    // Options may follow the command: here -p comes last, and --new's value becomes the new
    // 4-digit password.
    r = Parse({"password", "--new", "9999", "-p", "x"});
    ASSERT_TRUE(r.bOk) << r.strError;
    EXPECT_EQ(r.opts.eCommand, ECliCommand::Password);
    EXPECT_TRUE(r.opts.bNewPassword);
    EXPECT_EQ(r.opts.wNewPassword, 9999);

    // "--" ends the options: a file may begin with '-'.
    r = Parse({"show", "--", "-odd.rnf"});
    ASSERT_TRUE(r.bOk) << r.strError;
    EXPECT_EQ(r.opts.args, std::vector<std::string>{"-odd.rnf"});

    // No counter needed: no port needed.
    EXPECT_TRUE(Parse({"ports"}).bOk);
    EXPECT_TRUE(Parse({"show", "a.rnf"}).bOk);
}

TEST(CliOptions, DetectTakesListsAndAnAddressRange) {
    // Without lists, detect keeps both lists empty and searches addresses 1 to 255.
    tagPARSED r = Parse({"-p", "x", "detect"});
    ASSERT_TRUE(r.bOk) << r.strError;
    EXPECT_TRUE(r.opts.detectProtocols.empty());
    EXPECT_TRUE(r.opts.detectBauds.empty());
    EXPECT_EQ(r.opts.wDetectFrom, 1);
    EXPECT_EQ(r.opts.wDetectTo, 255);
    // The lists keep the order given, and rates are turned into table indexes: 115200 → 8, 2400 →
    // 0.
    r = Parse({"detect", "--protocols", "virs,rtu", "--bauds", "115200,2400", "--addr", "1000-2047",
               "-p", "x"});
    ASSERT_TRUE(r.bOk) << r.strError;
    EXPECT_EQ(r.opts.detectProtocols, (std::vector<int>{kProtocolVirs, kProtocolRtu}));
    EXPECT_EQ(r.opts.detectBauds, (std::vector<uint16_t>{8, 0}));
    EXPECT_EQ(r.opts.wDetectFrom, 1000);
    EXPECT_EQ(r.opts.wDetectTo, 2047);
    // A single -a value gives a range of one address. 300 is accepted here without --addr-len 11.
    r = Parse({"-p", "x", "detect", "-a", "300"}); // one address, 11 bits implied by its size
    ASSERT_TRUE(r.bOk) << r.strError;
    EXPECT_EQ(r.opts.wDetectFrom, 300);
    EXPECT_EQ(r.opts.wDetectTo, 300);
}

TEST(CliOptions, ScanTakesAnAddressRangeAtTheLineSettingsGiven) {
    // Line options given before the command still apply to scan; 19200 becomes baud index 4.
    tagPARSED r = Parse({"-p", "x", "-P", "rtu", "-b", "19200", "--json", "scan", "--addr", "5-9"});
    ASSERT_TRUE(r.bOk) << r.strError;
    EXPECT_EQ(r.opts.eCommand, ECliCommand::Scan);
    EXPECT_EQ(r.opts.wDetectFrom, 5);
    EXPECT_EQ(r.opts.wDetectTo, 9);
    EXPECT_EQ(r.opts.port.wBaudIndex, 4);
    EXPECT_TRUE(r.opts.bJson);
    // Each refused case must come with a non-empty message; the comment beside each case gives its
    // reason.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"scan"},                                      // no port
             {"-p", "x", "scan", "--bauds", "9600"},        // the lists are detect's
             {"-p", "x", "scan", "extra"},                  // no argument
             {"-p", "x", "-P", "rtu", "scan", "-a", "300"}, // Modbus has 8-bit addresses only
         }) {
        r = Parse(bad);
        EXPECT_FALSE(r.bOk) << bad.back();
        EXPECT_FALSE(r.strError.empty());
    }
}

TEST(CliOptions, CommissionTakesOneFileTheTargetAddressAndARecord) {
    // For commission, --addr sets the port's address rather than the detect range, and --record
    // takes the name of the record file.
    tagPARSED r = Parse({"-p", "x", "-P", "rtu", "commission", "cfg.rnf", "--addr", "21",
                         "--record", "r.csv", "--password", "12"});
    ASSERT_TRUE(r.bOk) << r.strError;
    EXPECT_EQ(r.opts.eCommand, ECliCommand::Commission);
    EXPECT_EQ(r.opts.args, std::vector<std::string>{"cfg.rnf"});
    EXPECT_EQ(r.opts.port.wAddress, 21);
    EXPECT_TRUE(r.opts.bRecord);
    EXPECT_EQ(r.opts.strRecord, "r.csv");
    EXPECT_TRUE(r.opts.bPassword);
    // The two commission switches stay off unless given.
    EXPECT_FALSE(r.opts.bKeepLine || r.opts.bAllowOpenAccess);
    r = Parse({"-p", "x", "commission", "cfg.rnf", "--addr", "21", "--keep-line-settings",
               "--allow-open-access", "--new-password-file", "p.txt"});
    ASSERT_TRUE(r.bOk) << r.strError;
    EXPECT_TRUE(r.opts.bKeepLine && r.opts.bAllowOpenAccess);
    EXPECT_EQ(r.opts.strNewPasswordFile, "p.txt");
    // bad[2] only labels the failing case in the output. These refusals cover a missing or doubled
    // file, an address range, commission's own options used on other commands, and an empty
    // --new-password-file value.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"-p", "x", "commission", "cfg.rnf"},                        // no address
             {"-p", "x", "commission", "--addr", "21"},                   // no file
             {"-p", "x", "commission", "a.rnf", "b.rnf", "--addr", "21"}, // two files
             {"-p", "x", "commission", "cfg.rnf", "--addr", "21-23"},     // one address
             {"-p", "x", "info", "--record", "r.csv"},                    // the record is its own
             {"commission", "cfg.rnf", "--addr", "21"},                   // no port
             {"-p", "x", "info", "--keep-line-settings"},                 // commission's own
             {"-p", "x", "info", "--allow-open-access"},
             {"-p", "x", "password", "--new-password-file", "p.txt"},
             {"-p", "x", "commission", "cfg.rnf", "--new-password-file", "", "--addr", "21"},
         }) {
        r = Parse(bad);
        EXPECT_FALSE(r.bOk) << bad[2];
        EXPECT_FALSE(r.strError.empty());
    }
}

// The Вирс group address is nobody's own: as 256 it is wrong usage wherever a
// counter's own address is given; a range of watch passes over it.
TEST(CliOptions, TheGroupAddressIsNoCountersAddress) {
    // 255 and 256 are both refused for commission. For watch, 255 is refused whether it is given
    // alone, inside a list, or as a one-address range.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"-p", "x", "commission", "cfg.rnf", "--addr", "255"},
             {"-p", "x", "commission", "cfg.rnf", "--addr", "256"},
             {"-p", "x", "watch", "-a", "255"},
             {"-p", "x", "watch", "-a", "16,255"},
             {"-p", "x", "watch", "-a", "255-255"},
         }) {
        const tagPARSED r = Parse(bad);
        EXPECT_FALSE(r.bOk) << bad[4];
        EXPECT_FALSE(r.strError.empty());
    }
    // The message for the group address must contain the word "групповой" rather than a generic
    // refusal.
    EXPECT_NE(Parse({"-p", "x", "watch", "-a", "255"}).strError.find("групповой"),
              std::string::npos);
    // With 11-bit Вирс addresses, a watch range is expanded address by address and 255 is passed
    // over: 253-256 gives 253, 254, 256. -P and --addr-len count even though they come after the
    // command.
    const tagPARSED r =
        Parse({"-p", "x", "watch", "-a", "253-256", "-P", "virs", "--addr-len", "11"});
    ASSERT_TRUE(r.bOk) << r.strError;
    EXPECT_EQ(r.opts.watch.addresses, (std::vector<uint16_t>{253, 254, 256}));
}

TEST(CliOptions, HelpAndVersionWin) {
    // -h is honoured even after an unknown option that would otherwise make the line fail.
    EXPECT_TRUE(Parse({"--help"}).opts.bHelp);
    EXPECT_TRUE(Parse({"read", "--frobnicate", "-h"}).opts.bHelp);
    EXPECT_TRUE(Parse({"--version"}).opts.bVersion);
    // After "--" the word "--help" is an argument, so it asks for no help.
    EXPECT_FALSE(Parse({"show", "--", "--help"}).opts.bHelp) << "after --, a file name";
    EXPECT_NE(CliHelpText(ECliCommand::None).find("Использование: rn52ctl"), std::string::npos);
    // The version text must begin with the program name and a space.
    EXPECT_EQ(CliVersionText().rfind("rn52ctl ", 0), 0u);
}

// "--help" with a command asks for that command's help: the command is the
// first word that is no option and no option's value.
TEST(CliOptions, HelpNamesTheCommandItIsAbout) {
    // The command is the first word that is neither an option nor an option's value. In "-p info"
    // the word info is the port, so no command is named. In "frobnicate poll" frobnicate takes
    // that place, is not a command, and leaves None. In "-h -- backup", backup after "--" is still
    // read as the command.
    const std::pair<std::vector<std::string>, ECliCommand> cases[] = {
        {{"--help"}, ECliCommand::None},
        {{"poll", "--help"}, ECliCommand::Poll},
        {{"--help", "watch"}, ECliCommand::Watch},
        {{"-p", "x", "-P", "rtu", "-a5", "read", "U1", "-h"}, ECliCommand::Read},
        {{"--json", "detect", "--help"}, ECliCommand::Detect}, // a flag takes no value
        {{"--port=info", "scan", "--help"}, ECliCommand::Scan},
        {{"-p", "info", "--help"}, ECliCommand::None}, // the port's value, not a command
        {{"-p", "info", "-h", "show"}, ECliCommand::Show},
        {{"-b", "12", "commission", "a.rnf", "--help"}, ECliCommand::Commission},
        {{"frobnicate", "poll", "--help"}, ECliCommand::None},
        {{"--frob", "ports", "--help"}, ECliCommand::Ports},
        {{"-h", "--", "backup"}, ECliCommand::Backup},
    };
    for (const auto& [args, eCommand] : cases) {
        const tagPARSED r = Parse(args);
        std::string line;
        for (const auto& a : args)
            line += a + " ";
        // With help asked, each of these lines is accepted even when it holds an unknown option or
        // an unknown command.
        EXPECT_TRUE(r.bOk) << line;
        EXPECT_TRUE(r.opts.bHelp) << line;
        EXPECT_EQ(r.opts.eCommand, eCommand) << line;
    }
}

TEST(CliOptions, WrongUsageIsRefusedWithAMessage) {
    // The limits shown here: --net-wait up to 60000 ms, passwords up to 9999, a written value an
    // integer with at most one sign and no inner space, and address ranges only for detect and
    // scan.
    const std::vector<std::vector<std::string>> cases = {
        {},                                  // no command
        {"-p", "x"},                         // no command either
        {"frobnicate"},                      // unknown command
        {"-p", "x", "info", "--frobnicate"}, // unknown option
        {"info"},                            // no port
        {"-p", "", "info"},                  // empty port
        {"-p"},                              // option without its value
        {"-p", "x", "-P", "modbus", "info"}, // unknown protocol
        {"-p", "x", "-a", "0", "info"},      // address 0
        {"-p", "x", "-a", "2048", "--addr-len", "11", "info"},
        {"-p", "x", "-a", "256", "info"}, // 8-bit address too large
        {"-p", "x", "-a", "12x", "info"},
        {"-p", "x", "--addr-len", "16", "info"},
        {"-p", "x", "--addr-len", "11", "-P", "rtu", "info"}, // 11-bit only with Вирс
        {"-p", "x", "-b", "9601", "info"},
        {"-p", "x", "--data-bits", "9", "info"},
        {"-p", "x", "--parity", "mark", "info"},
        {"-p", "x", "--stop-bits", "3", "info"},
        {"-p", "tcp://gw", "info"},                 // a network address without its port
        {"-p", "mbtcp://gw:0", "info"},             // port 0
        {"-p", "x", "--net-wait", "60001", "info"}, // beyond a minute
        {"-p", "x", "--net-wait", "-1", "info"},
        {"-p", "x", "--password", "10000", "info"},
        {"-p", "x", "--password", "-1", "info"},
        {"-p", "x", "--json=yes", "info"},
        {"-p", "x", "info", "extra"}, // info takes no argument
        {"-p", "x", "read", "u1"},    // names match exactly
        {"-p", "x", "read", "PASS"},  // the password is not readable
        {"-p", "x", "read", "APLY"},
        {"-p", "x", "write"}, // nothing to write
        {"-p", "x", "write", "U1"},
        {"-p", "x", "write", "U1="},
        {"-p", "x", "write", "U1=1.5"},
        {"-p", "x", "write", "U1=5x"},
        {"-p", "x", "write", "U1=99999999999999999999"},
        {"-p", "x", "write", "U1=+-5"}, // one sign at the most
        {"-p", "x", "write", "U1= 5"},
        {"-p", "x", "write", "Nope=1"},
        {"-p", "x", "write", "PASS=1"},         // the password command does that
        {"-p", "x", "write", "Ctr=0"},          // an operating value
        {"-p", "x", "backup"},                  // no file
        {"-p", "x", "restore", "a", "b"},       // two files
        {"-p", "x", "info", "--period", "100"}, // poll options with another command
        {"-p", "x", "poll", "--count", "0"},
        {"-p", "x", "poll", "--period", "x"},
        {"-p", "x", "info", "--new", "1"},
        {"-p", "x", "password", "--new", "12345"},
        {"detect"},                                // no port
        {"-p", "x", "info", "--addr", "1-20"},     // a range is for detect only
        {"-p", "x", "info", "--bauds", "9600"},    // so are the lists
        {"-p", "x", "detect", "--addr", "20-10"},  // backwards
        {"-p", "x", "detect", "--addr", "0-10"},   // address 0
        {"-p", "x", "detect", "--addr", "1-2048"}, // beyond 11 bits
        {"-p", "x", "detect", "--addr", "1-"},
        {"-p", "x", "detect", "--protocols", "rtu,modbus"},
        {"-p", "x", "detect", "--protocols", "rtu,"},
        {"-p", "x", "detect", "--bauds", "9600,9601"},
        {"-p", "x", "detect", "extra"},
    };
    for (const auto& args : cases) {
        const tagPARSED r = Parse(args);
        std::string line;
        for (const auto& a : args)
            line += a + " ";
        // Besides failing, each refusal must carry a message for the user.
        EXPECT_FALSE(r.bOk) << line;
        EXPECT_FALSE(r.strError.empty()) << line;
    }
}

TEST(CliOptions, NamesMatchTheTableExactly) {
    // ParseAssignment is called directly with the parameter table, without going through Parse.
    const CParametersRN52 params;
    tagASSIGNMENT a;
    std::string strError;
    // -2147483649 is one below the smallest 32-bit int, so nValue holds wider values and the row's
    // own range is checked later.
    ASSERT_TRUE(ParseAssignment(params, "Cnt.t=-2147483649", a, strError)) << strError;
    EXPECT_EQ(a.nValue, -2147483649LL) << "the range is the checks' business, not the parser's";
    EXPECT_EQ(a.nRow, ROW_CNTT);
}

// The message names the first wrong argument of the line, spelled as given;
// checks between options and of the command's arguments come after all options.
TEST(CliOptions, TheFirstWrongArgumentIsTheOneNamed) {
    // Whichever wrong argument comes first is named. "--frobnicate -a 0 info" names the unknown
    // option, while "-a 0 --frobnicate info" names the bad value. "-p x info extra --frob" names
    // --frob although extra comes earlier, because command arguments are checked only after all
    // options. A short cluster names its first letter ("-xyz" gives -x, "-hx" gives -h, so help
    // does not win there). A long option must be spelled out whole: --proto and --js are refused.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{}, "не указана команда"},
        {{"--frobnicate", "-a", "0", "info"}, "неизвестный параметр: --frobnicate"},
        {{"-a", "0", "--frobnicate", "info"}, "недопустимое значение -a: \"0\""},
        {{"frobnicate", "-a", "0"}, "неизвестная команда: frobnicate"},
        {{"--addr=0", "frobnicate"}, "недопустимое значение --addr: \"0\""},
        {{"-p", "x", "-P", "modbus", "info"}, "недопустимое значение -P: \"modbus\""},
        {{"-p", "x", "--protocol=", "info"}, "недопустимое значение --protocol: \"\""},
        {{"--port=", "info"}, "недопустимое значение --port: \"\""},
        {{"-p", "x", "info", "extra", "--frob"}, "неизвестный параметр: --frob"},
        {{"-p", "x", "info", "extra"}, "лишний аргумент команды info: extra"},
        {{"info", "--frob", "-p"}, "неизвестный параметр: --frob"},
        {{"-p", "x", "info", "-b"}, "параметр -b требует значения"},
        {{"-p", "x", "info", "--baud"}, "параметр --baud требует значения"},
        {{"--json=true", "-p", "x", "info"}, "параметр --json не принимает значения"},
        {{"--json=", "-p", "x", "info"}, "параметр --json не принимает значения"},
        // Anything after one dash is an option, whatever its next character.
        {{"-p", "x", "info", "-5"}, "неизвестный параметр: -5"},
        {{"-p", "x", "info", "---x=1"}, "неизвестный параметр: ---x"},
        {{"-p", "x", "info", "--=1"}, "неизвестный параметр: --"},
        {{"-p", "x", "info", "-xyz"}, "неизвестный параметр: -x"},
        {{"-hx"}, "неизвестный параметр: -h"},
        // A long option is spelled out whole, as the help and completion show it.
        {{"-p", "x", "--proto", "rtu", "info"}, "неизвестный параметр: --proto"},
        {{"-p", "x", "--js", "info"}, "неизвестный параметр: --js"},
        {{"-p", "x", "--mqtt-q=5", "watch", "-a", "16"}, "неизвестный параметр: --mqtt-q"},
        {{"--help=1"}, "неизвестный параметр: --help"},
        {{"--version=1"}, "неизвестный параметр: --version"},
        {{""}, "неизвестная команда: "},
        {{"show", ""}, "команде show нужно одно имя файла"},
        {{"-p", "x", "info", "--period", "100"},
         "параметры --period, --count, --log и --csv относятся только к команде poll"},
        {{"-p", "x", "read", "--csv", "a.csv"},
         "параметры --period, --count, --log и --csv относятся только к команде poll"},
        {{"-p", "x", "info", "--new", "1"}, "параметр --new относится только к команде password"},
        {{"-p", "x", "info", "--csv-format", "excel"},
         "параметр --csv-format относится только к командам poll, scan, watch и commission"},
        {{"-p", "x", "poll", "--csv-format", "excel"},
         "параметр --csv-format задает формат файла --csv: укажите и --csv ФАЙЛ"},
        {{"watch", "--config", "w.toml", "--csv-format", "excel"},
         "с --config формат файла CSV задает ключ format в [csv] файла настроек"},
        {{"-p", "x", "poll", "--csv", "a.csv", "--csv-format", "xls"},
         "недопустимое значение --csv-format: \"xls\""},
        {{"-p", "x", "scan", "--period", "100"},
         "параметры --period, --count, --log и --csv относятся только к команде poll"},
        // What was given is what is named: an address list, not --mqtt.
        {{"-p", "x", "scan", "--addr", "16,17"},
         "список адресов относится только к команде watch; detect и scan принимают диапазон "
         "--addr ОТ-ДО"},
        {{"-p", "x", "info", "-a", "16,17"},
         "список адресов относится только к команде watch; detect и scan принимают диапазон "
         "--addr ОТ-ДО"},
        {{"-p", "x", "commission", "c.rnf", "--addr", "21,22"},
         "команде commission нужен адрес счетчика: --addr N"},
        {{"-p", "x", "poll", "--quiet"}, "параметр --quiet относится только к команде watch"},
        {{"-p", "x", "scan", "--mqtt-queue", "5", "-a", "16,17"},
         "параметры --mqtt..., --config и --check относятся только к команде watch"},
        {{"-p", "x", "-a", "256", "info"}, "адрес больше 255 требует --addr-len 11"},
        {{"-p", "x", "-P", "rtu", "-a", "256", "info"}, kModbusAddressText}, // as the port dialog
        {{"-p", "x", "-P", "rtu", "--data-bits", "7", "info"},
         "Протокол Modbus RTU не может работать при 7 битах данных!"},
        {{"-p", "x", "-P", "rtu", "--data-bits", "7", "watch", "-a", "16"},
         "Протокол Modbus RTU не может работать при 7 битах данных!"},
        {{"-p", "x", "--addr-len", "11", "-P", "rtu", "info"},
         "11-битные адреса есть только в протоколе Вирс (--protocol virs)"},
        {{"info"}, "не указан порт: --port ПУТЬ"},
        {{"-p", "x", "read", "Nope"}, "неизвестный параметр: Nope"},
        {{"-p", "x", "write", "U1=x"}, "значение U1 должно быть целым числом: x"},
    };
    // The message must equal the expected text exactly, not merely be non-empty.
    for (const auto& [args, text] : cases) {
        const tagPARSED r = Parse(args);
        std::string line;
        for (const auto& a : args)
            line += a + " ";
        EXPECT_FALSE(r.bOk) << line;
        EXPECT_EQ(r.strError, text) << line;
    }
}

// A value is the next argument whatever it looks like; the last of a repeated
// option counts; after "--" everything is the command or its arguments.
TEST(CliOptions, ValuesAndArgumentsAreTakenAsTheyStand) {
    // The word after -p is its value even when it looks like an option, so "--json" becomes the
    // port name and bJson stays false.
    tagPARSED r = Parse({"-p", "--json", "ports"});
    ASSERT_TRUE(r.bOk) << r.strError;
    EXPECT_EQ(r.opts.port.strPort, "--json");
    EXPECT_FALSE(r.opts.bJson);

    // Likewise "--" right after -p is the port's value, and the options after it are still parsed,
    // so -P ascii takes effect.
    r = Parse({"-p", "--", "-P", "ascii", "info"});
    ASSERT_TRUE(r.bOk) << r.strError;
    EXPECT_EQ(r.opts.port.strPort, "--") << "the value of -p, not the end of the options";
    EXPECT_EQ(r.opts.port.nProtocol, kProtocolAscii);

    // -p and --port set the same field and the last one given wins. --log takes "--port=" as its
    // file name, so that word never reaches the port.
    r = Parse({"-p=x", "--port", "a=b", "--log", "--port=", "-P", "rtu", "poll"});
    ASSERT_TRUE(r.bOk) << r.strError;
    EXPECT_EQ(r.opts.port.strPort, "a=b") << "the last one given";
    EXPECT_EQ(r.opts.strLog, "--port=");
    EXPECT_EQ(r.opts.port.nProtocol, kProtocolRtu);

    // A short option with "=" keeps the "=" as part of its value.
    r = Parse({"-p=x", "ports"});
    ASSERT_TRUE(r.bOk) << r.strError;
    EXPECT_EQ(r.opts.port.strPort, "=x") << "a short option's value is all that follows it";

    // Only the first "--" ends the options. The second one is an argument, so show receives two
    // arguments and is refused.
    r = Parse({"--", "show", "--", "-p"});
    EXPECT_FALSE(r.bOk);
    EXPECT_EQ(r.strError, "команде show нужно одно имя файла");
    // After "--", "--json=1" is a file name, so it raises no error and leaves bJson false.
    r = Parse({"--", "show", "--json=1"});
    ASSERT_TRUE(r.bOk) << r.strError;
    EXPECT_EQ(r.opts.eCommand, ECliCommand::Show);
    EXPECT_EQ(r.opts.args, std::vector<std::string>{"--json=1"});
    EXPECT_FALSE(r.opts.bJson);
    // A lone "-" is an argument, and options after it are still parsed, so --json sets bJson.
    r = Parse({"show", "-", "--json"});
    ASSERT_TRUE(r.bOk) << r.strError;
    EXPECT_EQ(r.opts.args, std::vector<std::string>{"-"}) << "a lone dash is an argument";
    EXPECT_TRUE(r.opts.bJson);
}
