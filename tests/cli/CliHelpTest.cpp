// rn52ctl's help against its command line: every option the parser takes is
// in a help and every option a help names is taken; each command's help has
// its usage and examples that are valid command lines of that command.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "CliParse.h"
#include "cli/CliHelp.h"

namespace {

// The commands the help tests walk through. ECliCommand::None selects the general help, so it is
// left out here and added separately wherever the general text is checked.
constexpr ECliCommand kCommands[] = {
    ECliCommand::Ports,    ECliCommand::Info,       ECliCommand::Read,   ECliCommand::Ops,
    ECliCommand::Write,    ECliCommand::Poll,       ECliCommand::Reset,  ECliCommand::Factory,
    ECliCommand::Password, ECliCommand::Search,     ECliCommand::Backup, ECliCommand::Restore,
    ECliCommand::Diff,     ECliCommand::Show,       ECliCommand::Detect, ECliCommand::Watch,
    ECliCommand::Scan,     ECliCommand::Commission,
};

// Splits on '\n' with std::getline. "a\n\nb" gives "a", "" and "b". A trailing newline adds no
// empty last line, and empty text gives no lines at all.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which is the number of code
// points. Cyrillic text is therefore measured in characters, not bytes: "Примеры:" is 15 bytes but
// 8 columns.
size_t Columns(const std::string& s) {
    return static_cast<size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The lines of a section ("Примеры:") up to the blank line after it.
std::vector<std::string> Section(const std::string& text, const std::string& title) {
    std::vector<std::string> out;
    // bIn turns on only after the title line has been seen, so the title itself is never returned.
    // If the title is absent the result is empty. If no blank line follows it, the section runs to
    // the end of the text.
    bool bIn = false;
    for (const std::string& line : Lines(text)) {
        if (bIn && line.empty())
            break;
        if (bIn)
            out.push_back(line);
        bIn |= line == title;
    }
    return out;
}

} // namespace

// Both sides are gathered into sets and compared whole, so both directions are checked at once. An
// option the parser takes but no help names makes them differ, and so does an option a help names
// that the parser lacks.
TEST(CliHelp, TheHelpsNameEveryOptionOfTheParserAndNoOther) {
    std::set<std::string> parsed;
    for (const tagCLI_OPTION_NAME& n : CliOptionNames())
        parsed.insert(n.strName);
    std::set<std::string> named;
    for (const std::string& s : CliHelpOptionNames(ECliCommand::None))
        named.insert(s);
    for (const ECliCommand e : kCommands) {
        SCOPED_TRACE(CliCommandName(e));
        const std::string strHelp = CliHelpText(e);
        for (const std::string& s : CliHelpOptionNames(e)) {
            named.insert(s);
            // Each name must also appear literally in that command's own help text, not only in
            // the list that CliHelpOptionNames returns for it.
            EXPECT_NE(strHelp.find(s), std::string::npos) << s;
        }
    }
    // --help and --version are read before the parser.
    parsed.insert({"-h", "--help", "--version"});
    EXPECT_EQ(named, parsed);
}

TEST(CliHelp, EachCommandHasItsUsageOptionsAndExamplesThatRun) {
    for (const ECliCommand e : kCommands) {
        const std::string strName = CliCommandName(e);
        SCOPED_TRACE(strName);
        const std::string strHelp = CliHelpText(e);
        const std::vector<std::string> lines = Lines(strHelp);
        ASSERT_FALSE(lines.empty());
        // rfind with position 0 can only match at the start, so comparing its result with 0 checks
        // that the first line begins with the usage prefix.
        EXPECT_EQ(lines[0].rfind("Использование: rn52ctl ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(" " + strName), std::string::npos) << lines[0];
        EXPECT_NE(strHelp.find("  -h, --help"), std::string::npos);
        // The general help's usage line contains this word, as the check of strGeneral below
        // shows. Finding it in a command's text means the command got the general help instead of
        // its own.
        EXPECT_EQ(strHelp.find("КОМАНДА"), std::string::npos) << "not the general help";

        const std::vector<std::string> examples = Section(strHelp, "Примеры:");
        // Each command needs one or two examples, counted as the lines between the section title
        // and the first blank line.
        EXPECT_GE(examples.size(), 1u);
        EXPECT_LE(examples.size(), 2u);
        for (const std::string& example : examples) {
            // Words are split on whitespace with no quoting. An example therefore has to be a
            // command line whose arguments contain no spaces, or it would not parse as written.
            std::istringstream in(example);
            std::vector<std::string> args;
            for (std::string word; in >> word;)
                args.push_back(word);
            ASSERT_EQ(args.front(), "rn52ctl") << example;
            // The program name is dropped because Parse is given only the arguments after it, as
            // everywhere else in these tests.
            args.erase(args.begin());
            const tagPARSED r = Parse(args);
            EXPECT_TRUE(r.bOk) << example << ": " << r.strError;
            // An example that parses to some other command would still pass the bOk check, so the
            // parsed command is compared too.
            EXPECT_EQ(r.opts.eCommand, e) << example;
        }
    }
    const std::string strGeneral = CliHelpText(ECliCommand::None);
    EXPECT_EQ(strGeneral.rfind("Использование: rn52ctl [параметры] КОМАНДА [аргументы]\n", 0), 0u);
    // Each command must begin a line indented by two spaces in the general help's list of
    // commands.
    for (const ECliCommand e : kCommands)
        EXPECT_NE(strGeneral.find(std::string("\n  ") + CliCommandName(e)), std::string::npos)
            << CliCommandName(e);
}

// The options a command takes, and those of other commands it does not list.
TEST(CliHelp, ACommandListsItsOwnOptionsOnly) {
    // lists holds options the command's help must offer; lacks holds options of other commands
    // that it must not offer.
    struct tagCASE {
        ECliCommand eCommand;
        std::vector<const char*> lists, lacks;
    };
    const tagCASE kCases[] = {
        {ECliCommand::Watch,
         {"--mqtt", "--mqtt-ca", "--mqtt-password-file", "--mqtt-queue", "--quiet", "--period",
          "--csv", "--csv-format", "--port"},
         {"--count", "--log", "--new", "--record", "--protocols"}},
        {ECliCommand::Poll,
         {"--period", "--count", "--log", "--csv", "--csv-format", "--json"},
         {"--mqtt"}},
        {ECliCommand::Scan, {"--csv", "--csv-format", "--json"}, {"--period", "--record"}},
        {ECliCommand::Detect,
         {"--port", "--protocols", "--bauds", "--addr", "--probe-gap", "--net-wait"},
         {"--baud", "--protocol", "--parity", "--password"}},
        {ECliCommand::Commission,
         {"--addr", "--record", "--csv-format", "--password", "--baud"},
         {"--json", "--csv"}},
        {ECliCommand::Read, {"--port"}, {"--csv", "--csv-format"}},
        {ECliCommand::Show, {"--json"}, {"--port", "--trace"}},
        {ECliCommand::Ports, {"--json"}, {"--port"}},
    };
    for (const tagCASE& c : kCases) {
        SCOPED_TRACE(CliCommandName(c.eCommand));
        const std::vector<std::string> names = CliHelpOptionNames(c.eCommand);
        for (const char* sz : c.lists)
            EXPECT_NE(std::find(names.begin(), names.end(), sz), names.end()) << sz;
        for (const char* sz : c.lacks)
            EXPECT_EQ(std::find(names.begin(), names.end(), sz), names.end()) << sz;
    }
    // A command's own row of an option stands instead of the general one.
    const std::string strDetect = CliHelpText(ECliCommand::Detect);
    // Detect's row shows --addr with a range argument, and the general row with a single N must be
    // gone from its text.
    EXPECT_NE(strDetect.find("  -a, --addr ОТ-ДО"), std::string::npos) << strDetect;
    EXPECT_EQ(strDetect.find("  -a, --addr N "), std::string::npos) << strDetect;
}

// Within a terminal's width, and no line begins with a dash that belongs to
// the words before it.
TEST(CliHelp, LinesFitATerminal) {
    std::vector<ECliCommand> all(std::begin(kCommands), std::end(kCommands));
    // Appending ECliCommand::None brings the general help into the width and dash checks as well.
    all.push_back(ECliCommand::None);
    for (const ECliCommand e : all)
        for (const std::string& line : Lines(CliHelpText(e))) {
            // Measured in code points, so the 79-column limit holds for Cyrillic lines as well as
            // ASCII ones.
            EXPECT_LE(Columns(line), 79u) << CliCommandName(e) << ": " << line;
            // For a blank or all-space line nText is npos and the compare starts at 0, where "- "
            // cannot match. Otherwise the first two non-space characters must not be "- ", which
            // would be a dash split off from the preceding line's words.
            const size_t nText = line.find_first_not_of(' ');
            EXPECT_NE(line.compare(nText == std::string::npos ? 0 : nText, 2, "- "), 0)
                << CliCommandName(e) << ": " << line;
        }
}
