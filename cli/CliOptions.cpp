/*
 * Turns rn52ctl's command line into a tagCLI_OPTIONS record and checks it. ParseCliOptions first
 * looks for -h, --help or --version before any "--", then registers every option on a CArgParser
 * through AddCliOptions. Those callbacks fill opts, plus a tagGIVEN of facts the record does not
 * keep. The parser's callback for plain words takes the first one as the command and keeps later
 * ones as arguments. After parsing, checks run in a fixed order: misplaced options, then the watch
 * --config or detect branches, else port settings, address rules, port presence, port/protocol
 * fit, watch options and arguments. CliOptionNames reuses the same registration, so help lookups
 * see exactly the names the parser accepts.
 */
#include "cli/CliOptions.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "cli/MqttUrl.h"
#include "cmdline/ArgParser.h"
#include "cmdline/Number.h"
#include "model/NetAddress.h"
#include "model/PortCheck.h"
#include "model/TextCodec.h"

#ifndef RN52_VERSION
// Used only by CliVersionText when the build gives no version of its own.
#define RN52_VERSION "0"
#endif

namespace {

// The one table of command words: CliCommandName and FindCliCommand both search kCommands, so a
// command added here gets its name and its lookup together.
struct tagCOMMAND_NAME {
    const char* szName;
    ECliCommand eCommand;
};
constexpr tagCOMMAND_NAME kCommands[] = {
    {"ports", ECliCommand::Ports},       {"info", ECliCommand::Info},
    {"read", ECliCommand::Read},         {"ops", ECliCommand::Ops},
    {"write", ECliCommand::Write},       {"poll", ECliCommand::Poll},
    {"reset", ECliCommand::Reset},       {"factory", ECliCommand::Factory},
    {"password", ECliCommand::Password}, {"search", ECliCommand::Search},
    {"backup", ECliCommand::Backup},     {"restore", ECliCommand::Restore},
    {"diff", ECliCommand::Diff},         {"show", ECliCommand::Show},
    {"detect", ECliCommand::Detect},     {"watch", ECliCommand::Watch},
    {"scan", ECliCommand::Scan},         {"commission", ECliCommand::Commission},
};

// A comma-separated list, each item through fnItem; false on an empty or bad item.
bool ParseList(std::string_view s, const std::function<bool(std::string_view)>& fnItem) {
    // Each item goes to fnItem, the last one included. "1,2" gives fnItem("1"), drops "1," and
    // gives fnItem("2"); a trailing comma in "1," gives a final empty item, so fnItem decides
    // whether an empty item is refused.
    for (;;) {
        const size_t nComma = s.find(',');
        if (!fnItem(s.substr(0, nComma)))
            return false;
        if (nComma == std::string_view::npos)
            return true;
        s.remove_prefix(nComma + 1);
    }
}

// The row of a name on the command line; -1 with the message for an unknown
// name and for "PASS", which no command reads or writes by name (szPass says why).
int FindNamedRow(const CParametersRN52& params, const std::string& name, const char* szPass,
                 std::string& strError) {
    // FindByName gives a negative row for an unknown name; strError is set only on failure.
    const int nRow = params.FindByName(name);
    if (nRow < 0)
        strError = "неизвестный параметр: " + name;
    else if (nRow == ROW_PASS)
        strError = szPass;
    // Both failures map to -1, so callers need only test for a negative row.
    return nRow < 0 || nRow == ROW_PASS ? -1 : nRow;
}

// Checks the plain words after the command and, for read and write, turns them into opts.rows or
// opts.assignments. File commands need exactly one non-empty word; every other command takes none.
bool CheckArguments(tagCLI_OPTIONS& opts, std::string& strError) {
    const std::string strCommand = CliCommandName(opts.eCommand);
    const CParametersRN52 params;
    switch (opts.eCommand) {
    case ECliCommand::Read:
        for (const std::string& name : opts.args) {
            const int nRow =
                FindNamedRow(params, name, "пароль PASS из счетчика не читается", strError);
            if (nRow < 0)
                return false;
            // FindNamedRow accepts APLY, so read refuses it here.
            if (nRow == ROW_APLY) {
                strError = "APLY - команда, ее нельзя прочитать";
                return false;
            }
            opts.rows.push_back(nRow);
        }
        // "read U2 U1 U1" leaves each row once, in table order. With no names, rows stays empty.
        std::sort(opts.rows.begin(), opts.rows.end());
        opts.rows.erase(std::unique(opts.rows.begin(), opts.rows.end()), opts.rows.end());
        return true;
    case ECliCommand::Write:
        if (opts.args.empty()) {
            strError = "команде write нужны значения ИМЯ=ЗНАЧЕНИЕ";
            return false;
        }
        // The first bad assignment stops the loop; assignments parsed before it are already in
        // opts.assignments when false is returned.
        for (const std::string& arg : opts.args) {
            tagASSIGNMENT a;
            if (!ParseAssignment(params, arg, a, strError))
                return false;
            opts.assignments.push_back(a);
        }
        return true;
    case ECliCommand::Backup:
    case ECliCommand::Restore:
    case ECliCommand::Diff:
    case ECliCommand::Show:
    case ECliCommand::Commission:
        // commission's "--addr N" is an option, not a word, so it too needs exactly one file name
        // here.
        if (opts.args.size() != 1 || opts.args[0].empty()) {
            strError = "команде " + strCommand + " нужно одно имя файла";
            return false;
        }
        return true;
    default:
        // The default case holds every command that takes no plain words, ports, info, detect,
        // scan and watch among them.
        if (!opts.args.empty()) {
            // A broker's address given without --mqtt may hold a password.
            strError = "лишний аргумент команды " + strCommand + ": " + MaskMqttUrl(opts.args[0]);
            return false;
        }
        return true;
    }
}

// A port that can never reach a counter with the protocol asked for: Modbus
// TCP frames carry no Вирс.
bool CheckPortProtocol(const tagCLI_OPTIONS& opts, std::string& strError) {
    tagNET_ADDRESS addr;
    if (!ParseNetAddress(opts.port.strPort, addr) || addr.eScheme != ENetScheme::ModbusTcp)
        return true;
    // For detect, an empty --protocols list means every protocol is tried, so it fails only when a
    // list was given and each item in it is Вирс.
    const std::vector<int>& tried = opts.detectProtocols;
    const bool bVirsOnly =
        opts.eCommand == ECliCommand::Detect
            ? !tried.empty() &&
                  std::all_of(tried.begin(), tried.end(), [](int n) { return n == kProtocolVirs; })
            : opts.port.nProtocol == kProtocolVirs;
    if (bVirsOnly)
        strError =
            std::string("Протокол Вирс не передается через Modbus TCP (mbtcp://): укажите ") +
            (opts.eCommand == ECliCommand::Detect ? "--protocols rtu,ascii"
                                                  : "--protocol rtu или ascii") +
            " или порт tcp:// или rfc2217://";
    return !bVirsOnly;
}

// What the line gave that the options record does not keep, for the checks
// after the whole line is read.
struct tagGIVEN {
    bool bPoll = false;     // --period, --count, --log or --csv
    bool bPollOnly = false; // --count or --log, which watch does not take
    bool bCsv = false;      // --csv, which scan takes as well
    bool bNew = false;
    bool bAddrRange = false; // --addr FROM-TO
    bool bAddrList = false;  // --addr N,N...
    // Set by any --addr form; commission needs it, and watch with --config is told about it.
    bool bAddrGiven = false;
    bool bDetectList = false; // --protocols or --bauds
};

// Every option of rn52ctl into opts, with what they gave besides.
void AddCliOptions(CArgParser& parser, tagCLI_OPTIONS& opts, tagGIVEN& given) {
    // A word option's code, into a field of the port record.
    auto words = [&parser](std::initializer_list<const char*> names, uint16_t& wField,
                           std::initializer_list<std::pair<const char*, int>> table) {
        // wField is a field of the caller's opts, captured by reference; it must outlive
        // parser.Parse, which holds for the opts passed in.
        parser.AddWord(names, table,
                       [&wField](int nCode) { wField = static_cast<uint16_t>(nCode); });
    };
    // A whole-number option; every value in [nMin, nMax] is taken.
    auto number = [&parser](std::initializer_list<const char*> names, uint64_t nMin, uint64_t nMax,
                            std::function<void(uint64_t)> fnSet) {
        // The range is enforced by AddNumber's bounds, so the setter always reports success.
        parser.AddNumber(names, nMin, nMax, [fnSet](uint64_t n) {
            fnSet(n);
            return true;
        });
    };

    parser.AddFlag({"--json"}, [&opts] { opts.bJson = true; });
    parser.AddFlag({"--trace"}, [&opts] { opts.bTrace = true; });
    // strPort and bPortGiven are set even when the value is then refused. A network name that
    // fails to parse is refused with the address forms folded onto one line. An empty value makes
    // the parser reject the option.
    parser.AddValue({"-p", "--port"}, [&opts](const std::string& value) {
        opts.port.strPort = value;
        opts.bPortGiven = true;
        tagNET_ADDRESS addr;
        if (IsNetPortName(value) && !ParseNetAddress(value, addr)) {
            std::string strForms = GetNetAddressForms();
            std::replace(strForms.begin(), strForms.end(), '\n', ' ');
            CArgParser::Refuse("неверный сетевой адрес порта \"" + value +
                               "\"; формы: " + strForms);
        }
        return !value.empty();
    });
    number({"--net-wait"}, 0, kMaxNetWaitMs,
           [&opts](uint64_t n) { opts.port.wNetWait = static_cast<uint16_t>(n); });
    number({"--probe-gap"}, 0, 5000,
           [&opts](uint64_t n) { opts.nProbeGapMs = static_cast<unsigned>(n); });
    parser.AddWord({"-P", "--protocol"},
                   {{"rtu", kProtocolRtu}, {"ascii", kProtocolAscii}, {"virs", kProtocolVirs}},
                   [&opts](int nCode) { opts.port.nProtocol = nCode; });
    // "N", or for detect also "FROM-TO".
    parser.AddValue({"-a", "--addr"}, [&](const std::string& value) {
        given.bAddrGiven = true;
        // A repeated --addr list replaces the previous one instead of appending. The list sets
        // neither port.wAddress nor the detect range.
        if (value.find(',') != std::string::npos) { // watch: "16,17,200"
            given.bAddrList = true;
            opts.watch.addresses.clear();
            return ParseList(value, [&](std::string_view item) {
                uint64_t n = 0;
                if (!ParseUnsigned(item, 1, 2047, n))
                    return false;
                opts.watch.addresses.push_back(static_cast<uint16_t>(n));
                return true;
            });
        }
        // "-a 5" sets port.wAddress to 5 and the range to 5-5. "1-32" sets only the range. In
        // "32-1" the upper bound must be at least the lower one, so it is refused.
        const size_t nDash = value.find('-');
        uint64_t nFrom = 0, nTo = 0;
        if (nDash == std::string::npos) {
            if (!ParseUnsigned(value, 1, 2047, nFrom))
                return false;
            opts.port.wAddress = static_cast<uint16_t>(nFrom);
            nTo = nFrom;
        } else {
            if (!ParseUnsigned(std::string_view(value).substr(0, nDash), 1, 2047, nFrom) ||
                !ParseUnsigned(std::string_view(value).substr(nDash + 1), nFrom, 2047, nTo))
                return false;
            given.bAddrRange = true;
        }
        // Either single form also becomes the detect and scan range; the list form returned
        // earlier without touching it.
        opts.wDetectFrom = static_cast<uint16_t>(nFrom);
        opts.wDetectTo = static_cast<uint16_t>(nTo);
        return true;
    });
    // Words are matched against ProtocolOptionName, so the accepted spellings are the same as
    // those --protocol takes. Order and repeats are kept as given.
    parser.AddValue({"--protocols"}, [&](const std::string& value) {
        given.bDetectList = true;
        opts.detectProtocols.clear();
        return ParseList(value, [&](std::string_view item) {
            for (int n : {kProtocolRtu, kProtocolAscii, kProtocolVirs})
                if (item == ProtocolOptionName(n)) {
                    opts.detectProtocols.push_back(n);
                    return true;
                }
            return false;
        });
    });
    parser.AddValue({"--bauds"}, [&](const std::string& value) {
        given.bDetectList = true;
        opts.detectBauds.clear();
        return ParseList(value, [&](std::string_view item) {
            uint64_t n = 0;
            // A rate is stored as its BaudIndex position, not as the rate. A number BaudIndex does
            // not know gives -1 and the item is refused.
            const int nIndex = ParseUnsigned(item, 0, 1'000'000, n) ? BaudIndex(n) : -1;
            if (nIndex < 0)
                return false;
            opts.detectBauds.push_back(static_cast<uint16_t>(nIndex));
            return true;
        });
    });
    // Stored as 0 for 8 and 1 for 11; later checks treat any nonzero wAddrLen as 11-bit.
    words({"--addr-len"}, opts.port.wAddrLen, {{"8", 0}, {"11", 1}});
    parser.AddValue({"-b", "--baud"}, [&opts](const std::string& value) {
        uint64_t n = 0;
        const int nIndex = ParseUnsigned(value, 0, 1'000'000, n) ? BaudIndex(n) : -1;
        if (nIndex < 0)
            return false;
        opts.port.wBaudIndex = static_cast<uint16_t>(nIndex);
        return true;
    });
    words({"--data-bits"}, opts.port.wDataBits, {{"7", 0}, {"8", 1}});
    words({"--parity"}, opts.port.wParity, {{"none", 0}, {"even", 1}, {"odd", 2}});
    words({"--stop-bits"}, opts.port.wStopBits, {{"1", 0}, {"2", 1}});
    // bPassword tells a given password of 0 from no password at all.
    number({"--password"}, 0, 9999, [&opts](uint64_t n) {
        opts.bPassword = true;
        opts.wPassword = static_cast<uint16_t>(n);
    });
    number({"--period"}, 0, 86'400'000, [&](uint64_t n) {
        opts.dwPeriod = static_cast<uint32_t>(n);
        given.bPoll = true;
    });
    // The lowest count is 1, so no run is given zero cycles.
    number({"--count"}, 1, UINT64_MAX, [&](uint64_t n) {
        opts.nCount = n;
        given.bPoll = given.bPollOnly = true;
    });
    // --log, like --count, marks bPollOnly, which watch refuses in CheckOwnOptions.
    parser.AddValue({"--log"}, [&](const std::string& value) {
        opts.bLog = true;
        opts.strLog = value;
        given.bPoll = given.bPollOnly = true;
        return !value.empty();
    });
    parser.AddValue({"--csv"}, [&](const std::string& value) {
        opts.bCsv = true;
        opts.strCsv = value;
        given.bCsv = true;
        return !value.empty();
    });
    // csvFormat stays empty unless given, and CheckOwnOptions tests that.
    parser.AddWord({"--csv-format"},
                   {{CsvFormatName(ECsvFormat::Plain), static_cast<int>(ECsvFormat::Plain)},
                    {CsvFormatName(ECsvFormat::Excel), static_cast<int>(ECsvFormat::Excel)}},
                   [&opts](int nCode) { opts.csvFormat = static_cast<ECsvFormat>(nCode); });
    number({"--new"}, 0, 9999, [&](uint64_t n) {
        opts.bNewPassword = true;
        opts.wNewPassword = static_cast<uint16_t>(n);
        given.bNew = true;
    });
    parser.AddValue({"--record"}, [&opts](const std::string& value) {
        opts.bRecord = true;
        opts.strRecord = value;
        return !value.empty();
    });
    parser.AddFlag({"--keep-line-settings"}, [&opts] { opts.bKeepLine = true; });
    parser.AddFlag({"--allow-open-access"}, [&opts] { opts.bAllowOpenAccess = true; });
    parser.AddValue({"--new-password-file"}, [&opts](const std::string& value) {
        opts.strNewPasswordFile = value;
        return !value.empty();
    });
    // watch's own options fill opts.watch, including the bGiven and bQuiet flags read by
    // CheckOwnOptions.
    AddWatchOptions(parser, opts.watch);
}

// The options that belong to some commands only, once the command is known.
bool CheckOwnOptions(const tagCLI_OPTIONS& opts, const tagGIVEN& g, std::string& strError) {
    using E = ECliCommand;
    // A row with an empty command list fails whenever its condition holds. For "scan --period
    // 1000", bPoll's row lists poll and watch only, so the poll message is reported. "scan --csv
    // F" passes the bCsv row.
    const E e = opts.eCommand;
    // What was given, the commands it belongs to and what is said when it
    // stands with another one; the first row that fails is the one reported.
    struct tagOWN_OPTION {
        bool bGiven;
        std::initializer_list<ECliCommand> commands;
        const char* szText;
    };
    const char* const szPoll =
        "параметры --period, --count, --log и --csv относятся только к команде poll";
    const tagOWN_OPTION own[] = {
        {opts.watch.bQuiet, {E::Watch}, "параметр --quiet относится только к команде watch"},
        // Given and not --quiet: one of the --mqtt... options.
        {opts.watch.bGiven,
         {E::Watch},
         "параметры --mqtt..., --config и --check относятся только к команде watch"},
        {g.bPollOnly, {E::Poll}, szPoll},
        {g.bPoll, {E::Poll, E::Watch}, szPoll},
        {g.bCsv, {E::Poll, E::Watch, E::Scan}, szPoll},
        {opts.csvFormat.has_value(),
         {E::Poll, E::Watch, E::Scan, E::Commission},
         "параметр --csv-format относится только к командам poll, scan, watch и commission"},
        // The file of a --config run is the configuration's own.
        {opts.csvFormat && !opts.watch.strConfig.empty(),
         {},
         "с --config формат файла CSV задает ключ format в [csv] файла настроек"},
        // Commission writes its line in the format even without a record.
        {opts.csvFormat && !opts.bCsv && e != E::Commission,
         {},
         "параметр --csv-format задает формат файла --csv: укажите и --csv ФАЙЛ"},
        {g.bNew, {E::Password}, "параметр --new относится только к команде password"},
        {g.bAddrRange,
         {E::Detect, E::Scan, E::Watch},
         "диапазон адресов относится только к командам detect, scan и watch"},
        {opts.bRecord || opts.bKeepLine || opts.bAllowOpenAccess ||
             !opts.strNewPasswordFile.empty(),
         {E::Commission},
         "параметры --record, --keep-line-settings, --allow-open-access и --new-password-file "
         "относятся только к команде commission"},
        // No option out of place but commission without its one address: no command excuses it.
        {e == E::Commission && (!g.bAddrGiven || g.bAddrRange || g.bAddrList),
         {},
         "команде commission нужен адрес счетчика: --addr N"},
        {g.bAddrList,
         {E::Watch},
         "список адресов относится только к команде watch; detect и scan принимают диапазон "
         "--addr ОТ-ДО"},
        {g.bDetectList,
         {E::Detect},
         "параметры --protocols и --bauds относятся только к команде detect"},
    };
    // Rows are tried in table order, so when several options are out of place, the earliest row
    // decides the message.
    for (const tagOWN_OPTION& o : own) {
        if (o.bGiven && std::find(o.commands.begin(), o.commands.end(), e) == o.commands.end()) {
            strError = o.szText;
            return false;
        }
    }
    return true;
}

// The command a help request is about: the first argument that is neither an
// option nor an option's value, if it names one.
ECliCommand HelpCommand(int argc, const char* const* argv) {
    // The names come from the parser's own registration, so an option that takes a value is known
    // without a second table.
    const std::vector<tagCLI_OPTION_NAME> names = CliOptionNames();
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // After "--", the next word is the command, even if it starts with a dash.
        if (arg == "--")
            return i + 1 < argc ? FindCliCommand(argv[i + 1]) : ECliCommand::None;
        // A lone "-" or any word without a leading dash is the command. FindCliCommand gives None
        // for an unknown word, and the general help is shown then.
        if (arg.size() < 2 || arg[0] != '-')
            return FindCliCommand(arg);
        // "--name=VALUE" and "-xVALUE" hold their value; "--name" and "-x" may take the next.
        if (std::any_of(names.begin(), names.end(), [arg](const tagCLI_OPTION_NAME& n) {
                return n.bValue && arg == n.strName;
            }))
            ++i;
    }
    return ECliCommand::None;
}

} // namespace

// Gives an empty name for None or any value not in kCommands.
const char* CliCommandName(ECliCommand eCommand) {
    for (const auto& c : kCommands)
        if (c.eCommand == eCommand)
            return c.szName;
    return "";
}

ECliCommand FindCliCommand(std::string_view name) {
    for (const auto& c : kCommands)
        if (name == c.szName)
            return c.eCommand;
    return ECliCommand::None;
}

// The parser and the records are throwaway, and Parse is never called, so no callback runs; only
// the names and whether each takes a value are read.
std::vector<tagCLI_OPTION_NAME> CliOptionNames() {
    tagCLI_OPTIONS opts;
    tagGIVEN given;
    CArgParser parser(true, [](const std::string&, bool) {});
    AddCliOptions(parser, opts, given);
    std::vector<tagCLI_OPTION_NAME> names;
    for (const CArgParser::tagNAME& n : parser.GetNames())
        names.push_back({n.strName, n.bValue});
    return names;
}

// Any value other than RTU or ASCII, Вирс included, is named "virs".
const char* ProtocolOptionName(int nProtocol) {
    switch (nProtocol) {
    case kProtocolRtu:
        return "rtu";
    case kProtocolAscii:
        return "ascii";
    default:
        return "virs";
    }
}

// ports lists the system's ports and show reads only a file, so neither needs --port.
bool CommandNeedsPort(ECliCommand eCommand) {
    return eCommand != ECliCommand::None && eCommand != ECliCommand::Ports &&
           eCommand != ECliCommand::Show;
}

bool ParseAssignment(const CParametersRN52& params, const std::string& strArg, tagASSIGNMENT& a,
                     std::string& strError) {
    // The split is at the first '=', so "U1=1=2" gives U1 the value "1=2", which is then refused
    // as not an integer.
    const size_t eq = strArg.find('=');
    if (eq == std::string::npos) {
        strError = "ожидается ИМЯ=ЗНАЧЕНИЕ: " + strArg;
        return false;
    }
    const std::string name = strArg.substr(0, eq);
    const int nRow = FindNamedRow(params, name, "пароль меняет команда password", strError);
    if (nRow < 0)
        return false;
    // Rows after ROW_SIG have names but are not settings, so they cannot be assigned.
    if (nRow > ROW_SIG) {
        strError = name + " не является настройкой счетчика";
        return false;
    }
    // Any 64-bit signed value is accepted here; nothing in this function limits it to the
    // setting's own range.
    if (!ParseSigned(std::string_view(strArg).substr(eq + 1), INT64_MIN, INT64_MAX, a.nValue)) {
        strError = "значение " + name + " должно быть целым числом: " + strArg.substr(eq + 1);
        return false;
    }
    a.nRow = nRow;
    // The argument is kept as written for the caller's messages.
    a.strText = strArg;
    return true;
}

bool ParseCliOptions(int argc, const char* const* argv, tagCLI_OPTIONS& opts,
                     std::string& strError) {
    // Help and version win over anything before "--", even over a value.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--")
            break;
        if (arg == "-h" || arg == "--help") {
            opts.bHelp = true;
            opts.eCommand = HelpCommand(argc, argv);
            return true;
        }
        if (arg == "--version") {
            opts.bVersion = true;
            return true;
        }
    }

    tagGIVEN given;
    // An unknown option is named as written: "--foo=1" gives "--foo", and "-xyz" gives "-x". The
    // first plain word must be a command; every later one is kept as an argument.
    CArgParser parser(true, [&opts](const std::string& arg, bool bOption) {
        // Named as written: a long option up to its '=', a short one by its letter.
        if (bOption)
            CArgParser::Refuse("неизвестный параметр: " +
                               arg.substr(0, arg.rfind("--", 0) == 0 ? arg.find('=') : 2));
        if (opts.eCommand != ECliCommand::None) {
            opts.args.push_back(arg);
            return;
        }
        opts.eCommand = FindCliCommand(arg);
        if (opts.eCommand == ECliCommand::None)
            CArgParser::Refuse("неизвестная команда: " + arg);
    });
    AddCliOptions(parser, opts, given);
    // A parser failure has already put its message in strError.
    if (!parser.Parse(argc, argv, strError))
        return false;

    if (opts.eCommand == ECliCommand::None) {
        strError = "не указана команда";
        return false;
    }
    // Misplaced options are judged before any port rule, so they are reported first.
    if (!CheckOwnOptions(opts, given, strError))
        return false;
    // With --config, the lines and counters come from the file, so the port checks below are
    // skipped. CheckWatchConfigOptions is told whether --addr or poll options were given.
    if (opts.eCommand == ECliCommand::Watch && !opts.watch.strConfig.empty())
        return CheckWatchConfigOptions(opts, given.bAddrGiven || given.bPoll, strError) &&
               CheckArguments(opts, strError);
    if (opts.eCommand == ECliCommand::Detect) {
        // The line settings are what it looks for: only the port is needed.
        if (!opts.bPortGiven) {
            strError = "не указан порт: --port ПУТЬ";
            return false;
        }
        return CheckPortProtocol(opts, strError) && CheckArguments(opts, strError);
    }
    // The port dialog's rules; mbtcp:// with Вирс is CheckPortProtocol's, naming the options.
    switch (const EPortFault eFault = CheckPortSettings(opts.port, false)) {
    case EPortFault::None:
        break;
    case EPortFault::EightBitAddressOver255:
        strError = "адрес больше 255 требует --addr-len 11";
        return false;
    default:
        strError = PortFaultText(eFault);
        return false;
    }
    // Address 255 is refused for commission with kGroupAddressText.
    if (opts.eCommand == ECliCommand::Commission && opts.port.wAddress == 255) {
        strError = kGroupAddressText;
        return false;
    }
    // The default protocol is Вирс, so "--addr-len 11" alone passes; with "-P rtu" it fails here.
    if (opts.port.wAddrLen != 0 && opts.port.nProtocol != kProtocolVirs) {
        strError = "11-битные адреса есть только в протоколе Вирс (--protocol virs)";
        return false;
    }
    // A port is required only by commands that need one, so ports and show pass without it.
    if (CommandNeedsPort(opts.eCommand) && !opts.bPortGiven) {
        strError = "не указан порт: --port ПУТЬ";
        return false;
    }
    if (CommandNeedsPort(opts.eCommand) && !CheckPortProtocol(opts, strError))
        return false;
    // Watch gets the parsed range and whether a range form was given, since a single address also
    // fills that range.
    if (opts.eCommand == ECliCommand::Watch &&
        !CheckWatchOptions(opts, opts.wDetectFrom, opts.wDetectTo, given.bAddrRange, strError))
        return false;
    return CheckArguments(opts, strError);
}

// The text --version prints, with the build's RN52_VERSION.
std::string CliVersionText() {
    return std::string("rn52ctl ") + RN52_VERSION;
}
