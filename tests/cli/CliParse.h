#pragma once
// rn52ctl's command line read as the program reads it, for the option tests.
#include <string>
#include <vector>

#include "cli/CliOptions.h"

struct tagPARSED {
    bool bOk;
    tagCLI_OPTIONS opts;
    std::string strError;
};

inline tagPARSED Parse(const std::vector<std::string>& args) {
    std::vector<const char*> argv = {"rn52ctl"};
    for (const auto& a : args)
        argv.push_back(a.c_str());
    tagPARSED r;
    r.bOk = ParseCliOptions(static_cast<int>(argv.size()), argv.data(), r.opts, r.strError);
    return r;
}
