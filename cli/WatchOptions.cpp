/*
 * Registers the options of watch and checks them after parsing, in two ways. CheckWatchOptions
 * checks a watch set up on the command line, and CheckWatchConfigOptions checks one set up by
 * --config. Every handler sets bGiven, so the caller can tell that any watch option was used.
 * CheckWatchOptions also fills the address list from the range or the single port address. It then
 * points the port's own address at the list's first entry.
 */
#include "cli/WatchOptions.h"

#include <algorithm>

#include "cli/CliOptions.h"
#include "cli/MqttSink.h"
#include "cmdline/ArgParser.h"
#include "cmdline/Number.h"
#include "model/SettingChecks.h"

void AddWatchOptions(CArgParser& parser, tagWATCH_OPTIONS& watch) {
    // Taken as given and checked afterwards: a refused value is echoed, and
    // this one may hold a password.
    parser.AddValue({"--mqtt"}, [&watch](const std::string& value) {
        watch.bMqtt = watch.bGiven = true;
        watch.strMqttUrl = value;
        return true;
    });
    parser.AddValue({"--mqtt-ca"}, [&watch](const std::string& value) {
        watch.bGiven = true;
        watch.strMqttCa = value;
        // An empty value is refused, and the parser reports the option with its value.
        return !value.empty();
    });
    parser.AddValue({"--mqtt-password-file"}, [&watch](const std::string& value) {
        watch.bGiven = true;
        watch.strMqttPasswordFile = value;
        return !value.empty();
    });
    parser.AddValue({"--mqtt-queue"}, [&watch](const std::string& value) {
        uint64_t n = 0;
        // The queue must be from 1 to 10,000,000. bGiven is set only after the value is accepted.
        if (!ParseUnsigned(value, 1, 10'000'000, n))
            return false;
        watch.bGiven = true;
        watch.nMqttQueue = n;
        return true;
    });
    parser.AddFlag({"--quiet"}, [&watch] {
        watch.bGiven = true;
        watch.bQuiet = true;
    });
    parser.AddValue({"--config"}, [&watch](const std::string& value) {
        watch.bGiven = true;
        watch.strConfig = value;
        return !value.empty();
    });
    parser.AddFlag({"--check"}, [&watch] {
        watch.bGiven = true;
        watch.bCheck = true;
    });
}

bool CheckWatchConfigOptions(const tagCLI_OPTIONS& opts, bool bAddrOrPeriod,
                             std::string& strError) {
    const tagWATCH_OPTIONS& w = opts.watch;
    // A default PortSettings is the reference: only a line setting that differs from its default
    // counts as given on the command line.
    const PortSettings none;
    const PortSettings& ps = opts.port;
    const bool bLineSettings = ps.nProtocol != none.nProtocol || ps.wAddrLen != none.wAddrLen ||
                               ps.wBaudIndex != none.wBaudIndex || ps.wDataBits != none.wDataBits ||
                               ps.wStopBits != none.wStopBits || ps.wParity != none.wParity ||
                               ps.wNetWait != none.wNetWait;
    // The queue counts as given only when it differs from the default of 3600.
    const tagWATCH_OPTIONS defaults;
    if (opts.bPortGiven || bLineSettings || bAddrOrPeriod || opts.bCsv || w.bMqtt ||
        !w.strMqttCa.empty() || !w.strMqttPasswordFile.empty() ||
        w.nMqttQueue != defaults.nMqttQueue) {
        strError = "с --config порт, настройки линии, адреса, --period, --csv и --mqtt... "
                   "задает файл настроек, а не командная строка";
        return false;
    }
    if (opts.bTrace) {
        strError = "--trace не сочетается с --config: обмен нескольких линий не разделить";
        return false;
    }
    return true;
}

bool CheckWatchOptions(tagCLI_OPTIONS& opts, uint16_t wFrom, uint16_t wTo, bool bRange,
                       std::string& strError) {
    tagWATCH_OPTIONS& w = opts.watch;
    // This check runs only without --config, where --check has nothing to read.
    if (w.bCheck) {
        strError = "--check проверяет файл настроек: нужен --config ФАЙЛ";
        return false;
    }
    // No counter has the Вирс group address: a range steps over it, and named
    // on its own it is refused.
    const int64_t nGroup = GetRowLimits(ROW_ADDR)->nExcluded;
    if (w.addresses.empty()) {
        if (bRange) {
            // The loop counter is unsigned, so a range ending at 65535 still ends. A range that is
            // exactly the group address is kept, so that the check below refuses it with its own
            // message.
            for (unsigned n = wFrom; n <= wTo; ++n)
                if (n != nGroup || wFrom == wTo)
                    w.addresses.push_back(static_cast<uint16_t>(n));
        } else {
            w.addresses.push_back(opts.port.wAddress);
        }
    }
    std::vector<uint16_t> seen;
    for (const uint16_t wAddr : w.addresses) {
        // Duplicates are refused before any other check of the same address.
        if (std::find(seen.begin(), seen.end(), wAddr) != seen.end()) {
            strError = "адрес " + std::to_string(wAddr) + " указан дважды";
            return false;
        }
        if (wAddr == nGroup) {
            strError = "адрес " + std::to_string(wAddr) +
                       " - групповой адрес протокола Вирс, у счетчика такого адреса не бывает";
            return false;
        }
        seen.push_back(wAddr);
        // Addresses above 255 need the Вирс protocol and a non-zero address length, checked in
        // that order.
        if (wAddr > 255 && opts.port.nProtocol != kProtocolVirs) {
            strError = kModbusAddressText;
            return false;
        }
        if (wAddr > 255 && opts.port.wAddrLen == 0) {
            strError = "адрес больше 255 требует --addr-len 11";
            return false;
        }
    }
    // The port's own address is where the connection is first tried.
    opts.port.wAddress = w.addresses.front();
    if (!w.bMqtt && (!w.strMqttCa.empty() || !w.strMqttPasswordFile.empty())) {
        strError = "параметры --mqtt-ca и --mqtt-password-file требуют --mqtt";
        return false;
    }
    if (w.bMqtt) {
        tagMQTT_URL url;
        if (!ParseMqttUrl(w.strMqttUrl, url, strError))
            return false;
        if (!w.strMqttCa.empty() && !url.bTls) {
            strError = "--mqtt-ca относится к адресу mqtts://";
            return false;
        }
        // The password may come from only one place.
        if (url.bPassword && !w.strMqttPasswordFile.empty()) {
            strError = "пароль брокера указан и в адресе, и в --mqtt-password-file";
            return false;
        }
        // TakeMqttPassword looks for no password when there is no user name, so a password file
        // without one is refused here.
        if (url.strUser.empty() && !w.strMqttPasswordFile.empty()) {
            strError = "--mqtt-password-file требует имени пользователя в адресе: mqtt://ИМЯ@...";
            return false;
        }
    }
    // --quiet leaves watch with no output unless CSV or MQTT is on. The message names MQTT only
    // when it is built in.
    if (w.bQuiet && !opts.bCsv && !w.bMqtt) {
#ifdef RN52_HAVE_MQTT
        strError = "с --quiet нужен --csv или --mqtt: иначе watch некуда писать";
#else
        strError = "с --quiet нужен --csv: иначе watch некуда писать";
#endif
        return false;
    }
    return true;
}
