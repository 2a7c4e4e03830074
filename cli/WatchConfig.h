#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/WatchLoop.h"
#include "model/CsvWriter.h"
#include "model/PortSettings.h"

// The collector's configuration file (rn52ctl watch --config FILE), TOML:
// the outputs and several lines, each a port with its counters.

// The exit status of a configuration that cannot be used (sysexits' EX_CONFIG):
// a service manager told not to restart on it leaves a broken file alone.
inline constexpr int kExitConfig = 78;

struct tagWATCH_LINE {
    std::string strName; // a topic level and a CSV column: no '/', '+', '#'
    PortSettings port;   // the port and its line settings; wAddress is the first counter's
    std::vector<tagWATCH_COUNTER> counters;
};

struct tagWATCH_CONFIG {
    std::vector<tagWATCH_LINE> lines;
    bool bMqtt = false;
    std::string strMqttUrl;
    std::string strMqttPasswordFile;
    std::string strMqttCa;
    bool bCsv = false;
    std::string strCsv;
    // [csv] format: none leaves a file begun before in its own format, a new one plain.
    std::optional<ECsvFormat> csvFormat;
};

// The configuration in strText, read from a file named strName (for messages).
// False with "NAME:LINE:COLUMN: what is wrong" for the first mistake found.
bool ParseWatchConfig(std::string_view text, const std::string& strName, tagWATCH_CONFIG& cfg,
                      std::string& strError);
// Reads the file strPath and parses it. False with a message.
bool ReadWatchConfig(const std::string& strPath, tagWATCH_CONFIG& cfg, std::string& strError);
