#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CArgParser;
struct tagCLI_OPTIONS;

// The options of "rn52ctl watch" beside those it shares with poll (--period, --csv).
struct tagWATCH_OPTIONS {
    std::vector<uint16_t>
        addresses; // -a 16,17,200 (a range and a single address go to the port record)
    bool bMqtt = false;
    std::string strMqttUrl;          // mqtt://[USER[:PASSWORD]@]HOST[:PORT]/PREFIX or mqtts://
    std::string strMqttCa;           // --mqtt-ca FILE
    std::string strMqttPasswordFile; // --mqtt-password-file FILE
    size_t nMqttQueue = 3600;        // an hour of one counter at 1 s
    bool bQuiet = false;             // --quiet: no lines on standard output
    std::string strConfig;           // --config FILE: the lines and outputs from a file
    bool bCheck = false;             // --check: only read the file
    bool bGiven = false;             // any of the options above
};

// The environment variable that may hold the broker's password.
inline constexpr const char* kMqttPasswordEnv = "RN52_MQTT_PASSWORD";

// Adds --mqtt, --mqtt-ca, --mqtt-password-file, --mqtt-queue, --quiet, --config and
// --check to parser.
void AddWatchOptions(CArgParser& parser, tagWATCH_OPTIONS& watch);
// After parsing: the addresses to watch (the list, else the range, else the one
// address) checked against the address length and protocol. False with a message.
bool CheckWatchOptions(tagCLI_OPTIONS& opts, uint16_t wFrom, uint16_t wTo, bool bRange,
                       std::string& strError);
// With --config: nothing the file gives (the port, line settings, addresses,
// --period, --csv, --mqtt...) may stand on the command line as well. False
// with a message.
bool CheckWatchConfigOptions(const tagCLI_OPTIONS& opts, bool bAddrOrPeriod, std::string& strError);
