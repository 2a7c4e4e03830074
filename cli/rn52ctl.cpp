// rn52ctl: the configurator of the РН52 counter from a terminal.
#include <cstdio>
#include <string>

#include <unistd.h>

#include "cli/CliHelp.h"
#include "cli/CliOptions.h"
#include "cli/Console.h"
#include "cli/CtlCommands.h"
#include "cli/TerminalUi.h"

int main(int argc, char** argv) {
    SetUpConsole();
    CProgramArgs args(argc, argv);
    tagCLI_OPTIONS opts;
    std::string strError;
    if (!ParseCliOptions(args.Count(), args.Values(), opts, strError)) {
        std::fprintf(stderr, "rn52ctl: %s\nСправка: rn52ctl --help\n", strError.c_str());
        // A parse error exits with the usage status and points to --help.
        return kExitUsage;
    }
    if (opts.bHelp) {
        std::fputs(CliHelpText(opts.eCommand).c_str(), stdout);
        // Help and version exit with kExitFile when standard output cannot be flushed.
        return std::fflush(stdout) == 0 ? kExitOk : kExitFile;
    }
    if (opts.bVersion) {
        std::printf("%s\n", CliVersionText().c_str());
        return std::fflush(stdout) == 0 ? kExitOk : kExitFile;
    }

    // Help and version have already returned by this point. The interface writes to standard error
    // and is told whether that is a terminal, while results go to standard output.
    InstallInterruptHandler();
    CTerminalUi ui(stderr, ::isatty(STDERR_FILENO) == 1);
    CCtlCommands commands(opts, ui, stdout);
    return commands.Run();
}
