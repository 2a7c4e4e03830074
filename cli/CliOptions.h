#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/WatchOptions.h"
#include "model/CsvWriter.h"
#include "model/Parameters.h"
#include "model/PortSettings.h"

// The command line of rn52ctl, parsed and checked before anything touches a
// port or a file.

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;   // a transaction or write failed or was refused
inline constexpr int kExitUsage = 2;    // wrong usage
inline constexpr int kExitFile = 3;     // a file could not be read or written
inline constexpr int kExitNoDevice = 4; // no counter answered (info, search, detect)
inline constexpr int kExitDiffer = 5;   // differences found (diff)
inline constexpr int kExitPortLost = 6; // the port was lost part way (scan: the list is partial)

enum class ECliCommand {
    None,
    Ports,
    Info,
    Read,
    Ops,
    Write,
    Poll,
    Reset,
    Factory,
    Password,
    Search,
    Backup,
    Restore,
    Diff,
    Show,
    Detect,
    Watch,
    Scan,
    Commission
};

// One NAME=VALUE of "write": the row and the stored integer.
struct tagASSIGNMENT {
    int nRow = -1;
    int64_t nValue = 0;
    std::string strText; // as given, for messages
};

struct tagCLI_OPTIONS {
    bool bHelp = false;
    bool bVersion = false;
    PortSettings port; // --port, --protocol, --addr, --addr-len, --baud, --data-bits, ...
    bool bPortGiven = false;
    bool bPassword = false; // --password
    uint16_t wPassword = 0;
    bool bJson = false;
    bool bTrace = false; // --trace: the line's traffic on standard error
    ECliCommand eCommand = ECliCommand::None;
    std::vector<std::string> args; // the command's arguments as given
    // read: the rows named, in table order, each once (empty: rows 0..23)
    std::vector<int> rows;
    // write: the assignments in the order given
    std::vector<tagASSIGNMENT> assignments;
    // poll
    uint32_t dwPeriod = 500; // ms
    uint64_t nCount = 0;     // 0: until interrupted
    bool bLog = false;
    std::string strLog;
    bool bCsv = false; // --csv: the polled values as CSV, one line per cycle; scan: the list
    std::string strCsv;
    // --csv-format: how --csv, the record and commission's line are written;
    // none given: plain, and a file being added to in its own format.
    std::optional<ECsvFormat> csvFormat;
    // password
    bool bNewPassword = false;
    uint16_t wNewPassword = 0;
    // detect: what to try (empty: every protocol, every rate) and the addresses
    std::vector<int> detectProtocols;
    std::vector<uint16_t> detectBauds; // baud indexes
    uint16_t wDetectFrom = 1, wDetectTo = 255;
    unsigned nProbeGapMs = 0; // search and detect: pause between probes
    tagWATCH_OPTIONS watch;   // watch, with --period and --csv
    bool bRecord = false;     // commission: --record, the CSV file a line is added to
    std::string strRecord;
    bool bKeepLine = false;         // commission: --keep-line-settings
    bool bAllowOpenAccess = false;  // commission: --allow-open-access
    std::string strNewPasswordFile; // commission: --new-password-file (else RN52_NEW_PASSWORD)
};

// The environment variable that may hold the password commission sets last.
inline constexpr const char* kNewPasswordEnv = "RN52_NEW_PASSWORD";

// Parses argv[1..]: options may stand before or after the command; "--" ends
// them. False with a one-line Russian message for wrong usage. --help and
// --version win over everything else that follows a valid prefix; with
// --help, eCommand is the command named (None when none is), for its own help.
bool ParseCliOptions(int argc, const char* const* argv, tagCLI_OPTIONS& opts,
                     std::string& strError);

// True for the commands that talk to the counter (and so need --port).
bool CommandNeedsPort(ECliCommand eCommand);
// The protocol's option name: "rtu", "ascii" or "virs".
const char* ProtocolOptionName(int nProtocol);

// "NAME=VALUE" with a settings row 0..23 and a decimal integer that its field
// can hold. False with a message otherwise.
bool ParseAssignment(const CParametersRN52& params, const std::string& strArg, tagASSIGNMENT& a,
                     std::string& strError);

// The version line.
std::string CliVersionText();

// A command's name on the command line, and the command of a name (None for
// no command's).
const char* CliCommandName(ECliCommand eCommand);
ECliCommand FindCliCommand(std::string_view name);

// An option spelling rn52ctl takes, and whether a value follows it.
struct tagCLI_OPTION_NAME {
    std::string strName;
    bool bValue = false;
};
// Every option spelling of rn52ctl's command line, this build's.
std::vector<tagCLI_OPTION_NAME> CliOptionNames();
