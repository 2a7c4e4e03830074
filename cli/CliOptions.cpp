#include "cli/CliOptions.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "cli/MqttUrl.h"
#include "cmdline/ArgParser.h"
#include "cmdline/Number.h"
#include "model/NetAddress.h"
#include "model/TextCodec.h"

#ifndef RN52_VERSION
#define RN52_VERSION "0"
#endif

namespace {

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
    const int nRow = params.FindByName(name);
    if (nRow < 0)
        strError = "неизвестный параметр: " + name;
    else if (nRow == ROW_PASS)
        strError = szPass;
    return nRow < 0 || nRow == ROW_PASS ? -1 : nRow;
}

const char* CommandName(ECliCommand e) {
    for (const auto& c : kCommands)
        if (c.eCommand == e)
            return c.szName;
    return "";
}

bool CheckArguments(tagCLI_OPTIONS& opts, std::string& strError) {
    const std::string strCommand = CommandName(opts.eCommand);
    const CParametersRN52 params;
    switch (opts.eCommand) {
    case ECliCommand::Read:
        for (const std::string& name : opts.args) {
            const int nRow =
                FindNamedRow(params, name, "пароль PASS из счетчика не читается", strError);
            if (nRow < 0)
                return false;
            if (nRow == ROW_APLY) {
                strError = "APLY - команда, ее нельзя прочитать";
                return false;
            }
            opts.rows.push_back(nRow);
        }
        std::sort(opts.rows.begin(), opts.rows.end());
        opts.rows.erase(std::unique(opts.rows.begin(), opts.rows.end()), opts.rows.end());
        return true;
    case ECliCommand::Write:
        if (opts.args.empty()) {
            strError = "команде write нужны значения ИМЯ=ЗНАЧЕНИЕ";
            return false;
        }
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
        if (opts.args.size() != 1 || opts.args[0].empty()) {
            strError = "команде " + strCommand + " нужно одно имя файла";
            return false;
        }
        return true;
    default:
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
    bool bNew = false;
    bool bAddrRange = false; // --addr FROM-TO
    bool bAddrList = false;  // --addr N,N...
    bool bAddrGiven = false;
    bool bDetectList = false; // --protocols or --bauds
};

// Every option of rn52ctl into opts, with what they gave besides.
void AddCliOptions(CArgParser& parser, tagCLI_OPTIONS& opts, tagGIVEN& given) {
    // A word option's code, into a field of the port record.
    auto words = [&parser](std::initializer_list<const char*> names, uint16_t& wField,
                           std::initializer_list<std::pair<const char*, int>> table) {
        parser.AddWord(names, table,
                       [&wField](int nCode) { wField = static_cast<uint16_t>(nCode); });
    };
    // A whole-number option; every value in [nMin, nMax] is taken.
    auto number = [&parser](std::initializer_list<const char*> names, uint64_t nMin, uint64_t nMax,
                            std::function<void(uint64_t)> fnSet) {
        parser.AddNumber(names, nMin, nMax, [fnSet](uint64_t n) {
            fnSet(n);
            return true;
        });
    };

    parser.AddFlag({"--json"}, [&opts] { opts.bJson = true; });
    parser.AddFlag({"--trace"}, [&opts] { opts.bTrace = true; });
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
        opts.wDetectFrom = static_cast<uint16_t>(nFrom);
        opts.wDetectTo = static_cast<uint16_t>(nTo);
        return true;
    });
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
            const int nIndex = ParseUnsigned(item, 0, 1'000'000, n) ? BaudIndex(n) : -1;
            if (nIndex < 0)
                return false;
            opts.detectBauds.push_back(static_cast<uint16_t>(nIndex));
            return true;
        });
    });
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
    number({"--password"}, 0, 9999, [&opts](uint64_t n) {
        opts.bPassword = true;
        opts.wPassword = static_cast<uint16_t>(n);
    });
    number({"--period"}, 0, 86'400'000, [&](uint64_t n) {
        opts.dwPeriod = static_cast<uint32_t>(n);
        given.bPoll = true;
    });
    number({"--count"}, 1, UINT64_MAX, [&](uint64_t n) {
        opts.nCount = n;
        given.bPoll = given.bPollOnly = true;
    });
    parser.AddValue({"--log"}, [&](const std::string& value) {
        opts.bLog = true;
        opts.strLog = value;
        given.bPoll = given.bPollOnly = true;
        return !value.empty();
    });
    parser.AddValue({"--csv"}, [&](const std::string& value) {
        opts.bCsv = true;
        opts.strCsv = value;
        given.bPoll = true;
        return !value.empty();
    });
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
    AddWatchOptions(parser, opts.watch);
}

// The options that belong to some commands only, once the command is known.
bool CheckOwnOptions(const tagCLI_OPTIONS& opts, const tagGIVEN& g, std::string& strError) {
    using E = ECliCommand;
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
        {opts.watch.bGiven || g.bAddrList,
         {E::Watch},
         "параметры --mqtt... и список адресов относятся только к команде watch"},
        {g.bPollOnly, {E::Poll}, szPoll},
        {g.bPoll, {E::Poll, E::Watch}, szPoll},
        {g.bNew, {E::Password}, "параметр --new относится только к команде password"},
        {g.bAddrRange,
         {E::Detect, E::Scan, E::Watch},
         "диапазон адресов относится только к командам detect, scan и watch"},
        {opts.bRecord, {E::Commission}, "параметр --record относится только к команде commission"},
        // No option out of place but commission without its one address: no command excuses it.
        {e == E::Commission && (!g.bAddrGiven || g.bAddrRange || g.bAddrList),
         {},
         "команде commission нужен адрес счетчика: --addr N"},
        {g.bDetectList,
         {E::Detect},
         "параметры --protocols и --bauds относятся только к команде detect"},
    };
    for (const tagOWN_OPTION& o : own) {
        if (o.bGiven && std::find(o.commands.begin(), o.commands.end(), e) == o.commands.end()) {
            strError = o.szText;
            return false;
        }
    }
    return true;
}

} // namespace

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

bool CommandNeedsPort(ECliCommand eCommand) {
    return eCommand != ECliCommand::None && eCommand != ECliCommand::Ports &&
           eCommand != ECliCommand::Show;
}

bool ParseAssignment(const CParametersRN52& params, const std::string& strArg, tagASSIGNMENT& a,
                     std::string& strError) {
    const size_t eq = strArg.find('=');
    if (eq == std::string::npos) {
        strError = "ожидается ИМЯ=ЗНАЧЕНИЕ: " + strArg;
        return false;
    }
    const std::string name = strArg.substr(0, eq);
    const int nRow = FindNamedRow(params, name, "пароль меняет команда password", strError);
    if (nRow < 0)
        return false;
    if (nRow > ROW_SIG) {
        strError = name + " не является настройкой счетчика";
        return false;
    }
    if (!ParseSigned(std::string_view(strArg).substr(eq + 1), INT64_MIN, INT64_MAX, a.nValue)) {
        strError = "значение " + name + " должно быть целым числом: " + strArg.substr(eq + 1);
        return false;
    }
    a.nRow = nRow;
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
            return true;
        }
        if (arg == "--version") {
            opts.bVersion = true;
            return true;
        }
    }

    tagGIVEN given;
    CArgParser parser(true, [&opts](const std::string& arg, bool bOption) {
        // Named as written: a long option up to its '=', a short one by its letter.
        if (bOption)
            CArgParser::Refuse("неизвестный параметр: " +
                               arg.substr(0, arg.rfind("--", 0) == 0 ? arg.find('=') : 2));
        if (opts.eCommand != ECliCommand::None) {
            opts.args.push_back(arg);
            return;
        }
        for (const auto& c : kCommands)
            if (arg == c.szName)
                opts.eCommand = c.eCommand;
        if (opts.eCommand == ECliCommand::None)
            CArgParser::Refuse("неизвестная команда: " + arg);
    });
    AddCliOptions(parser, opts, given);
    if (!parser.Parse(argc, argv, strError))
        return false;

    if (opts.eCommand == ECliCommand::None) {
        strError = "не указана команда";
        return false;
    }
    if (!CheckOwnOptions(opts, given, strError))
        return false;
    if (opts.eCommand == ECliCommand::Detect) {
        // The line settings are what it looks for: only the port is needed.
        if (!opts.bPortGiven) {
            strError = "не указан порт: --port ПУТЬ";
            return false;
        }
        return CheckPortProtocol(opts, strError) && CheckArguments(opts, strError);
    }
    if (opts.port.nProtocol != kProtocolVirs && opts.port.wAddress > 255) {
        strError = kModbusAddressText;
        return false;
    }
    if (opts.port.wAddrLen == 0 && opts.port.wAddress > 255) {
        strError = "адрес больше 255 требует --addr-len 11";
        return false;
    }
    if (opts.port.wAddrLen != 0 && opts.port.nProtocol != kProtocolVirs) {
        strError = "11-битные адреса есть только в протоколе Вирс (--protocol virs)";
        return false;
    }
    if (CommandNeedsPort(opts.eCommand) && !opts.bPortGiven) {
        strError = "не указан порт: --port ПУТЬ";
        return false;
    }
    if (CommandNeedsPort(opts.eCommand) && !CheckPortProtocol(opts, strError))
        return false;
    if (opts.eCommand == ECliCommand::Watch &&
        !CheckWatchOptions(opts, opts.wDetectFrom, opts.wDetectTo, given.bAddrRange, strError))
        return false;
    return CheckArguments(opts, strError);
}

std::string CliVersionText() {
    return std::string("rn52ctl ") + RN52_VERSION;
}

const char* CliUsageText() {
    return "Использование: rn52ctl [параметры] КОМАНДА [аргументы]\n"
           "\n"
           "Настройка счетчика импульсов РН52 из терминала: те же операции с\n"
           "устройством и те же файлы конфигурации, что и в программе cfgrn52.\n"
           "\n"
           "Параметры:\n"
           "  -p, --port ПУТЬ          последовательный порт (нужен каждой команде,\n"
           "                           обращающейся к счетчику), например /dev/ttyUSB0,\n"
           "                           или сервер в сети: tcp://ХОСТ:ПОРТ (прозрачный),\n"
           "                           rfc2217://ХОСТ:ПОРТ (RFC 2217), mbtcp://ХОСТ:ПОРТ\n"
           "                           (Modbus TCP, только протоколы rtu и ascii)\n"
           "  -P, --protocol rtu|ascii|virs\n"
           "                           протокол обмена; по умолчанию virs (Вирс)\n"
           "  -a, --addr N             адрес устройства; по умолчанию 16\n"
           "      --addr-len 8|11      длина адреса в битах; по умолчанию 8\n"
           "                           (11 бит - только в протоколе Вирс)\n"
           "  -b, --baud N             скорость: 2400 4800 9600 14400 19200 28800 38400\n"
           "                           57600 115200; по умолчанию 9600\n"
           "      --data-bits 7|8      биты данных; по умолчанию 8\n"
           "      --parity none|even|odd\n"
           "                           четность; по умолчанию none\n"
           "      --stop-bits 1|2      стоповые биты; по умолчанию 1\n"
           "      --net-wait MS        надбавка к времени ожидания ответа через сеть,\n"
           "                           мс (0..60000); по умолчанию 200\n"
           "      --probe-gap MS       пауза между запросами search и detect, мс\n"
           "                           (0..5000); по умолчанию 0\n"
           "      --password N         пароль (0..9999), если счетчик его запросит; без\n"
           "                           него пароль спрашивается на терминале без эха\n"
           "      --json               вывод на стандартный вывод в формате JSON\n"
           "      --trace              обмен по линии на стандартный вывод ошибок: по\n"
           "                           строке на запрос и на ответ (время, интервал,\n"
           "                           направление, порт, байты, текст, значение,\n"
           "                           результат через табуляцию)\n"
           "  -h, --help               эта справка\n"
           "      --version            версия программы\n"
           "\n"
           "Команды:\n"
           "  ports                    список последовательных портов\n"
           "  info                     опознать счетчик: имя, версия ПО, режим Cur\n"
           "  read [ИМЯ...]            считать настройки; без имен - строки 0..23\n"
           "                           таблицы (кроме PASS)\n"
           "  ops                      считать оперативные параметры и вывести тексты\n"
           "                           индикаторов\n"
           "  write ИМЯ=ЗНАЧЕНИЕ...    записать значения (ЗНАЧЕНИЕ - хранимое целое);\n"
           "                           значения проверяются по тем же правилам, что и\n"
           "                           на страницах настроек, по порядку\n"
           "  poll [--period МС] [--count N] [--log ФАЙЛ] [--csv ФАЙЛ]\n"
           "                           периодический опрос, строка на цикл (по\n"
           "                           умолчанию 500 мс, до Ctrl+C); --log пишет файл\n"
           "                           регистрации\n"
           "                           --csv пишет значения в файл CSV (UTF-8, время\n"
           "                           ISO 8601, скорость счета в имп/с)\n"
           "  reset                    выдать команду СБРОС\n"
           "  factory                  установить заводские настройки\n"
           "  password [--new N]       сменить пароль\n"
           "  search                   поиск счетчика на линии (8-битные, затем\n"
           "                           11-битные адреса)\n"
           "  detect [--protocols rtu,ascii,virs] [--bauds СПИСОК] [--addr ОТ-ДО]\n"
           "                           определить настройки связи счетчика: перебор\n"
           "                           протоколов, скоростей, битов данных, четности и\n"
           "                           адресов, самые частые первыми; найденные\n"
           "                           настройки печатаются как параметры rn52ctl.\n"
           "                           По умолчанию все протоколы и скорости, адреса\n"
           "                           1-255; адреса выше 255 - 11-битные (Вирс).\n"
           "                           В счетчик ничего не записывается\n"
           "  scan [--addr ОТ-ДО]      счетчики на линии: опрос каждого адреса при\n"
           "                           заданных настройках связи и протоколе; по\n"
           "                           умолчанию адреса 1-254 (1-2047 при --addr-len 11).\n"
           "                           Строка на адрес: АДРЕС, имя, версия ПО, Cur,\n"
           "                           CEU, настройки линии счетчика и \"конфликт\", если\n"
           "                           ответили два счетчика сразу; Ctrl+C завершает\n"
           "                           с тем, что найдено\n"
           "  commission ФАЙЛ [--record ФАЙЛ] --addr N\n"
           "                           ввод в эксплуатацию: счетчик на заводских\n"
           "                           настройках (адрес 16, 9600 8N1, или на заданных\n"
           "                           --baud, --data-bits, --parity, --stop-bits)\n"
           "                           получает все настройки файла конфигурации\n"
           "                           (.rnf) с адресом N, программа переходит на\n"
           "                           настройки линии из файла и проверяет все\n"
           "                           настройки чтением. Отказ, если на адресе N уже\n"
           "                           отвечает счетчик. Пароль - только --password.\n"
           "                           Строка CSV итога на стандартный вывод;\n"
           "                           --record дописывает ее в файл (время, адрес,\n"
           "                           имя, версия, результат, расхождения)\n"
           "  backup ФАЙЛ              считать все настройки и сохранить файл\n"
           "                           конфигурации (.rnf)\n"
           "  restore ФАЙЛ             открыть файл конфигурации и записать настройки\n"
           "  diff ФАЙЛ                сравнить счетчик с файлом: ИМЯ, текст в файле,\n"
           "                           текст в счетчике\n"
           "  show ФАЙЛ                показать настройки файла (счетчик не нужен)\n"
           "  watch [-a N,N...|ОТ-ДО] [--period МС] [--csv ФАЙЛ] [--mqtt URL] [--quiet]\n"
           "                           опрос нескольких счетчиков без остановки: строка\n"
           "                           на счетчик за цикл (по умолчанию 500 мс, до\n"
           "                           Ctrl+C или SIGTERM); молчащий счетчик - пропуск\n"
           "                           с причиной, потерянный порт открывается заново.\n"
           "                           --csv: столбцы poll --csv, адрес и состояние;\n"
           "                           файл watch дописывается. --quiet: без строк на\n"
           "                           стандартный вывод.\n"
           "                           --mqtt mqtt://[ИМЯ@]ХОСТ[:ПОРТ]/ПРЕФИКС или\n"
           "                           mqtts://... с --mqtt-ca ФАЙЛ: JSON в\n"
           "                           ПРЕФИКС/АДРЕС/values, состояние в\n"
           "                           ПРЕФИКС/АДРЕС/status и ПРЕФИКС/status; пароль\n"
           "                           брокера - из --mqtt-password-file ФАЙЛ или\n"
           "                           переменной RN52_MQTT_PASSWORD; --mqtt-queue N -\n"
           "                           сообщений в очереди без брокера (3600)\n"
           "\n"
           "ИМЯ - имя параметра протокола, как в таблице: bPS, A.Len, U1, Cnt.t...\n"
           "Вывод read и show: ИМЯ<TAB>ЗНАЧЕНИЕ<TAB>ТЕКСТ, по строке на параметр.\n"
           "\n"
           "Код завершения: 0 - успешно; 1 - обмен или запись не удались или\n"
           "отклонены; 2 - неверный вызов; 3 - файл не прочитан или не записан;\n"
           "4 - счетчик не ответил (info, search, detect, scan, commission); 5 - найдены\n"
           "различия (diff, commission).\n";
}
