/*
 * Turns the rn52sim command line into tagSIM_OPTIONS and then into configured counters.
 * ParseSimOptions registers every option with CArgParser. Counter options collect as name/value
 * strings on the current counter, which is opts itself until a second --addr appends a copy of the
 * pre-first-address options to opts.more. MakeSimCounters builds one counter for opts and one for
 * each entry of more, and ApplyCounter writes each counter's settings in order. It then applies
 * the password, version text and pulse rate, the line-wide wire-timing, seed and late delay, and
 * the faults. Ranges are checked while parsing; names and table limits are checked when applied.
 */
#include "sim/SimOptions.h"

#include "cmdline/ArgParser.h"
#include "cmdline/Number.h"
#include "model/PortSettings.h"
#include "model/TextCodec.h"
#include "sim/SimTcpServer.h"

namespace {
// A rate without a dot is a whole count 1..1e9 put in nEvery ("3": every third request). With a
// dot it is a probability in (0, 1] ("0.25"), and "0.0" is refused. "1" and "1.0" therefore
// differ: the first sets nEvery, the second sets probability 1.
bool ParseRate(const std::string& s, tagSIM_FAULT& f) {
    if (s.find('.') == std::string::npos) {
        uint64_t n = 0;
        if (!ParseUnsigned(s, 1, 1'000'000'000, n))
            return false;
        f.nEvery = static_cast<uint32_t>(n);
        return true;
    }
    double p = 0;
    if (!ParseFraction(s, 0.0, 1.0, p) || p == 0.0)
        return false;
    f.dProbability = p;
    return true;
}
} // namespace

// The help text describes the per-counter scoping that ParseSimOptions builds with common and cur.
const char* SimUsageText() {
    return "Использование: rn52sim [--link ПУТЬ] [--addr N] [--addr-len 8|11] [--baud N]\n"
           "               [--stop-bits 1|2] [--cur 0|1|2|3] [--password N]\n"
           "               [--version-text ТЕКСТ] [--set ИМЯ=ЗНАЧЕНИЕ]...\n"
           "               [--wire-timing] [--fault ВИД[:ЧАСТОТА]]...\n"
           "               [--listen tcp:[ХОСТ:]ПОРТ | mbtcp:[ХОСТ:]ПОРТ]...\n"
           "\n"
           "Имитатор счетчика импульсов РН52 на псевдотерминале. Первой строкой\n"
           "выводит \"port: <путь>\" и отвечает по протоколам Modbus RTU, Modbus ASCII\n"
           "и Вирс до сигнала SIGINT или SIGTERM. С --listen вместо псевдотерминала\n"
           "слушает TCP-порт и выводит \"port: tcp://ХОСТ:ПОРТ\" (или mbtcp://) для\n"
           "каждого.\n"
           "\n"
           "Несколько счетчиков на одной линии: каждый следующий --addr добавляет\n"
           "счетчик. Параметры счетчика (--addr-len, --baud, --stop-bits, --data-bits,\n"
           "--parity, --cur, --password, --version-text, --set, --pulse-rate, --fault)\n"
           "до первого --addr относятся ко всем счетчикам, после --addr - только к\n"
           "нему. Отвечает только счетчик с адресом из запроса; два счетчика с одним\n"
           "адресом отвечают вместе, и их кадры искажают друг друга. Например:\n"
           "  rn52sim --baud 19200 --addr 16 --addr 17 --set U1=5 --addr 200\n"
           "\n"
           "Параметры:\n"
           "  --link ПУТЬ            создать символическую ссылку ПУТЬ на порт\n"
           "  --addr N               базовый адрес Addr (1..254, до 2047 при --addr-len 11,\n"
           "                         кроме 255); по умолчанию 16; повторный --addr\n"
           "                         добавляет на линию еще один счетчик\n"
           "  --addr-len 8|11        длина сетевого адреса A.Len; по умолчанию 8\n"
           "  --baud N               скорость bPS: 2400, 4800, 9600, 14400, 19200, 28800,\n"
           "                         38400, 57600, 115200; по умолчанию 9600\n"
           "  --stop-bits 1|2        стоповые биты Sbit; по умолчанию 1\n"
           "  --data-bits 7|8        биты данных Len (на псевдотерминале не сравниваются)\n"
           "  --parity none|even|odd четность PrtY (на псевдотерминале не сравнивается)\n"
           "  --cur 0|1|2|3          режим устройства Cur; по умолчанию 0\n"
           "  --password N           пользовательский пароль 0..9999; по умолчанию 0\n"
           "  --version-text ТЕКСТ   версия ПО ver, до 4 символов; по умолчанию 1.00\n"
           "  --set ИМЯ=ЗНАЧЕНИЕ     начальное значение параметра по имени из таблицы\n"
           "                         (bPS, A.Len, U1, Cnt.t, Ctr, StSt...): целое число,\n"
           "                         для dev и ver текст; можно повторять\n"
           "  --pulse-rate R         импульсов в секунду в режиме старт; по умолчанию 10\n"
           "  --wire-timing          отвечать не раньше времени передачи запроса и ответа\n"
           "                         по линии (11 бит на символ), паузы 3.5 символа для RTU\n"
           "                         и задержки rS.dL\n"
           "  --fault ВИД[:ЧАСТОТА]  сбой: silence (нет ответа), late (поздний ответ),\n"
           "                         bad-checksum (неверная контрольная сумма),\n"
           "                         other-address (ответ с другого адреса), noise (помехи\n"
           "                         перед кадром), truncated (обрезанный кадр), refuse\n"
           "                         (отказ в записи значения), close (разрыв\n"
           "                         соединения TCP вместо ответа); ЧАСТОТА: N - каждый N-й\n"
           "                         запрос, дробное число 0..1 - вероятность; по\n"
           "                         умолчанию каждый запрос; можно повторять\n"
           "  --seed N               начальное число генератора вероятностных сбоев\n"
           "  --late-ms N            задержка позднего ответа, мс; по умолчанию 600\n"
           "  --listen tcp:[ХОСТ:]ПОРТ\n"
           "                         прозрачный поток TCP в любом из трех протоколов, как\n"
           "                         на псевдотерминале; ХОСТ по умолчанию 127.0.0.1,\n"
           "                         ПОРТ 0 - любой свободный\n"
           "  --listen mbtcp:[ХОСТ:]ПОРТ\n"
           "                         Modbus TCP (заголовок MBAP, unit id = адрес); можно\n"
           "                         повторять\n"
           "  --help                 эта справка\n";
}

bool ParseSimOptions(int argc, const char* const* argv, tagSIM_OPTIONS& opts,
                     std::string& strError) {
    // No "--" ends the options here: it is as unknown as any other stray word.
    // Counter options go to the counter of the last --addr.
    tagSIM_COUNTER_OPTIONS common; // those before the first --addr
    bool bAddrSeen = false;
    // Returns opts until the second --addr, then the last counter in more. It is called anew for
    // each option, so a reallocation of more never leaves a stale reference.
    auto cur = [&opts]() -> tagSIM_COUNTER_OPTIONS& {
        return opts.more.empty() ? opts : opts.more.back();
    };
    // "-h" is accepted here as help. Any other word is refused, and a long option is cut at '=',
    // so "--foo=1" is reported as "--foo".
    CArgParser parser(false, [&opts](const std::string& arg, bool) {
        if (arg == "-h") {
            opts.bHelp = true;
            return;
        }
        CArgParser::Refuse("неизвестный параметр " +
                           (arg.rfind("--", 0) == 0 ? arg.substr(0, arg.find('=')) : arg));
    });
    // A word option that becomes the code of a counter setting.
    auto setting = [&parser, &cur](const char* szName, const char* szSetting,
                                   std::initializer_list<std::pair<const char*, int>> words) {
        // The word's code is stored as a decimal string; "--parity even" adds ("PrtY", "1").
        parser.AddWord({szName}, words, [&cur, szSetting](int nCode) {
            cur().settings.emplace_back(szSetting, std::to_string(nCode));
        });
    };

    parser.AddFlag({"--help"}, [&opts] { opts.bHelp = true; });
    parser.AddValue({"--link"}, [&opts](const std::string& value) {
        opts.strLink = value;
        // An empty path is refused.
        return !value.empty();
    });
    // 255 is the Вирс group address and is refused. Whether a number above 255 fits is checked
    // later in ApplyCounter against A.Len.
    parser.AddNumber({"--addr"}, 1, 2047, [&](uint64_t n) {
        if (n == kSimGroupAddress)
            return false;
        // The first --addr snapshots everything seen so far as common. Each later --addr starts a
        // new counter from that snapshot. For "--baud 19200 --addr 16 --addr 17 --set U1=5",
        // counter 1 gets bPS and Addr 16, and counter 2 gets bPS, Addr 17 and U1=5.
        if (!bAddrSeen)
            common = opts;
        else
            opts.more.push_back(common);
        bAddrSeen = true;
        cur().settings.emplace_back("Addr", std::to_string(n));
        return true;
    });
    setting("--addr-len", "A.Len", {{"8", 0}, {"11", 1}});
    parser.AddNumber({"--baud"}, 1, 1'000'000, [&cur](uint64_t n) {
        // BaudIndex gives a negative index for a rate it does not know. The setting is appended
        // anyway, but the handler returns false for it.
        const int nIndex = BaudIndex(n);
        cur().settings.emplace_back("bPS", std::to_string(nIndex));
        return nIndex >= 0;
    });
    setting("--stop-bits", "Sbit", {{"1", 0}, {"2", 1}});
    setting("--data-bits", "Len", {{"7", 0}, {"8", 1}});
    setting("--parity", "PrtY", {{"none", 0}, {"even", 1}, {"odd", 2}});
    parser.AddNumber({"--cur"}, 0, 3, [&cur](uint64_t n) {
        cur().settings.emplace_back("Cur", std::to_string(n));
        return true;
    });
    // The flag and number are stored before the check. 8637 is refused because writing it to
    // "PASS" means access without password, so it cannot be a user password.
    parser.AddNumber({"--password"}, 0, 9999, [&cur](uint64_t n) {
        cur().bPassword = true;
        cur().nPassword = static_cast<unsigned>(n);
        return n != kSimPassNoPassword;
    });
    parser.AddValue({"--version-text"}, [&cur](const std::string& value) {
        cur().bVersion = true;
        cur().strVersion = value;
        // The limit counts cp1251 bytes, so four Cyrillic letters fit.
        return Utf8ToCp1251(value).size() <= 4;
    });
    parser.AddValue({"--set"}, [&cur](const std::string& value) {
        // The split is at the first '=', so the value may itself contain '='. A missing '=' or an
        // empty name is refused. The name and the value are checked only in ApplyCounter.
        const size_t eq = value.find('=');
        if (eq == std::string::npos || eq == 0)
            CArgParser::Refuse("--set ожидает ИМЯ=ЗНАЧЕНИЕ, получено \"" + value + "\"");
        cur().settings.emplace_back(value.substr(0, eq), value.substr(eq + 1));
        return true;
    });
    parser.AddValue({"--listen"}, [&opts](const std::string& value) {
        ESimNetMode eMode;
        std::string strHost;
        uint16_t wPort = 0;
        // Only the syntax is checked here; the original text is kept in opts.listen.
        if (!ParseSimListen(value, eMode, strHost, wPort))
            return false;
        opts.listen.push_back(value);
        return true;
    });
    // Wire-timing, --seed and --late-ms go to opts rather than cur(), and ApplyCounter gives every
    // counter the same values.
    parser.AddFlag({"--wire-timing"}, [&opts] { opts.bWireTiming = true; });
    parser.AddValue({"--fault"}, [&cur](const std::string& value) {
        // Without a colon, substr(0, npos) is the whole word and the fault keeps its default of
        // every request. "late:3" is Late on every third request, and "noise:0.5" is Noise with
        // probability one half.
        const size_t colon = value.find(':');
        tagSIM_FAULT f;
        if (!SimFaultFromName(value.substr(0, colon), f.eKind) ||
            (colon != std::string::npos && !ParseRate(value.substr(colon + 1), f)))
            return false;
        cur().faults.push_back(f);
        return true;
    });
    parser.AddNumber({"--seed"}, 0, UINT32_MAX, [&opts](uint64_t n) {
        opts.nSeed = static_cast<unsigned>(n);
        return true;
    });
    parser.AddNumber({"--late-ms"}, 0, 600'000, [&opts](uint64_t n) {
        opts.nLateMs = static_cast<unsigned>(n);
        return true;
    });
    parser.AddValue({"--pulse-rate"}, [&cur](const std::string& value) {
        double d = 0;
        // A fractional rate from 0 to 1e6 pulses per second is accepted.
        if (!ParseFraction(value, 0.0, 1e6, d))
            return false;
        cur().bPulseRate = true;
        cur().dPulseRate = d;
        return true;
    });
    return parser.Parse(argc, argv, strError);
}

namespace {
// Settings are written in command-line order, so a later one of the same name wins. "dev" and
// "ver" go through SetText; every other value must be an integer within ±INT64_MAX/2. GetParameter
// is tried first so that an unknown name and an out-of-range value get different messages. The
// first failure stops the counter with strError set, and the writes made before it stay in place.
bool ApplyCounter(const tagSIM_COUNTER_OPTIONS& own, const tagSIM_OPTIONS& opts,
                  CSimCounter& counter, std::string& strError) {
    for (const auto& [name, value] : own.settings) {
        if (name == "dev" || name == "ver") {
            if (!counter.SetText(name, value)) {
                strError = "значение " + name + " длиннее 4 символов: \"" + value + "\"";
                return false;
            }
            continue;
        }
        int64_t n = 0;
        if (!ParseSigned(value, INT64_MIN / 2, INT64_MAX / 2, n)) {
            strError = "значение " + name + " не целое число: \"" + value + "\"";
            return false;
        }
        int64_t nOld = 0;
        if (!counter.GetParameter(name, nOld)) {
            strError = "неизвестный параметр \"" + name + "\"";
            return false;
        }
        if (!counter.SetParameter(name, n)) {
            strError = "значение " + name + " вне допустимых пределов: " + value;
            return false;
        }
    }
    // The address is checked only after all settings, because Addr and A.Len may come in either
    // order; "--addr 300" without "--addr-len 11" fails here.
    const bool b11Bit = counter.GetActiveAddress11Bit();
    const uint16_t wAddr = counter.GetActiveAddress();
    if (!b11Bit && wAddr > 255) {
        strError = "адрес " + std::to_string(wAddr) + " требует --addr-len 11";
        return false;
    }
    // These run after the settings, so --password and --version-text override a "--set PASS=" or
    // "--set ver=" given for the same counter.
    if (own.bPassword)
        counter.SetPassword(static_cast<uint16_t>(own.nPassword));
    if (own.bVersion)
        counter.SetVersionText(own.strVersion);
    if (own.bPulseRate)
        counter.SetPulseRate(own.dPulseRate);
    // Line-wide values come from opts, not own, so every counter gets the same timing, seed and
    // late delay.
    counter.SetWireTiming(opts.bWireTiming);
    counter.SetFaultSeed(opts.nSeed);
    counter.SetLateDelay(std::chrono::milliseconds(opts.nLateMs));
    for (const auto& f : own.faults)
        counter.AddFault(f);
    return true;
}
} // namespace

// Configures a single counter from opts alone; any counters in opts.more are not used.
bool ApplySimOptions(const tagSIM_OPTIONS& opts, CSimCounter& counter, std::string& strError) {
    return ApplyCounter(opts, opts, counter, strError);
}

// Index 0 is opts itself, and index i is more[i - 1]. Building stops at the first failing counter,
// and the counters already built stay in the list. With more than one counter, the message is
// prefixed with the counter's 1-based number ("счетчик 2: ...").
bool MakeSimCounters(const tagSIM_OPTIONS& opts, SimCounterList& counters, std::string& strError) {
    counters.clear();
    for (size_t i = 0; i <= opts.more.size(); ++i) {
        auto pCounter = std::make_shared<CSimCounter>();
        const tagSIM_COUNTER_OPTIONS& own = i == 0 ? opts : opts.more[i - 1];
        if (!ApplyCounter(own, opts, *pCounter, strError)) {
            if (!opts.more.empty())
                strError = "счетчик " + std::to_string(i + 1) + ": " + strError;
            return false;
        }
        counters.push_back(std::move(pCounter));
    }
    return true;
}
