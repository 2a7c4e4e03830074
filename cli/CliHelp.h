#pragma once
#include <string>
#include <vector>

#include "cli/CliOptions.h"

// rn52ctl's help, Russian, UTF-8, no line wider than 79 columns: the general
// one for ECliCommand::None, else the command's own (usage, every option it
// takes, examples). Both come from one table of options and commands, which
// lists what this build has. The man page and the bash completion are made
// from these texts.
std::string CliHelpText(ECliCommand eCommand);

// The option spellings the help names for a command (None: the general
// help), in the order shown.
std::vector<std::string> CliHelpOptionNames(ECliCommand eCommand);
