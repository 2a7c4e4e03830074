#pragma once
#include <string>
#include <utility>
#include <vector>

#include "sim/SimLine.h"

// What the command line says about one counter.
struct tagSIM_COUNTER_OPTIONS {
    // (name, value) in the order given: the named options first become these
    // settings ("Addr", "A.Len", "bPS", "Sbit", "Len", "PrtY", "Cur"), then --set.
    std::vector<std::pair<std::string, std::string>> settings;
    bool bPassword = false;
    unsigned nPassword = 0;
    bool bVersion = false;
    std::string strVersion;
    std::vector<tagSIM_FAULT> faults;
    bool bPulseRate = false;
    double dPulseRate = 10.0;
};

// The command line of rn52sim, parsed and applied to the counters. The base
// part is the first counter: every counter option before the second --addr.
// Each further --addr puts another counter on the line; it starts from the
// counter options given before the first --addr, and those after it (up to
// the next --addr) are its own.
struct tagSIM_OPTIONS : tagSIM_COUNTER_OPTIONS {
    bool bHelp = false;
    std::string strLink;
    // --listen: serve on TCP ("tcp:HOST:PORT", "mbtcp:HOST:PORT") instead of a pty.
    std::vector<std::string> listen;
    bool bWireTiming = false;
    unsigned nSeed = 1;
    unsigned nLateMs = 600;
    std::vector<tagSIM_COUNTER_OPTIONS> more; // the counters after the first
};

// Parses argv[1..]. False with a message (Russian, one line) for bad usage.
bool ParseSimOptions(int argc, const char* const* argv, tagSIM_OPTIONS& opts,
                     std::string& strError);
// Gives the (first) counter its starting state. False with a message for a
// value the counter cannot take (an unknown name, a value too large for its
// field, an address that does not fit the address length).
bool ApplySimOptions(const tagSIM_OPTIONS& opts, CSimCounter& counter, std::string& strError);
// Makes every counter of the line in their order on the command line. False
// with a message (naming the counter by its place, from 1, when there are
// several).
bool MakeSimCounters(const tagSIM_OPTIONS& opts, SimCounterList& counters, std::string& strError);
// The --help text (Russian, UTF-8).
const char* SimUsageText();
