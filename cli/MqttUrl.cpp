/*
 * Parses and masks broker URLs of the form mqtt[s]://[USER[:PASSWORD]@]HOST[:PORT]/PREFIX.
 * ParseMqttUrl splits the text after the scheme at its first '/' into authority and topic prefix,
 * then takes user information up to the authority's last '@', a host in brackets or up to a ':',
 * and an optional port. Every error goes through UrlError, so the text a user sees has the
 * password hidden by MaskMqttUrl.
 */
#include "cli/MqttUrl.h"

#include <string_view>

#include "cmdline/Number.h"

namespace {
// Accepts upper- and lower-case hex digits; -1 for anything else.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// %XX escapes of the user information; false on a broken one.
bool Unescape(std::string_view s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // A '%' needs two characters after it: "ab%4" fails here rather than reading past the end.
        if (i + 2 >= s.size())
            return false;
        const int nHi = HexDigit(s[i + 1]);
        const int nLo = HexDigit(s[i + 2]);
        if (nHi < 0 || nLo < 0)
            return false;
        out += static_cast<char>(nHi * 16 + nLo);
        // Skips the two digits just used, so "%2F" yields one '/'.
        i += 2;
    }
    return true;
}

// Where the text after "SCHEME://" (or all of it) begins.
size_t AfterScheme(const std::string& strUrl) {
    const size_t nScheme = strUrl.find("://");
    return nScheme == std::string::npos ? 0 : nScheme + 3;
}

std::string UrlError(const std::string& strUrl, const std::string& strWhy) {
    std::string strText = "неверный адрес брокера MQTT \"" + MaskMqttUrl(strUrl) + "\": " + strWhy;
    // A '/' before the '@' ended the host part early: most likely a password's.
    const size_t nStart = AfterScheme(strUrl);
    const size_t nAt = strUrl.rfind('@');
    if (nAt != std::string::npos && nAt > nStart && strUrl.find('/', nStart) < nAt)
        strText += " (знаки / ? # в имени и пароле записываются как %2F %3F %23)";
    return strText;
}

} // namespace

std::string MaskMqttUrl(const std::string& strUrl) {
    // Whatever a password holds ('/', '#', '@'...), it lies between the first
    // ':' and the last '@': all of that is hidden, even where a prefix with
    // an '@' makes it more than the password.
    const size_t nStart = AfterScheme(strUrl);
    const size_t nAt = strUrl.rfind('@');
    // With no '@', or with the last '@' inside the scheme, there is no user information to hide.
    if (nAt == std::string::npos || nAt < nStart)
        return strUrl;
    const size_t nColon = strUrl.find(':', nStart);
    if (nColon == std::string::npos || nColon > nAt)
        return strUrl;
    return strUrl.substr(0, nColon + 1) + "***" + strUrl.substr(nAt);
}

bool ParseMqttUrl(const std::string& strUrl, tagMQTT_URL& url, std::string& strError) {
    // Resets every field so nothing from an earlier parse carries over.
    url = tagMQTT_URL();
    std::string_view s = strUrl;
    if (s.rfind("mqtt://", 0) == 0) {
        s.remove_prefix(7);
    } else if (s.rfind("mqtts://", 0) == 0) {
        s.remove_prefix(8);
        url.bTls = true;
        // The default port for mqtts; an explicit :PORT below still overrides it.
        url.nPort = 8883;
    } else {
        strError = UrlError(strUrl, "ожидается mqtt:// или mqtts://");
        return false;
    }
    const size_t nSlash = s.find('/');
    if (nSlash == std::string_view::npos) {
        strError = UrlError(strUrl, "нет префикса тем: .../ПРЕФИКС");
        return false;
    }
    std::string_view authority = s.substr(0, nSlash);
    const std::string_view prefix = s.substr(nSlash + 1);
    // The last '@' of the authority, so an unescaped '@' in the password stays in the user
    // information.
    const size_t nAt = authority.rfind('@');
    if (nAt != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, nAt);
        authority.remove_prefix(nAt + 1);
        const size_t nColon = userinfo.find(':');
        if (!Unescape(userinfo.substr(0, nColon), url.strUser) ||
            (nColon != std::string_view::npos &&
             !Unescape(userinfo.substr(nColon + 1), url.strPassword))) {
            strError = UrlError(strUrl, "неверная %-последовательность в имени или пароле");
            return false;
        }
        // "user:" gives an empty password that still counts as given.
        url.bPassword = nColon != std::string_view::npos;
        if (url.strUser.empty()) {
            strError = UrlError(strUrl, "пустое имя пользователя");
            return false;
        }
    }
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        const size_t nClose = authority.find(']');
        if (nClose == std::string_view::npos) {
            strError = UrlError(strUrl, "нет закрывающей ]");
            return false;
        }
        // The brackets are dropped: "[::1]:1884" gives host "::1" and port "1884".
        url.strHost = std::string(authority.substr(1, nClose - 1));
        authority.remove_prefix(nClose + 1);
        if (!authority.empty() && authority.front() != ':') {
            strError = UrlError(strUrl, "после ] ожидается :ПОРТ");
            return false;
        }
        if (!authority.empty())
            port = authority.substr(1);
    } else {
        const size_t nColon = authority.find(':');
        url.strHost = std::string(authority.substr(0, nColon));
        if (nColon != std::string_view::npos)
            port = authority.substr(nColon + 1);
    }
    // An unbracketed IPv6 address such as "::1" ends up here with an empty host.
    if (url.strHost.empty()) {
        strError = UrlError(strUrl, "не указан хост");
        return false;
    }
    // A ':' with nothing after it ("host:" or "[::1]:") still goes to ParseUnsigned with an empty
    // port.
    if (!port.empty() || authority.find(':') != std::string_view::npos) {
        uint64_t nPort = 0;
        if (!ParseUnsigned(port, 1, 65535, nPort)) {
            strError = UrlError(strUrl, "порт - число 1..65535");
            return false;
        }
        url.nPort = static_cast<int>(nPort);
    }
    // A topic of ours must not subscribe anyone to more than it names.
    if (prefix.empty() || prefix.back() == '/' || prefix.find_first_of("+#") != std::string::npos ||
        prefix.find('\0') != std::string::npos) {
        strError = UrlError(strUrl, "префикс тем не пуст, без + и # и без / в конце");
        return false;
    }
    url.strPrefix = std::string(prefix);
    return true;
}
