// The command line of rn52sim, parsed and applied.
#include <gtest/gtest.h>

#include "sim/SimOptions.h"

namespace {

// Result of one run. bApplied stays false when parsing fails, since ApplySimOptions is then not
// called.
struct Parsed {
    bool bParsed = false;
    bool bApplied = false;
    std::string strError;
    tagSIM_OPTIONS opts;
};

Parsed Parse(std::vector<std::string> args, CSimCounter& counter) {
    // argv[0] is the program name, as on a real command line. The pointers refer to `args`, which
    // outlives both calls.
    std::vector<const char*> argv = {"rn52sim"};
    for (const auto& a : args)
        argv.push_back(a.c_str());
    Parsed r;
    r.bParsed = ParseSimOptions(static_cast<int>(argv.size()), argv.data(), r.opts, r.strError);
    if (r.bParsed)
        r.bApplied = ApplySimOptions(r.opts, counter, r.strError);
    return r;
}

// A missing parameter marks the test failed and reads as 0.
int64_t Get(CSimCounter& c, const char* name) {
    int64_t v = 0;
    EXPECT_TRUE(c.GetParameter(name, v)) << name;
    return v;
}

} // namespace

TEST(SimOptions, NamedOptionsBecomeTheCountersSettings) {
    CSimCounter c;
    // Mixes the "--name value" and "--name=value" forms, and gives --addr 300 before the
    // --addr-len 11 that allows it.
    const Parsed r = Parse({"--link",
                            "/tmp/x",
                            "--addr",
                            "300",
                            "--addr-len",
                            "11",
                            "--baud=14400",
                            "--stop-bits",
                            "2",
                            "--cur",
                            "3",
                            "--password",
                            "4321",
                            "--version-text",
                            "2.10",
                            "--set",
                            "Cnt.t=5",
                            "--set=dev=ABCD",
                            "--set",
                            "U1=-7",
                            "--wire-timing",
                            "--fault",
                            "late:3",
                            "--fault",
                            "silence:0.25",
                            "--seed",
                            "9",
                            "--late-ms",
                            "80",
                            "--pulse-rate",
                            "0",
                            "--data-bits",
                            "7",
                            "--parity",
                            "odd",
                            "--listen",
                            "tcp:5020",
                            "--listen=mbtcp:0.0.0.0:0",
                            "--fault",
                            "close:2"},
                           c);
    ASSERT_TRUE(r.bParsed && r.bApplied) << r.strError;
    EXPECT_EQ(r.opts.strLink, "/tmp/x");
    EXPECT_EQ(Get(c, "Addr"), 300);
    // The test expects each setting in the counter's own coding: address length 11 as A.Len 1,
    // 14400 baud as bPS 3, two stop bits as Sbit 1, seven data bits as Len 0 and odd parity as
    // PrtY 2.
    EXPECT_EQ(Get(c, "A.Len"), 1);
    EXPECT_EQ(Get(c, "bPS"), 3);
    EXPECT_EQ(Get(c, "Sbit"), 1);
    EXPECT_EQ(Get(c, "Len"), 0);
    EXPECT_EQ(Get(c, "PrtY"), 2);
    EXPECT_EQ(Get(c, "Cur"), 3);
    EXPECT_EQ(c.GetPassword(), 4321);
    // --version-text lands in the "ver" text and --set of "dev" in the "dev" text. Numeric names
    // given to --set become parameters, negative values included.
    EXPECT_EQ(c.GetText("ver"), "2.10");
    EXPECT_EQ(c.GetText("dev"), "ABCD");
    EXPECT_EQ(Get(c, "Cnt.t"), 5);
    EXPECT_EQ(Get(c, "U1"), -7);
    EXPECT_TRUE(c.GetWireTiming());
    // --listen values are kept in order and as written, whichever form gave them.
    EXPECT_EQ(r.opts.listen, (std::vector<std::string>{"tcp:5020", "mbtcp:0.0.0.0:0"}));
    // Faults keep their command-line order. "late:3" gives nEvery 3 and "silence:0.25" gives a
    // probability of 0.25.
    ASSERT_EQ(r.opts.faults.size(), 3u);
    EXPECT_EQ(r.opts.faults[2].eKind, ESimFault::Close);
    EXPECT_EQ(r.opts.faults[0].eKind, ESimFault::Late);
    EXPECT_EQ(r.opts.faults[0].nEvery, 3u);
    EXPECT_EQ(r.opts.faults[1].eKind, ESimFault::Silence);
    EXPECT_DOUBLE_EQ(r.opts.faults[1].dProbability, 0.25);
    // The active line follows the applied baud with no further call.
    EXPECT_EQ(c.GetActiveLine().dwBaud, 14400u);
}

TEST(SimOptions, DefaultsAreTheFactorySettings) {
    CSimCounter c;
    // With no arguments the counter must be in its factory state: address 16, 9600 baud, device
    // text "RN52" and no wire timing.
    const Parsed r = Parse({}, c);
    ASSERT_TRUE(r.bParsed && r.bApplied);
    EXPECT_EQ(c.GetActiveAddress(), 16);
    EXPECT_EQ(c.GetActiveLine().dwBaud, 9600u);
    EXPECT_EQ(c.GetText("dev"), "RN52");
    EXPECT_FALSE(c.GetWireTiming());
    // --help parses and sets bHelp. Only parsing is checked here, on the same counter.
    const Parsed h = Parse({"--help"}, c);
    EXPECT_TRUE(h.bParsed && h.opts.bHelp);
    EXPECT_NE(std::string(SimUsageText()).find("Использование: rn52sim"), std::string::npos);
}

TEST(SimOptions, BadUsageIsRefusedWithAReason) {
    // Each entry must be refused either by parsing or by applying; the test does not care which.
    // Numbers must be plain digits, with a minus only where negatives are allowed: a leading
    // space, a plus, "-0" for the seed, ".5" and "1e3" are all refused.
    const std::vector<std::vector<std::string>> bad = {
        {"--addr", "0"},
        {"--addr", "255"},
        {"--addr", "2048"},
        {"--addr", "x"},
        {"--addr", " 16"}, // digits and nothing else, as rn52ctl takes them
        {"--addr", "+16"},
        {"--seed", "-0"},
        {"--fault", "silence:+3"},
        {"--set", "U1= 5"},
        {"--set", "U1=+-5"},
        {"--fault", "silence:.5"},
        {"--pulse-rate", " 5"},
        {"--pulse-rate", "1e3"},
        {"--addr", "300"},
        {"--addr-len", "9"},
        {"--baud", "1234"},
        {"--baud", "9600x"},
        {"--stop-bits", "0"},
        {"--data-bits", "9"},
        {"--parity", "mark"},
        {"--cur", "4"},
        {"--password", "10000"},
        {"--password", "8637"},
        {"--version-text", "12345"},
        {"--set", "U1"},
        {"--set", "=5"},
        {"--set", "nope=1"},
        {"--set", "bPS=70000"},
        {"--set", "U1=abc"},
        {"--set", "ver=12345"},
        {"--fault", "bogus"},
        {"--fault", "silence:0"},
        {"--fault", "silence:1.5"},
        {"--fault", "silence:"},
        {"--link"},
        {"--listen", "udp:5020"},
        {"--listen", "tcp:"},
        {"--listen", "tcp://127.0.0.1:5020"},
        {"--listen", "tcp:70000"},
        {"--wire-timing=1"},
        {"--bogus"},
        {"--late-ms", "-1"},
        {"--pulse-rate", "fast"},
        {"positional"},
    };
    // A fresh counter for each entry, so one bad argument cannot leave state for the next.
    for (const auto& args : bad) {
        CSimCounter c;
        const Parsed r = Parse(args, c);
        EXPECT_FALSE(r.bParsed && r.bApplied) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        EXPECT_FALSE(r.strError.empty()) << args[0];
    }
}

// The message names the first wrong argument of the line, spelled as given.
TEST(SimOptions, TheFirstWrongArgumentIsTheOneNamed) {
    // A bad value is quoted as given, and "--" and single-dash words other than "-h" are unknown
    // options. For "name=value" only the name before the first '=' is named. --help does not stop
    // the scan. An option without a value refuses even an empty "=", while "--link=" passes an
    // empty value that is then refused. A value-taking option at the end of the line has no value.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--bogus", "--addr", "0"}, "неизвестный параметр --bogus"},
        {{"--addr", "0", "--bogus"}, "недопустимое значение --addr: \"0\""},
        {{"--bogus=1"}, "неизвестный параметр --bogus"},
        {{"positional", "--addr", "0"}, "неизвестный параметр positional"},
        {{"--", "--addr", "5"}, "неизвестный параметр --"},
        {{"-5"}, "неизвестный параметр -5"},
        {{"-hx"}, "неизвестный параметр -hx"},
        {{"-h=1"}, "неизвестный параметр -h=1"},
        {{"---x=1"}, "неизвестный параметр ---x"},
        {{""}, "неизвестный параметр "},
        {{"--help", "--bogus"}, "неизвестный параметр --bogus"},
        {{"--help=1"}, "параметр --help не принимает значения"},
        {{"--wire-timing=true"}, "параметр --wire-timing не принимает значения"},
        {{"--wire-timing="}, "параметр --wire-timing не принимает значения"},
        {{"--link="}, "недопустимое значение --link: \"\""},
        {{"--seed", "1", "--link"}, "параметр --link требует значения"},
        {{"--bogus", "--link"}, "неизвестный параметр --bogus"},
        {{"--set", "--addr"}, "--set ожидает ИМЯ=ЗНАЧЕНИЕ, получено \"--addr\""},
        {{"--baud", "9600x"}, "недопустимое значение --baud: \"9600x\""},
        {{"--fault", "silence:0"}, "недопустимое значение --fault: \"silence:0\""},
    };
    for (const auto& [args, text] : cases) {
        tagSIM_OPTIONS opts;
        std::vector<const char*> argv = {"rn52sim"};
        std::string line;
        for (const auto& a : args) {
            argv.push_back(a.c_str());
            // The joined line only labels failures.
            line += a + " ";
        }
        std::string strError;
        EXPECT_FALSE(ParseSimOptions(static_cast<int>(argv.size()), argv.data(), opts, strError))
            << line;
        EXPECT_EQ(strError, text) << line;
    }
}

// A value is the next argument whatever it looks like; "-h" is help wherever it stands.
TEST(SimOptions, ValuesAreTakenAsTheyStand) {
    CSimCounter c;
    // A value-taking option takes the next word even if it starts with dashes. So "--link" takes
    // "--addr" and "--version-text" takes the first "-h", and only the second "-h" asks for help.
    Parsed r = Parse({"--link", "--addr", "--version-text", "-h", "-h", "--set=ver=a=b"}, c);
    ASSERT_TRUE(r.bParsed) << r.strError;
    EXPECT_EQ(r.opts.strLink, "--addr");
    EXPECT_EQ(r.opts.strVersion, "-h");
    EXPECT_TRUE(r.opts.bHelp);
    ASSERT_EQ(r.opts.settings.size(), 1u);
    // --set splits at the first '=', so "ver=a=b" sets "ver" to "a=b". The pair stays in the
    // settings list rather than going to strVersion.
    EXPECT_EQ(r.opts.settings[0], (std::pair<std::string, std::string>("ver", "a=b")));
}
