#include "cli/CliHelp.h"

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace {

using E = ECliCommand;

constexpr uint32_t Of(std::initializer_list<E> commands) {
    uint32_t dwMask = 0;
    for (const E e : commands)
        dwMask |= 1u << static_cast<unsigned>(e);
    return dwMask;
}
constexpr bool Has(uint32_t dwMask, E e) {
    return (dwMask >> static_cast<unsigned>(e) & 1u) != 0;
}

// The commands that talk to the counter at the line settings given.
constexpr uint32_t kTalk =
    Of({E::Info, E::Read, E::Ops, E::Write, E::Poll, E::Reset, E::Factory, E::Password, E::Search,
        E::Backup, E::Restore, E::Diff, E::Scan, E::Commission, E::Watch});
// Those that may be asked for the password; commission takes it from the option only.
constexpr uint32_t kWrites = Of({E::Write, E::Reset, E::Factory, E::Password, E::Restore});
constexpr uint32_t kJson = Of({E::Ports, E::Info, E::Read, E::Ops, E::Poll, E::Search, E::Diff,
                               E::Show, E::Detect, E::Scan, E::Watch});
constexpr uint32_t kProbing = Of({E::Search, E::Detect, E::Scan});
constexpr uint32_t kEvery = ~0u;

#ifdef _WIN32
#define RN52_PORT_EXAMPLE "COM3"
#else
#define RN52_PORT_EXAMPLE "/dev/ttyUSB0"
#endif
#define RN52_CTL "rn52ctl -p " RN52_PORT_EXAMPLE
// What ends a watch: Windows has no SIGTERM.
#ifdef _WIN32
#define RN52_STOP_EXAMPLE "Ctrl+C или Ctrl+Break"
#else
#define RN52_STOP_EXAMPLE "Ctrl+C или SIGTERM"
#endif

// One option as the help shows it. An option may have a row of its own for
// some commands (--addr for detect takes a range); a command's help shows
// that row instead of the general one.
struct tagOPTION_ROW {
    const char* szNames; // "-p, --port"
    const char* szValue; // "ПУТЬ", "rtu|ascii|virs"; empty for a flag
    uint32_t dwCommands; // the commands whose help lists it
    bool bGeneral;       // listed in the general help, with the commands' shared options
    const char* szText;  // wrapped to the column; '\n' starts a line
};

constexpr tagOPTION_ROW kOptions[] = {
    {"-p, --port", "ПУТЬ", kTalk | Of({E::Detect}), true,
     "последовательный порт (например " RN52_PORT_EXAMPLE
     ") или сервер в сети: tcp://ХОСТ:ПОРТ (прозрачный), rfc2217://ХОСТ:ПОРТ (RFC 2217), "
     "mbtcp://ХОСТ:ПОРТ (Modbus TCP, только протоколы rtu и ascii)"},
    {"-P, --protocol", "rtu|ascii|virs", kTalk, true, "протокол обмена; по умолчанию virs (Вирс)"},
    {"-a, --addr", "N", kTalk & ~Of({E::Search}), true, "адрес устройства; по умолчанию 16"},
    {"-a, --addr", "ОТ-ДО", Of({E::Detect}), false,
     "адреса перебора; по умолчанию 1-255; адреса выше 255 - 11-битные (Вирс); одно число - "
     "один адрес"},
    {"-a, --addr", "ОТ-ДО", Of({E::Scan}), false,
     "адреса опроса; по умолчанию 1-254 (1-2047 при --addr-len 11)"},
    {"-a, --addr", "N,N...|ОТ-ДО", Of({E::Watch}), false,
     "адреса счетчиков: список через запятую или диапазон; по умолчанию 16"},
    {"-a, --addr", "N", Of({E::Commission}), false, "адрес, который получит счетчик (обязателен)"},
    {"--addr-len", "8|11", kTalk & ~Of({E::Search}), true,
     "длина адреса в битах; по умолчанию 8 (11 бит - только в протоколе Вирс)"},
    {"-b, --baud", "N", kTalk, true,
     "скорость: 2400 4800 9600 14400 19200 28800 38400 57600 115200; по умолчанию 9600"},
    {"--data-bits", "7|8", kTalk, true, "биты данных; по умолчанию 8"},
    {"--parity", "none|even|odd", kTalk, true, "четность; по умолчанию none"},
    {"--stop-bits", "1|2", kTalk, true, "стоповые биты; по умолчанию 1"},
    {"--net-wait", "MS", kTalk | Of({E::Detect}), true,
     "надбавка к времени ожидания ответа через сеть, мс (0..60000); по умолчанию 200"},
    {"--probe-gap", "MS", kProbing, false,
     "пауза между запросами, мс (0..5000), для линий, где устройству нужно время после "
     "запроса к другому адресу; по умолчанию 0"},
    {"--password", "N", kWrites, true,
     "пароль (0..9999), если счетчик его запросит; без него пароль спрашивается на терминале "
     "без эха"},
    {"--password", "N", Of({E::Commission}), false,
     "пароль счетчика (0..9999), если он установлен; на терминале не спрашивается"},
    {"--new", "N", Of({E::Password}), false,
     "новый пароль (0..9999); без него спрашивается на терминале без эха, дважды"},
    {"--period", "МС", Of({E::Poll, E::Watch}), false,
     "период опроса, мс (0..86400000); по умолчанию 500"},
    {"--count", "N", Of({E::Poll}), false, "число циклов; по умолчанию - до Ctrl+C"},
    {"--log", "ФАЙЛ", Of({E::Poll}), false, "писать файл регистрации, как программа cfgrn52"},
    {"--csv", "ФАЙЛ", Of({E::Poll}), false,
     "писать значения в файл CSV (UTF-8, время ISO 8601, скорость счета в имп/с)"},
    {"--csv", "ФАЙЛ", Of({E::Watch}), false,
     "дописывать в файл CSV столбцы poll --csv, адрес и состояние"},
    {"--csv", "ФАЙЛ", Of({E::Scan}), false,
     "записать список в файл CSV (UTF-8; файл заменяется): адрес, имя, версия, режим, счетчик, "
     "настройки линии, конфликт"},
    {"--csv-format", "plain|excel", Of({E::Poll, E::Scan}), false,
     "формат файла --csv: plain - поля через «,», десятичная точка; excel - для Excel: поля "
     "через «;», десятичная запятая, метка порядка байтов UTF-8; по умолчанию plain"},
    {"--csv-format", "plain|excel", Of({E::Watch}), false,
     "формат файла --csv, как у poll; начатый файл дописывается только в своем формате (без "
     "параметра - в нем)"},
    {"--csv-format", "plain|excel", Of({E::Commission}), false,
     "формат строки итога и журнала --record, как у poll --csv; начатый журнал дописывается "
     "только в своем формате (без параметра - в нем)"},
#ifdef RN52_HAVE_MQTT
    {"--mqtt", "URL", Of({E::Watch}), false,
     "брокер MQTT: mqtt://[ИМЯ@]ХОСТ[:ПОРТ]/ПРЕФИКС или mqtts://...; JSON в "
     "ПРЕФИКС/АДРЕС/values, состояние в ПРЕФИКС/АДРЕС/status и ПРЕФИКС/status"},
    {"--mqtt-ca", "ФАЙЛ", Of({E::Watch}), false, "сертификаты удостоверяющих центров для mqtts://"},
    {"--mqtt-password-file", "ФАЙЛ", Of({E::Watch}), false,
     "пароль брокера - первая строка файла; без него - переменная RN52_MQTT_PASSWORD"},
    {"--mqtt-queue", "N", Of({E::Watch}), false,
     "сообщений в очереди, пока брокер недоступен; по умолчанию 3600"},
    {"--quiet", "", Of({E::Watch}), false,
     "без строк на стандартный вывод (нужен --csv или --mqtt)"},
#else
    {"--quiet", "", Of({E::Watch}), false, "без строк на стандартный вывод (нужен --csv)"},
#endif
    {"--config", "ФАЙЛ", Of({E::Watch}), false,
#ifdef RN52_HAVE_MQTT
     "линии, счетчики и выводы из файла настроек TOML (порт, адреса, --period, --csv и "
     "--mqtt тогда не указываются); ошибка в файле - код выхода 78"},
#else
     "линии, счетчики и выводы из файла настроек TOML (порт, адреса, --period и --csv "
     "тогда не указываются); ошибка в файле - код выхода 78"},
#endif
    {"--check", "", Of({E::Watch}), false, "только проверить файл настроек --config"},
    {"--protocols", "rtu,ascii,virs", Of({E::Detect}), false,
     "протоколы перебора по порядку; по умолчанию все"},
    {"--bauds", "СПИСОК", Of({E::Detect}), false,
     "скорости перебора через запятую, например 9600,19200; по умолчанию все"},
    {"--record", "ФАЙЛ", Of({E::Commission}), false,
     "дописать строку итога в новый файл CSV или в журнал, который вела эта команда (время, "
     "адрес, имя, версия, результат, расхождения, доступ)"},
    {"--keep-line-settings", "", Of({E::Commission}), false,
     "записать все, кроме скорости, битов данных, четности и стоповых битов (через tcp:// и "
     "mbtcp:// настройки линии принадлежат серверу)"},
    {"--allow-open-access", "", Of({E::Commission}), false,
     "согласие оставить счетчик под паролем без пароля, если так в файле"},
    {"--new-password-file", "ФАЙЛ", Of({E::Commission}), false,
     "пароль объекта (первая строка файла), который ставится последним шагом; без него - "
     "переменная RN52_NEW_PASSWORD"},
    {"--json", "", kJson, true, "вывод на стандартный вывод в формате JSON"},
    {"--trace", "", kTalk | Of({E::Detect}), true,
     "обмен по линии на стандартный вывод ошибок: по строке на запрос и на ответ (время, "
     "интервал, направление, порт, байты, текст, значение, результат через табуляцию)"},
    {"-h, --help", "", kEvery, true, "эта справка; после команды - справка по команде"},
    {"--version", "", 0, true, "версия программы"},
};

struct tagCOMMAND_ROW {
    E eCommand;
    const char* szArgs;    // as in the usage line, after the command
    const char* szSummary; // the general help's line
    const char* szText;    // the command's own help; "\n\n" between paragraphs
    std::initializer_list<const char*> examples;
};

const tagCOMMAND_ROW kCommandRows[] = {
    {E::Ports,
     "",
     "список последовательных портов",
     "Список последовательных портов системы, по строке на порт.",
     {"rn52ctl ports"}},
    {E::Info,
     "",
     "опознать счетчик: имя, версия ПО, режим Cur",
     "Опознать счетчик: имя (dev), версия ПО (ver) и режим Cur, по строке "
     "ИМЯ<TAB>ЗНАЧЕНИЕ<TAB>ТЕКСТ.",
     {RN52_CTL " info", "rn52ctl -p tcp://192.168.0.7:4001 -P rtu -a 3 --json info"}},
    {E::Read,
     "[ИМЯ...]",
     "считать настройки; без имен - строки 0..23 таблицы (кроме PASS)",
     "Считать настройки счетчика: названные или, без имен, строки 0..23 таблицы (кроме PASS). "
     "Вывод: ИМЯ<TAB>ЗНАЧЕНИЕ<TAB>ТЕКСТ, по строке на параметр, в порядке таблицы.\n\n"
     "ИМЯ - имя параметра протокола, как в таблице: bPS, A.Len, U1, Cnt.t...",
     {RN52_CTL " read", RN52_CTL " --json read U1 U2"}},
    {E::Ops,
     "",
     "считать оперативные параметры и вывести тексты индикаторов",
     "Считать оперативные параметры и вывести тексты индикаторов счетчика.",
     {RN52_CTL " ops"}},
    {E::Write,
     "ИМЯ=ЗНАЧЕНИЕ...",
     "записать значения (ЗНАЧЕНИЕ - хранимое целое)",
     "Записать значения настроек; ЗНАЧЕНИЕ - хранимое целое, как в выводе read. Значения "
     "проверяются по тем же правилам, что и на страницах настроек, по порядку; если одно из "
     "них не принято, ничего не записывается. Если запись меняет настройки связи, программа "
     "сообщает, как счетчик отвечает теперь.\n\n"
     "ИМЯ - имя параметра протокола, как в таблице: bPS, A.Len, U1, Cnt.t...",
     {RN52_CTL " write U1=1500 U2=-200", RN52_CTL " --password 1234 write Addr=5"}},
    {E::Poll,
     "",
     "периодический опрос, строка на цикл",
     "Периодический опрос оперативных параметров: строка на цикл, по умолчанию каждые 500 мс "
     "до Ctrl+C. --log пишет файл регистрации, --csv - значения в файл CSV.",
     {RN52_CTL " poll --period 1000 --count 60", RN52_CTL " poll --log опрос.log --csv опрос.csv"}},
    {E::Reset, "", "выдать команду СБРОС", "Выдать счетчику команду СБРОС.", {RN52_CTL " reset"}},
    {E::Factory,
     "",
     "установить заводские настройки",
     "Установить заводские настройки счетчика. Если при этом меняются настройки связи, "
     "программа сообщает, как счетчик отвечает теперь.",
     {RN52_CTL " factory"}},
    {E::Password,
     "",
     "сменить пароль",
     "Сменить пароль счетчика: текущий - из --password или с терминала, новый - из --new или с "
     "терминала.",
     {RN52_CTL " password", RN52_CTL " --password 1234 password --new 4321"}},
    {E::Search,
     "",
     "поиск счетчика на линии (8-битные, затем 11-битные адреса)",
     "Поиск счетчика на линии при заданных протоколе и настройках связи: сначала 8-битные, "
     "затем 11-битные адреса. Найденные protocol, addr и addr-len печатаются по строке.",
     {RN52_CTL " -P rtu -b 19200 search"}},
    {E::Backup,
     "ФАЙЛ",
     "считать все настройки и сохранить файл конфигурации (.rnf)",
     "Считать все настройки счетчика и сохранить их в файл конфигурации (.rnf).",
     {RN52_CTL " backup котельная.rnf"}},
    {E::Restore,
     "ФАЙЛ",
     "открыть файл конфигурации и записать настройки",
     "Открыть файл конфигурации и записать все его настройки в счетчик. Значения файла "
     "проверяются по правилам страниц настроек до записи.",
     {RN52_CTL " restore котельная.rnf"}},
    {E::Diff,
     "ФАЙЛ",
     "сравнить счетчик с файлом",
     "Сравнить настройки счетчика с файлом конфигурации: ИМЯ, текст в файле, текст в счетчике, "
     "по строке на различие; код завершения 5, если различия есть.",
     {RN52_CTL " diff котельная.rnf"}},
    {E::Show,
     "ФАЙЛ",
     "показать настройки файла (счетчик не нужен)",
     "Показать настройки файла конфигурации: ИМЯ<TAB>ЗНАЧЕНИЕ<TAB>ТЕКСТ, по строке на "
     "параметр. Счетчик не нужен.",
     {"rn52ctl show котельная.rnf"}},
    {E::Detect,
     "",
     "определить настройки связи счетчика",
     "Определить настройки связи счетчика: перебор протоколов, скоростей, битов данных, "
     "четности и адресов, самые частые первыми; найденные настройки печатаются как параметры "
     "rn52ctl. В счетчик ничего не записывается.",
     {RN52_CTL " detect", RN52_CTL " detect --protocols rtu --bauds 9600,19200 --addr 1-32"}},
    {E::Scan,
     "",
     "счетчики на линии: опрос каждого адреса",
     "Счетчики на линии: опрос каждого адреса при заданных настройках связи и протоколе. "
     "Строка на адрес: АДРЕС, имя, версия ПО, Cur, CEU, настройки линии счетчика и "
     "\"конфликт\", если ответили два счетчика сразу; устройство, которое не счетчик РН52, - "
     "\"другое устройство\". Строки печатаются по мере опроса; Ctrl+C завершает с тем, что "
     "найдено; если порт потерян, печатается найденное до потери (код 6). --csv записывает "
     "найденное и в файл CSV.",
     {RN52_CTL " -P rtu -b 19200 scan",
      RN52_CTL " scan --addr 1-32 --csv линия.csv --csv-format excel"}},
    {E::Commission,
     "ФАЙЛ --addr N",
     "ввод в эксплуатацию: настройки файла и адрес N",
     "Ввод в эксплуатацию: счетчик на заводских настройках (адрес 16, 9600 8N1, или на "
     "заданных --baud, --data-bits, --parity, --stop-bits) получает все настройки файла "
     "конфигурации (.rnf) с адресом N, программа переходит на настройки линии из файла и "
     "проверяет все настройки чтением. Отказ, если на адресе N уже отвечает счетчик.\n\n"
     "Счетчик под паролем остался бы без него, если в файле нет пароля: только с "
     "--allow-open-access или с паролем объекта, который ставится в конце.\n\n"
     "Строка CSV итога - на стандартный вывод (время, адрес, имя, версия, результат, "
     "расхождения, доступ); --record дописывает ее в файл.",
     {RN52_CTL " commission котельная.rnf --addr 21 --record ввод.csv"}},
    {E::Watch,
     "",
     "опрос нескольких счетчиков без остановки",
     "Опрос нескольких счетчиков без остановки: строка на счетчик за цикл (по умолчанию "
     "500 мс, до " RN52_STOP_EXAMPLE "); молчащий счетчик - пропуск с причиной, потерянный порт "
     "открывается заново; счетчик, молчащий несколько циклов подряд, опрашивается реже (до раза "
     "в минуту), пока не ответит. С --config - несколько линий, каждая в своем потоке."
#ifdef RN52_HAVE_MQTT
     " Значения - на стандартный вывод, в файл CSV и брокеру MQTT.",
     {RN52_CTL " -P rtu watch -a 16,17,20 --period 1000 --csv цех.csv",
      RN52_CTL " watch -a 1-8 --quiet --mqtt mqtt://rn52@127.0.0.1/цех"}},
#else
     " Значения - на стандартный вывод и в файл CSV.",
     {RN52_CTL " -P rtu watch -a 16,17,20 --period 1000 --csv цех.csv"}},
#endif
};

constexpr const char* kUsage = "Использование: ";
constexpr size_t kWidth = 79;
constexpr size_t kTextColumn = 27; // where the items' descriptions start

// Columns a UTF-8 text takes: its characters.
size_t Columns(std::string_view s) {
    size_t n = 0;
    for (const char c : s)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Words of text filled into lines of at most kWidth columns, the first
// beginning at column nFirst of the line already in out, the rest indented by
// nIndent; '\n' in text starts a new line.
void Fill(std::string& out, std::string_view text, size_t nFirst, size_t nIndent) {
    size_t nColumn = nFirst;
    bool bLineEmpty = true;
    while (!text.empty()) {
        if (text.front() == '\n') {
            out += '\n';
            out.append(nIndent, ' ');
            nColumn = nIndent;
            bLineEmpty = true;
            text.remove_prefix(1);
            continue;
        }
        if (text.front() == ' ') {
            text.remove_prefix(1);
            continue;
        }
        size_t nEnd = text.find_first_of(" \n");
        // A dash stays with the word before it: no line begins with one.
        if (text.substr(nEnd == std::string_view::npos ? text.size() : nEnd, 2) == " -" &&
            (text.size() == nEnd + 2 || text[nEnd + 2] == ' ' || text[nEnd + 2] == '\n'))
            nEnd += 2;
        const std::string_view word = text.substr(0, nEnd);
        const size_t nWord = Columns(word);
        if (!bLineEmpty && nColumn + 1 + nWord > kWidth) {
            out += '\n';
            out.append(nIndent, ' ');
            nColumn = nIndent;
            bLineEmpty = true;
        }
        if (!bLineEmpty) {
            out += ' ';
            ++nColumn;
        }
        out += word;
        nColumn += nWord;
        bLineEmpty = false;
        text.remove_prefix(word.size());
    }
    out += '\n';
}

// "  -p, --port ПУТЬ          text..." with the description at kTextColumn,
// or under the term when the term leaves no room.
void AddItem(std::string& out, const std::string& strTerm, std::string_view text) {
    out += strTerm;
    size_t nColumn = Columns(strTerm);
    if (nColumn + 2 > kTextColumn) {
        out += '\n';
        nColumn = 0;
    }
    out.append(kTextColumn - nColumn, ' ');
    Fill(out, text, kTextColumn, kTextColumn);
}

std::string OptionTerm(const tagOPTION_ROW& o) {
    // Long-only options line up under the long names of "-x, --xx".
    std::string s = std::string_view(o.szNames).rfind("--", 0) == 0 ? "      " : "  ";
    s += o.szNames;
    if (*o.szValue)
        s += std::string(" ") + o.szValue;
    return s;
}

// "-p, --port" -> "-p", "--port".
std::vector<std::string> Spellings(const tagOPTION_ROW& o) {
    std::vector<std::string> names;
    std::string_view s = o.szNames;
    for (;;) {
        const size_t nComma = s.find(", ");
        names.emplace_back(s.substr(0, nComma));
        if (nComma == std::string_view::npos)
            return names;
        s.remove_prefix(nComma + 2);
    }
}

std::string LongName(const tagOPTION_ROW& o) {
    return Spellings(o).back();
}

// The rows a help shows: the general help's, or a command's own options
// first, then the shared ones it takes that it has no row of its own for.
std::vector<const tagOPTION_ROW*> Rows(E e, bool bOwn) {
    std::vector<const tagOPTION_ROW*> rows;
    for (const tagOPTION_ROW& o : kOptions) {
        if (e == E::None) {
            if (o.bGeneral && bOwn)
                rows.push_back(&o);
            continue;
        }
        if (!Has(o.dwCommands, e) || o.bGeneral == bOwn)
            continue;
        bool bOverridden = false;
        if (o.bGeneral)
            for (const tagOPTION_ROW& other : kOptions)
                bOverridden |=
                    !other.bGeneral && Has(other.dwCommands, e) && LongName(other) == LongName(o);
        if (!bOverridden)
            rows.push_back(&o);
    }
    return rows;
}

const tagCOMMAND_ROW* FindRow(E e) {
    for (const tagCOMMAND_ROW& c : kCommandRows)
        if (c.eCommand == e)
            return &c;
    return nullptr;
}

// The usage line of a command, wrapped between its parts under the first.
std::string CommandUsage(const tagCOMMAND_ROW& c) {
    std::vector<std::string> parts = {"rn52ctl"};
    for (const tagOPTION_ROW& o : kOptions)
        if (LongName(o) == "--port" && Has(o.dwCommands, c.eCommand))
            parts.emplace_back("-p ПУТЬ");
    if (!Rows(c.eCommand, false).empty())
        parts.emplace_back("[параметры]");
    parts.emplace_back(CliCommandName(c.eCommand));
    if (*c.szArgs)
        parts.emplace_back(c.szArgs);
    for (const tagOPTION_ROW* o : Rows(c.eCommand, true)) {
        const std::string strName = LongName(*o);
        if (std::string_view(c.szArgs).find(strName) != std::string_view::npos)
            continue; // named among the arguments: not optional
        parts.push_back("[" + strName + (*o->szValue ? std::string(" ") + o->szValue : "") + "]");
    }
    const size_t nIndent = Columns(kUsage);
    std::string out = kUsage;
    size_t nColumn = nIndent;
    for (size_t i = 0; i < parts.size(); ++i) {
        const size_t n = Columns(parts[i]);
        if (i > 0 && nColumn + 1 + n > kWidth) {
            out += "\n" + std::string(nIndent, ' ');
            nColumn = nIndent;
        } else if (i > 0) {
            out += ' ';
            ++nColumn;
        }
        out += parts[i];
        nColumn += n;
    }
    return out + "\n";
}

void AddParagraphs(std::string& out, std::string_view text) {
    for (;;) {
        const size_t nEnd = text.find("\n\n");
        out += '\n';
        Fill(out, text.substr(0, nEnd), 0, 0);
        if (nEnd == std::string_view::npos)
            return;
        text.remove_prefix(nEnd + 2);
    }
}

void AddOptions(std::string& out, const char* szTitle,
                const std::vector<const tagOPTION_ROW*>& rows) {
    if (rows.empty())
        return;
    out += std::string("\n") + szTitle + ":\n";
    for (const tagOPTION_ROW* o : rows)
        AddItem(out, OptionTerm(*o), o->szText);
}

std::string GeneralHelp() {
    std::string out = std::string(kUsage) + "rn52ctl [параметры] КОМАНДА [аргументы]\n" +
                      std::string(Columns(kUsage), ' ') + "rn52ctl КОМАНДА --help\n";
    AddParagraphs(out, "Настройка счетчика импульсов РН52 из терминала: те же операции с "
                       "устройством и те же файлы конфигурации, что и в программе cfgrn52.");
    AddOptions(out, "Параметры", Rows(E::None, true));
    out += "\nКоманды:\n";
    for (const tagCOMMAND_ROW& c : kCommandRows)
        AddItem(out,
                std::string("  ") + CliCommandName(c.eCommand) + (*c.szArgs ? " " : "") + c.szArgs,
                c.szSummary);
    AddParagraphs(out, "Параметры, примеры и подробности команды: rn52ctl КОМАНДА --help.\n\n"
                       "Код завершения: 0 - успешно; 1 - обмен или запись не удались или "
                       "отклонены; 2 - неверный вызов; 3 - файл не прочитан или не записан; "
                       "4 - счетчик не ответил (info, search, detect, scan, commission); 5 - "
                       "найдены различия (diff, commission); 6 - порт потерян во время опроса "
                       "(scan: список напечатан до потери).");
    return out;
}

} // namespace

std::string CliHelpText(ECliCommand eCommand) {
    const tagCOMMAND_ROW* c = FindRow(eCommand);
    if (!c)
        return GeneralHelp();
    std::string out = CommandUsage(*c);
    AddParagraphs(out, c->szText);
    AddOptions(out, "Параметры команды", Rows(eCommand, true));
    AddOptions(out, "Общие параметры", Rows(eCommand, false));
    out += "\nПримеры:\n";
    for (const char* szExample : c->examples)
        out += std::string("  ") + szExample + "\n";
    return out;
}

std::vector<std::string> CliHelpOptionNames(ECliCommand eCommand) {
    std::vector<std::string> names;
    for (const bool bOwn : {true, false})
        for (const tagOPTION_ROW* o : Rows(eCommand, bOwn))
            for (const std::string& s : Spellings(*o))
                names.push_back(s);
    return names;
}
