#pragma once
#include <string>
#include <utility>
#include <vector>

#include "sim/SimCounter.h"

// The command line of rn52sim, parsed and applied to a counter.
struct tagSIM_OPTIONS {
    bool bHelp = false;
    std::string strLink;
    // --listen: serve on TCP ("tcp:HOST:PORT", "mbtcp:HOST:PORT") instead of a pty.
    std::vector<std::string> listen;
    // (name, value) in the order given: the named options first become these
    // settings ("Addr", "A.Len", "bPS", "Sbit", "Len", "PrtY", "Cur"), then --set.
    std::vector<std::pair<std::string, std::string>> settings;
    bool bPassword = false;
    unsigned nPassword = 0;
    bool bVersion = false;
    std::string strVersion;
    bool bWireTiming = false;
    std::vector<tagSIM_FAULT> faults;
    unsigned nSeed = 1;
    unsigned nLateMs = 600;
    bool bPulseRate = false;
    double dPulseRate = 10.0;
};

// Parses argv[1..]. False with a message (Russian, one line) for bad usage.
bool ParseSimOptions(int argc, const char* const* argv, tagSIM_OPTIONS& opts,
                     std::string& strError);
// Gives the counter its starting state. False with a message for a value the
// counter cannot take (an unknown name, a value too large for its field, an
// address that does not fit the address length).
bool ApplySimOptions(const tagSIM_OPTIONS& opts, CSimCounter& counter, std::string& strError);
// The --help text (Russian, UTF-8).
const char* SimUsageText();
