/*
 * Reads the watch configuration, a TOML file, into tagWATCH_CONFIG. The text is bounded in size
 * and checked for valid UTF-8 and for bracket nesting depth before it is parsed. ReadConfig,
 * ReadLine and ReadCounter then walk the parsed tree, refusing unknown keys, wrong types,
 * out-of-range values and conflicting settings. Each refusal is thrown as a tagMISTAKE that
 * carries a line and a character column, so only the first mistake is reported. ParseWatchConfig
 * catches it, or turns the parser's own exceptions into one, and formats "name:line:column: text",
 * leaving cfg empty on any failure.
 */
#include "cli/WatchConfig.h"

#include <toml.hpp>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <utility>

#include "cli/MqttUrl.h"
#include "model/ErrnoText.h"
#include "model/NetAddress.h"
#include "model/SettingChecks.h"

namespace {
// No plant's file comes near: a bound keeps any input's parse cheap.
constexpr size_t kMaxFileBytes = 1 << 20;
// The parser recurses into nested arrays and inline tables; deeper input
// than any configuration needs is refused before it can exhaust the stack.
constexpr int kMaxNesting = 32;

// Characters (not bytes) before byte nByte of a UTF-8 line, plus one.
uint32_t CharColumn(const std::string& strLine, size_t nByte) {
    // A byte offset past the line's end is clamped to the end. Every byte that is not a
    // continuation byte (10xxxxxx) starts a character. For example, with bytes D0 B0 62 and nByte
    // 3, D0 and 62 count, so the column is 3.
    nByte = std::min(nByte, strLine.size());
    uint32_t nCol = 1;
    for (size_t i = 0; i < nByte; ++i)
        nCol += (static_cast<unsigned char>(strLine[i]) & 0xC0) != 0x80;
    return nCol;
}

// Thrown for the first mistake, with its place.
struct tagMISTAKE {
    uint32_t nLine = 1;
    uint32_t nColumn = 1;
    std::string strText;
};

[[noreturn]] void Refuse(const toml::value& where, std::string strText) {
    const toml::source_location loc = where.location();
    // The parser's column is taken as 1-based and turned into a byte offset into the quoted line,
    // which is then counted in characters. A line of 0 is raised to 1.
    throw tagMISTAKE{static_cast<uint32_t>(std::max<std::uint_least32_t>(loc.line(), 1)),
                     CharColumn(loc.line_str(), loc.column() > 0 ? loc.column() - 1 : 0),
                     std::move(strText)};
}

// The place of a syntax error: the parser's message points at it with a
// caret under the line it quotes ("  2 | text" then "    |   ^--- ...").
tagMISTAKE SyntaxMistake(const toml::exception& e) {
    tagMISTAKE m;
    const std::string strWhat = e.what();
    std::istringstream lines(strWhat);
    std::string strLine, strQuoted;
    uint32_t nQuoted = 0;
    bool bFirst = true;
    // The first line is the heading; each later line with " | " either quotes a numbered source
    // line or, with a blank number, holds the caret. The caret's offset past " | " is a byte
    // offset into the quoted text.
    while (std::getline(lines, strLine)) {
        if (bFirst) {
            bFirst = false;
            std::string strHead = strLine;
            // Both prefixes are stripped only at the start, so "[error] toml::syntax_error: bad
            // key" becomes "bad key".
            if (strHead.rfind("[error] ", 0) == 0)
                strHead.erase(0, 8);
            if (strHead.rfind("toml::", 0) == 0 && strHead.find(": ") != std::string::npos)
                strHead.erase(0, strHead.find(": ") + 2);
            m.strText = "ошибка синтаксиса TOML (" + strHead + ")";
            continue;
        }
        const size_t nBar = strLine.find(" | ");
        if (nBar == std::string::npos)
            continue;
        const std::string strNumber = strLine.substr(0, nBar);
        const size_t nDigit = strNumber.find_first_not_of(' ');
        const size_t nCaret = strLine.find('^', nBar);
        if (nDigit != std::string::npos) {
            nQuoted = static_cast<uint32_t>(std::strtoul(strNumber.c_str() + nDigit, nullptr, 10));
            strQuoted = strLine.substr(nBar + 3);
        } else if (nCaret != std::string::npos && nQuoted > 0) {
            m.nLine = nQuoted;
            m.nColumn = CharColumn(strQuoted, nCaret - (nBar + 3));
            return m;
        }
    }
    // Without a caret line, the place falls back to the exception's own location, each part at
    // least 1.
    m.nLine = std::max<uint32_t>(static_cast<uint32_t>(e.location().line()), 1);
    m.nColumn = std::max<uint32_t>(static_cast<uint32_t>(e.location().column()), 1);
    return m;
}

// The length of the valid UTF-8 sequence at text[i]; 0 when it is not one
// (overlong forms, surrogates and code points above U+10FFFF included).
size_t Utf8Length(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80)
        return 1;
    size_t n = 0;
    uint32_t cp = 0;
    // The lead byte gives the sequence length and the payload bits it carries; a stray
    // continuation byte or a byte F8 and above ends in 0.
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused rather than read past it.
    if (i + n > text.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    static constexpr uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Overlong forms decode below the least code point for their length; for example, C0 80 gives
    // 0, which is under 0x80, so it is refused.
    if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// A TOML file is UTF-8: the place of the first byte that is not, if any.
// (The parser's own check of strings reads past the input on some of them.)
bool NotUtf8(std::string_view text, tagMISTAKE& m) {
    uint32_t nLine = 1;
    size_t nLineStart = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t n = Utf8Length(text, i);
        if (n == 0) {
            m.nLine = nLine;
            // The bytes before the bad one on its line are all valid, so counting characters there
            // gives a true column.
            m.nColumn =
                CharColumn(std::string(text.substr(nLineStart, i - nLineStart)), i - nLineStart);
            m.strText = "файл не в кодировке UTF-8";
            return true;
        }
        if (text[i] == '\n') {
            ++nLine;
            nLineStart = i + 1;
        }
        i += n;
    }
    return false;
}

// Arrays and inline tables nested deeper than kMaxNesting, outside strings
// and comments: line and column of the bracket that goes too deep.
bool TooDeep(std::string_view text, tagMISTAKE& m) {
    int nDepth = 0;
    uint32_t nLine = 1;
    size_t nLineStart = 0;
    // Brackets inside comments and strings are skipped so they do not count. Table headers such as
    // [[line]] raise the depth and lower it again at their closing brackets.
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++nLine;
            nLineStart = i + 1;
        } else if (c == '#') {
            while (i + 1 < text.size() && text[i + 1] != '\n')
                ++i;
        } else if (c == '"' || c == '\'') {
            // In a basic string, a backslash skips the next character, so \" does not end it. A
            // single-line string stops at a newline, which the outer loop then counts.
            const bool bTriple = text.substr(i, 3) == std::string(3, c);
            const std::string_view end = bTriple ? text.substr(i, 3) : text.substr(i, 1);
            size_t j = i + end.size();
            for (; j < text.size(); ++j) {
                if (c == '"' && text[j] == '\\') {
                    ++j;
                    continue;
                }
                if (!bTriple && text[j] == '\n')
                    break; // an unfinished string: the parser says so
                if (text.substr(j, end.size()) == end)
                    break;
                if (text[j] == '\n') {
                    ++nLine;
                    nLineStart = j + 1;
                }
            }
            // The cursor moves to the last character of the closing delimiter. If the string is
            // unfinished, j is at the end of the text and the loop stops. After a newline break, i
            // = j - 1 lets the next step handle that newline.
            i = std::min(j + end.size() - 1, text.size());
            if (j < text.size() && text[j] == '\n')
                i = j - 1;
        } else if (c == '[' || c == '{') {
            if (++nDepth > kMaxNesting) {
                m.nLine = nLine;
                m.nColumn = CharColumn(std::string(text.substr(nLineStart, i - nLineStart)),
                                       i - nLineStart);
                m.strText = "вложенность массивов и таблиц глубже " + std::to_string(kMaxNesting);
                return true;
            }
        } else if (c == ']' || c == '}') {
            // Closing brackets without an opener are clamped at 0, so they cannot lower the depth
            // that later openers need to reach.
            nDepth = std::max(0, nDepth - 1);
        }
    }
    return false;
}

using Table = toml::value::table_type;

// Refuses any key of the table that is not in known.
void OnlyKnownKeys(const toml::value& table, std::initializer_list<const char*> known,
                   const char* szWhere) {
    // The mistake points at the unknown key's value, so its line and column are where the key is
    // written.
    for (const auto& [strKey, value] : table.as_table())
        if (std::none_of(known.begin(), known.end(),
                         [&strKey = strKey](const char* sz) { return strKey == sz; }))
            Refuse(value, std::string("неизвестный ключ «") + strKey + "» в " + szWhere);
}

const toml::value* Find(const toml::value& table, const char* szKey) {
    const Table& t = table.as_table();
    const auto it = t.find(szKey);
    // A pointer into the parsed table, valid as long as the tree lives; null when the key is
    // absent.
    return it == t.end() ? nullptr : &it->second;
}

std::string GetString(const toml::value& table, const char* szKey, bool bRequired,
                      const char* szWhere) {
    const toml::value* pValue = Find(table, szKey);
    // An absent optional key gives an empty string. A required key is refused both when absent and
    // when empty.
    if (!pValue) {
        if (bRequired)
            Refuse(table, std::string("в ") + szWhere + " нет ключа «" + szKey + "»");
        return {};
    }
    if (!pValue->is_string())
        Refuse(*pValue, std::string("«") + szKey + "» должен быть строкой в кавычках");
    std::string s = pValue->as_string().str;
    if (bRequired && s.empty())
        Refuse(*pValue, std::string("«") + szKey + "» не может быть пустым");
    return s;
}

int64_t GetInteger(const toml::value& table, const char* szKey, int64_t nMin, int64_t nMax,
                   int64_t nDefault, bool bRequired, const char* szWhere) {
    const toml::value* pValue = Find(table, szKey);
    if (!pValue) {
        if (bRequired)
            Refuse(table, std::string("в ") + szWhere + " нет ключа «" + szKey + "»");
        return nDefault;
    }
    // Bounds are inclusive. A value that is not an integer, such as 5.0 or "5", is refused with
    // the same range message.
    if (!pValue->is_integer() || pValue->as_integer() < nMin || pValue->as_integer() > nMax)
        Refuse(*pValue, std::string("«") + szKey + "» должен быть целым числом от " +
                            std::to_string(nMin) + " до " + std::to_string(nMax));
    return pValue->as_integer();
}

// A value out of a short list of words or numbers: its code.
template <typename T>
int GetChoice(const toml::value& table, const char* szKey,
              std::initializer_list<std::pair<T, int>> choices, int nDefault,
              const char* szChoices) {
    const toml::value* pValue = Find(table, szKey);
    if (!pValue)
        return nDefault;
    // T picks whether strings or integers are compared. The first matching pair gives the code,
    // and a value of the wrong type matches nothing and is refused. Refuse does not return, so the
    // function needs no return after it.
    for (const auto& [value, nCode] : choices) {
        if constexpr (std::is_same_v<T, const char*>) {
            if (pValue->is_string() && pValue->as_string().str == value)
                return nCode;
        } else {
            if (pValue->is_integer() && pValue->as_integer() == value)
                return nCode;
        }
    }
    Refuse(*pValue, std::string("«") + szKey + "» может быть: " + szChoices);
}

const toml::value& GetTable(const toml::value& value, const char* szName) {
    // Array entries such as [[line]] must be tables; line = [1] is refused at that element.
    if (!value.is_table())
        Refuse(value, std::string("«") + szName + "» должен быть таблицей: [" + szName + "]");
    return value;
}

void ReadMqtt(const toml::value& t, tagWATCH_CONFIG& cfg) {
#ifndef RN52_HAVE_MQTT
    // In a build without MQTT, any [mqtt] section is refused before its keys are looked at.
    Refuse(t, "MQTT в этой сборке rn52ctl не поддерживается");
#endif
    OnlyKnownKeys(t, {"url", "password_file", "ca"}, "[mqtt]");
    cfg.bMqtt = true;
    cfg.strMqttUrl = GetString(t, "url", true, "[mqtt]");
    cfg.strMqttPasswordFile = GetString(t, "password_file", false, "[mqtt]");
    cfg.strMqttCa = GetString(t, "ca", false, "[mqtt]");
    tagMQTT_URL url;
    std::string strError;
    // Find cannot return null here because GetString has already required a non-empty url; the
    // same holds below for ca and password_file, which are non-empty at each check.
    if (!ParseMqttUrl(cfg.strMqttUrl, url, strError))
        Refuse(*Find(t, "url"), strError);
    if (!cfg.strMqttCa.empty() && !url.bTls)
        Refuse(*Find(t, "ca"), "«ca» относится к адресу mqtts://");
    if (!cfg.strMqttPasswordFile.empty() && url.bPassword)
        Refuse(*Find(t, "password_file"), "пароль брокера указан и в адресе, и в «password_file»");
    if (!cfg.strMqttPasswordFile.empty() && url.strUser.empty())
        Refuse(*Find(t, "password_file"),
               "«password_file» требует имени пользователя в адресе: mqtt://ИМЯ@...");
    // A password in the URL is refused in every case, but the conflict with password_file is
    // reported first when both are given.
    if (url.bPassword)
        Refuse(*Find(t, "url"), "пароль в адресе брокера не принимается: файл настроек читают "
                                "многие, дайте пароль в «password_file» или в переменной "
                                "RN52_MQTT_PASSWORD");
}

void ReadCounter(const toml::value& t, tagWATCH_LINE& line) {
    OnlyKnownKeys(t, {"address", "name", "period_ms"}, "[[line.counter]]");
    tagWATCH_COUNTER c;
    // The protocol's group address, taken from the address row's limits, is not allowed for a
    // single counter.
    const int64_t nGroup = GetRowLimits(ROW_ADDR)->nExcluded;
    const toml::value* pAddress = Find(t, "address");
    c.wAddress =
        static_cast<uint16_t>(GetInteger(t, "address", 1, 2047, 0, true, "[[line.counter]]"));
    if (c.wAddress == nGroup)
        Refuse(*pAddress, "адрес " + std::to_string(c.wAddress) +
                              " - групповой адрес протокола Вирс, у счетчика такого адреса "
                              "не бывает");
    // These checks rely on the protocol and addr_len that ReadLine has already stored in
    // line.port, so counters must be read after the port settings.
    if (c.wAddress > 255 && line.port.nProtocol != kProtocolVirs)
        Refuse(*pAddress, kModbusAddressText);
    if (c.wAddress > 255 && line.port.wAddrLen == 0)
        Refuse(*pAddress, "адрес больше 255 требует addr_len = 11 в линии");
    // Addresses must be unique within one line only; two lines may share an address.
    for (const tagWATCH_COUNTER& other : line.counters)
        if (other.wAddress == c.wAddress)
            Refuse(*pAddress, "адрес " + std::to_string(c.wAddress) + " в линии «" + line.strName +
                                  "» указан дважды");
    c.strName = GetString(t, "name", false, "[[line.counter]]");
    // A period from 0 to 86,400,000 ms, that is up to one day; 1000 when absent.
    c.dwPeriodMs = static_cast<uint32_t>(
        GetInteger(t, "period_ms", 0, 86'400'000, 1000, false, "[[line.counter]]"));
    line.counters.push_back(std::move(c));
}

void ReadLine(const toml::value& t, tagWATCH_CONFIG& cfg) {
    OnlyKnownKeys(t,
                  {"name", "port", "protocol", "baud", "data_bits", "parity", "stop_bits",
                   "addr_len", "net_wait_ms", "counter"},
                  "[[line]]");
    tagWATCH_LINE line;
    line.strName = GetString(t, "name", true, "[[line]]");
    const toml::value& name = *Find(t, "name");
    // The message explains that the name forms part of MQTT topics; the characters refused are /,
    // +, # and any control byte below 0x20.
    if (line.strName.find_first_of("/+#") != std::string::npos ||
        std::any_of(line.strName.begin(), line.strName.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        Refuse(name, "имя линии входит в темы MQTT: в нем не может быть «/», «+», «#» и "
                     "управляющих символов");
    for (const tagWATCH_LINE& other : cfg.lines)
        if (other.strName == line.strName)
            Refuse(name, "линия «" + line.strName + "» указана дважды");

    PortSettings& ps = line.port;
    ps.strPort = GetString(t, "port", true, "[[line]]");
    const toml::value& port = *Find(t, "port");
    tagNET_ADDRESS addr;
    const bool bNet = IsNetPortName(ps.strPort);
    // Only names that look like network ports are parsed as addresses; the parser's list of
    // accepted forms is joined onto one line so the error stays one line.
    if (bNet && !ParseNetAddress(ps.strPort, addr)) {
        std::string strForms = GetNetAddressForms();
        std::replace(strForms.begin(), strForms.end(), '\n', ' ');
        Refuse(port, "неверный сетевой адрес порта «" + ps.strPort + "»; формы: " + strForms);
    }
    // Lines may not share a port, compared as written.
    for (const tagWATCH_LINE& other : cfg.lines)
        if (other.port.strPort == ps.strPort)
            Refuse(port, "порт «" + ps.strPort + "» уже занят линией «" + other.strName + "»");
    // When protocol is absent, Virs is used.
    ps.nProtocol = GetChoice<const char*>(
        t, "protocol", {{"rtu", kProtocolRtu}, {"ascii", kProtocolAscii}, {"virs", kProtocolVirs}},
        kProtocolVirs, "\"rtu\", \"ascii\", \"virs\"");
    // The mistake points at the protocol key if it is written, otherwise at the port that made
    // Virs impossible.
    if (bNet && addr.eScheme == ENetScheme::ModbusTcp && ps.nProtocol == kProtocolVirs)
        Refuse(Find(t, "protocol") ? *Find(t, "protocol") : port,
               "протокол Вирс не передается через Modbus TCP (mbtcp://): укажите protocol = "
               "\"rtu\" или \"ascii\" или порт tcp:// или rfc2217://");
    if (const toml::value* pBaud = Find(t, "baud")) {
        // Only a positive integer found by BaudIndex is accepted, and it is stored as its index
        // into kBaudTable; the refusal lists every rate in the table.
        const int nIndex = pBaud->is_integer() && pBaud->as_integer() > 0
                               ? BaudIndex(static_cast<uint64_t>(pBaud->as_integer()))
                               : -1;
        if (nIndex < 0) {
            std::string strRates;
            for (const uint32_t dwBaud : kBaudTable)
                strRates += (strRates.empty() ? "" : ", ") + std::to_string(dwBaud);
            Refuse(*pBaud, "«baud» может быть: " + strRates);
        }
        ps.wBaudIndex = static_cast<uint16_t>(nIndex);
    }
    // Each of these is stored as a code, not as the number itself: data_bits 7/8 become 0/1
    // (default 8), parity none/even/odd become 0/1/2, stop_bits 1/2 become 0/1, and addr_len 8/11
    // become 0/1.
    ps.wDataBits =
        static_cast<uint16_t>(GetChoice<int>(t, "data_bits", {{7, 0}, {8, 1}}, 1, "7, 8"));
    ps.wParity = static_cast<uint16_t>(GetChoice<const char*>(
        t, "parity", {{"none", 0}, {"even", 1}, {"odd", 2}}, 0, "\"none\", \"even\", \"odd\""));
    ps.wStopBits =
        static_cast<uint16_t>(GetChoice<int>(t, "stop_bits", {{1, 0}, {2, 1}}, 0, "1, 2"));
    ps.wAddrLen =
        static_cast<uint16_t>(GetChoice<int>(t, "addr_len", {{8, 0}, {11, 1}}, 0, "8, 11"));
    // wAddrLen is only non-zero when addr_len is written, so Find is not null here.
    if (ps.wAddrLen != 0 && ps.nProtocol != kProtocolVirs)
        Refuse(*Find(t, "addr_len"), "11-битные адреса есть только в протоколе Вирс");
    ps.wNetWait = static_cast<uint16_t>(
        GetInteger(t, "net_wait_ms", 0, kMaxNetWaitMs, kDefaultNetWaitMs, false, "[[line]]"));

    const toml::value* pCounters = Find(t, "counter");
    // Every line needs a non-empty array of counter tables; the mistake points at the key if
    // present, otherwise at the line's table.
    if (!pCounters || !pCounters->is_array() || pCounters->as_array().empty())
        Refuse(pCounters ? *pCounters : t,
               "у линии «" + line.strName + "» нет счетчиков: добавьте [[line.counter]]");
    for (const toml::value& counter : pCounters->as_array())
        ReadCounter(GetTable(counter, "line.counter"), line);
    // The port's address is the first counter's address.
    ps.wAddress = line.counters.front().wAddress;
    cfg.lines.push_back(std::move(line));
}

void ReadConfig(const toml::value& root, tagWATCH_CONFIG& cfg) {
    OnlyKnownKeys(root, {"mqtt", "csv", "line"}, "файле");
    if (const toml::value* pMqtt = Find(root, "mqtt"))
        ReadMqtt(GetTable(*pMqtt, "mqtt"), cfg);
    if (const toml::value* pCsv = Find(root, "csv")) {
        const toml::value& t = GetTable(*pCsv, "csv");
        OnlyKnownKeys(t, {"path", "format"}, "[csv]");
        cfg.bCsv = true;
        cfg.strCsv = GetString(t, "path", true, "[csv]");
        // Without a format key, csvFormat keeps the value it had after cfg was reset.
        if (Find(t, "format"))
            cfg.csvFormat = static_cast<ECsvFormat>(GetChoice<const char*>(
                t, "format",
                {{"plain", static_cast<int>(ECsvFormat::Plain)},
                 {"excel", static_cast<int>(ECsvFormat::Excel)}},
                static_cast<int>(ECsvFormat::Plain), "\"plain\", \"excel\""));
    }
    const toml::value* pLines = Find(root, "line");
    // At least one [[line]] is required; lines are read in file order, so duplicate names and
    // ports are reported at the later one.
    if (!pLines || !pLines->is_array() || pLines->as_array().empty())
        Refuse(pLines ? *pLines : root, "в файле нет ни одной линии: добавьте [[line]]");
    for (const toml::value& line : pLines->as_array())
        ReadLine(GetTable(line, "line"), cfg);
    if (!cfg.bMqtt && !cfg.bCsv)
        Refuse(root, "нет ни [mqtt], ни [csv]: собранные показания некуда писать");
}
} // namespace

bool ParseWatchConfig(std::string_view text, const std::string& strName, tagWATCH_CONFIG& cfg,
                      std::string& strError) {
    // cfg is reset here and again on failure, so a caller never sees a partly filled
    // configuration.
    cfg = {};
    tagMISTAKE m;
    // The size limit is shown in megabytes (1 << 20 >> 20 gives 1).
    if (text.size() > kMaxFileBytes) {
        strError = strName + ": файл больше " + std::to_string(kMaxFileBytes >> 20) +
                   " МБ - это не файл настроек";
        return false;
    }
    // NotUtf8 runs first and TooDeep only on valid UTF-8; either fills m and the parse is skipped.
    if (!NotUtf8(text, m) && !TooDeep(text, m)) {
        try {
            std::istringstream in{std::string(text)};
            const toml::value root = toml::parse(in, strName);
            ReadConfig(root, cfg);
            return true;
        } catch (tagMISTAKE& mistake) {
            m = std::move(mistake);
        } catch (const toml::exception& e) {
            m = SyntaxMistake(e);
        } catch (const std::exception& e) {
            m.strText = std::string("ошибка синтаксиса TOML (") + e.what() + ")";
        }
    }
    cfg = {};
    // For example, "watch.toml:3:5: " followed by the text.
    strError = strName + ":" + std::to_string(m.nLine) + ":" + std::to_string(m.nColumn) + ": " +
               m.strText;
    return false;
}

bool ReadWatchConfig(const std::string& strPath, tagWATCH_CONFIG& cfg, std::string& strError) {
    // errno is cleared so that a value left from earlier is not reported.
    errno = 0;
    std::ifstream file(strPath, std::ios::binary);
    std::string strText;
    if (file) {
        char buf[65536];
        // The last partial chunk sets failbit, yet gcount still holds its bytes, so they are
        // appended. Reading stops once the text passes the limit, so a huge file is not read whole
        // and ParseWatchConfig refuses it by size.
        while (file.read(buf, sizeof buf) || file.gcount() > 0) {
            strText.append(buf, static_cast<size_t>(file.gcount()));
            if (strText.size() > kMaxFileBytes)
                break;
        }
    }
    // A normal end of file sets eof as well as fail; a file that could not be opened, or a read
    // error, does not, and is reported with errno, or EIO if errno was not set.
    if (!file && !file.eof()) {
        strError = "не удалось прочитать файл настроек «" + strPath +
                   "»: " + GetErrnoText(errno != 0 ? errno : EIO);
        return false;
    }
    return ParseWatchConfig(strText, strPath, cfg, strError);
}
