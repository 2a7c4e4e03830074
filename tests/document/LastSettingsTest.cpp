/*
 * Tests the last-settings file: StoreLastSettings and ParseLastSettings for the byte layout,
 * CorrectPortSettings for the rules that pull invalid values back, and the load, save and folder
 * functions for where the file lives. An empty input gives GetDefaultPortSettings; a cut or
 * unreadable file gives GetFallbackPortSettings, which differs from the defaults only in parity.
 * Failures come from CFaultyFs and every folder is a CTempDir. Only the last test touches the
 * process environment, and it restores the variables it changed.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <ostream>

#include "DocTestUtil.h"
#include "document/ArchiveString.h"
#include "document/ByteArchive.h"
#include "document/LastSettings.h"
#include "model/TextCodec.h"

// Compares all eight fields; EXPECT_EQ on PortSettings needs it.
inline bool operator==(const PortSettings& a, const PortSettings& b) {
    return a.nProtocol == b.nProtocol && a.wAddress == b.wAddress && a.wAddrLen == b.wAddrLen &&
           a.strPort == b.strPort && a.wBaudIndex == b.wBaudIndex && a.wDataBits == b.wDataBits &&
           a.wStopBits == b.wStopBits && a.wParity == b.wParity;
}

// Readable failures.
void PrintTo(const PortSettings& s, std::ostream* os) {
    *os << "{protocol " << s.nProtocol << ", address " << s.wAddress << ", length " << s.wAddrLen
        << ", port \"" << s.strPort << "\", baud " << s.wBaudIndex << ", data " << s.wDataBits
        << ", stop " << s.wStopBits << ", parity " << s.wParity << "}";
}

namespace {
PortSettings Parse(const Bytes& bytes) {
    return ParseLastSettings(bytes.data(), bytes.size());
}

// The arguments follow the field order of PortSettings.
PortSettings Settings(int32_t nProtocol, uint16_t wAddress, uint16_t wAddrLen, const char* szPort,
                      uint16_t wBaud, uint16_t wData, uint16_t wStop, uint16_t wParity) {
    PortSettings s;
    s.nProtocol = nProtocol;
    s.wAddress = wAddress;
    s.wAddrLen = wAddrLen;
    s.strPort = szPort;
    s.wBaudIndex = wBaud;
    s.wDataBits = wData;
    s.wStopBits = wStop;
    s.wParity = wParity;
    return s;
}
} // namespace

TEST(LastSettings, LayoutIsTheExpected28BytesForAFourCharacterPortName) {
    PortSettings s = GetDefaultPortSettings();
    s.strPort = "COM4";
    // Storing writes the name as given, without correction: "COM4" is kept in the file even though
    // loading would replace it. The size is 20 fixed bytes plus 2 per 16-bit unit of the name, 20
    // + 2 * 4 = 28.
    EXPECT_EQ(StoreLastSettings(s),
              Hex("02 00 00 00 10 00 00 00 FF FE FF 04 43 00 4F 00 4D 00 34 00"
                  "02 00 01 00 00 00 00 00"));
    s.strPort = "COM1";
    EXPECT_EQ(StoreLastSettings(s).size(), 28u);
}

TEST(LastSettings, DefaultsAndFallback) {
    EXPECT_EQ(GetDefaultPortSettings(), Settings(2, 16, 0, "/dev/ttyS0", 2, 1, 0, 0));
    EXPECT_EQ(GetFallbackPortSettings(), Settings(2, 16, 0, "/dev/ttyS0", 2, 1, 0, 1));
    // A null pointer with size 0 is treated as an empty file and gives the defaults, not the
    // fallback.
    EXPECT_EQ(ParseLastSettings(nullptr, 0), GetDefaultPortSettings());
}

TEST(LastSettings, StoredSettingsComeBackUnchanged) {
    const PortSettings cases[] = {
        Settings(0, 247, 0, "/dev/ttyUSB0", 8, 0, 1, 2),
        Settings(1, 2047, 1, "/dev/ttyACM3", 0, 1, 0, 1),
        Settings(2, 1, 0, "None", 4, 1, 1, 0),
        Settings(3, 5, 2, ("/dev/" + std::string(300, 'x')).c_str(), 2, 1, 0, 0),
        Settings(2, 16, 0, "/dev/serial/by-id/usb-Преобразователь", 2, 1, 0, 0),
        Settings(0, 16, 0, "mbtcp://192.168.1.20:502", 2, 1, 0, 0),
        Settings(2, 16, 0, "rfc2217://[fe80::1]:2217", 4, 1, 0, 0),
    };
    // Every case already passes the corrections, so each must come back unchanged after store and
    // parse.
    for (const PortSettings& s : cases) {
        const Bytes bytes = StoreLastSettings(s);
        // Counts 16-bit units, not UTF-8 bytes, so the Cyrillic name is measured correctly. A name
        // of 255 or more units takes 2 more length bytes: the 305-character path gives 20 + 610 +
        // 2 = 632.
        EXPECT_EQ(bytes.size(), 20 + 2 * Utf8ToUtf16(s.strPort).size() +
                                    (Utf8ToUtf16(s.strPort).size() < 255 ? 0 : 2));
        EXPECT_EQ(Parse(bytes), s) << s.strPort;
    }
}

// Each case changes one or two fields of the defaults and gives the corrected result. An address
// must lie in 1..255 for length 0 and in 1..2047 for length 1, otherwise it becomes 1. A port that
// is not accepted falls back to the default name.
TEST(LastSettings, EveryCorrectionRule) {
    struct Case {
        const char* szWhat;
        PortSettings in;
        PortSettings out;
    };
    // D applies one change to the defaults. An empty change gives the defaults unchanged, the
    // expected result wherever a bad port is reset.
    const auto D = [](auto change) {
        PortSettings s = GetDefaultPortSettings();
        change(s);
        return s;
    };
    // clang-format off
    const Case cases[] = {
        {"protocol 7", D([](auto& s) { s.nProtocol = 7; }), D([](auto& s) { s.nProtocol = 2; })},
        {"protocol 4", D([](auto& s) { s.nProtocol = 4; }), D([](auto& s) { s.nProtocol = 2; })},
        {"protocol 3 stays", D([](auto& s) { s.nProtocol = 3; }), D([](auto& s) { s.nProtocol = 3; })},
        {"protocol -1 stays (signed comparison)", D([](auto& s) { s.nProtocol = -1; }),
                                                  D([](auto& s) { s.nProtocol = -1; })},
        {"baud 9", D([](auto& s) { s.wBaudIndex = 9; }), D([](auto& s) { s.wBaudIndex = 2; })},
        {"baud 8 stays", D([](auto& s) { s.wBaudIndex = 8; }), D([](auto& s) { s.wBaudIndex = 8; })},
        {"data bits 2", D([](auto& s) { s.wDataBits = 2; }), D([](auto& s) { s.wDataBits = 1; })},
        {"data bits 0 stays", D([](auto& s) { s.wDataBits = 0; }), D([](auto& s) { s.wDataBits = 0; })},
        {"stop bits 2", D([](auto& s) { s.wStopBits = 2; }), D([](auto& s) { s.wStopBits = 0; })},
        {"stop bits 1 stays", D([](auto& s) { s.wStopBits = 1; }), D([](auto& s) { s.wStopBits = 1; })},
        {"parity 5", D([](auto& s) { s.wParity = 5; }), D([](auto& s) { s.wParity = 1; })},
        {"parity 3", D([](auto& s) { s.wParity = 3; }), D([](auto& s) { s.wParity = 1; })},
        {"parity 2 stays", D([](auto& s) { s.wParity = 2; }), D([](auto& s) { s.wParity = 2; })},
        {"address length 3", D([](auto& s) { s.wAddrLen = 3; }), D([](auto& s) { s.wAddrLen = 0; })},
        {"address length 2 stays", D([](auto& s) { s.wAddrLen = 2; }), D([](auto& s) { s.wAddrLen = 2; })},
        {"address 300, 8-bit", D([](auto& s) { s.wAddress = 300; }), D([](auto& s) { s.wAddress = 1; })},
        {"address 255, 8-bit stays", D([](auto& s) { s.wAddress = 255; }), D([](auto& s) { s.wAddress = 255; })},
        {"address 0, 8-bit", D([](auto& s) { s.wAddress = 0; }), D([](auto& s) { s.wAddress = 1; })},
        {"address 300, 11-bit stays", D([](auto& s) { s.wAddress = 300; s.wAddrLen = 1; }),
                                      D([](auto& s) { s.wAddress = 300; s.wAddrLen = 1; })},
        {"address 2047, 11-bit stays", D([](auto& s) { s.wAddress = 2047; s.wAddrLen = 1; }),
                                       D([](auto& s) { s.wAddress = 2047; s.wAddrLen = 1; })},
        {"address 2048, 11-bit", D([](auto& s) { s.wAddress = 2048; s.wAddrLen = 1; }),
                                 D([](auto& s) { s.wAddress = 1; s.wAddrLen = 1; })},
        {"address 0, 11-bit", D([](auto& s) { s.wAddress = 0; s.wAddrLen = 1; }),
                              D([](auto& s) { s.wAddress = 1; s.wAddrLen = 1; })},
        {"address 300 with a bad length: length first, then address",
         D([](auto& s) { s.wAddress = 300; s.wAddrLen = 9; }),
         D([](auto& s) { s.wAddress = 1; s.wAddrLen = 0; })},
        {"port LPT1", D([](auto& s) { s.strPort = "LPT1"; }), D([](auto&) {})},
        {"port com3", D([](auto& s) { s.strPort = "com3"; }), D([](auto&) {})},
        {"port COM12 (not a device path)", D([](auto& s) { s.strPort = "COM12"; }), D([](auto&) {})},
        {"port empty", D([](auto& s) { s.strPort = ""; }), D([](auto&) {})},
        {"port /dev without a device", D([](auto& s) { s.strPort = "/dev"; }), D([](auto&) {})},
        {"port relative dev/ttyS1", D([](auto& s) { s.strPort = "dev/ttyS1"; }), D([](auto&) {})},
        {"port with a NUL", D([](auto& s) { s.strPort = std::string("/dev/ttyS1\0x", 12); }),
                            D([](auto&) {})},
        {"port /dev/ttyUSB0 stays", D([](auto& s) { s.strPort = "/dev/ttyUSB0"; }),
                                    D([](auto& s) { s.strPort = "/dev/ttyUSB0"; })},
        {"port None stays", D([](auto& s) { s.strPort = "None"; }), D([](auto& s) { s.strPort = "None"; })},
        {"port none (lower case)", D([](auto& s) { s.strPort = "none"; }), D([](auto&) {})},
        {"port tcp://gw:4001 stays", D([](auto& s) { s.strPort = "tcp://gw:4001"; }),
                                     D([](auto& s) { s.strPort = "tcp://gw:4001"; })},
        {"port mbtcp:// without a port", D([](auto& s) { s.strPort = "mbtcp://gw"; }), D([](auto&) {})},
        {"port tcp:// with a path", D([](auto& s) { s.strPort = "tcp://gw/x:1"; }), D([](auto&) {})},
        {"port udp://gw:502", D([](auto& s) { s.strPort = "udp://gw:502"; }), D([](auto&) {})},
    };
    // clang-format on
    for (const Case& c : cases) {
        // A copy is corrected, so c.in stays uncorrected for the store below. That shows
        // ParseLastSettings applies the same rules to what it reads.
        PortSettings s = c.in;
        CorrectPortSettings(s);
        EXPECT_EQ(s, c.out) << c.szWhat;
        // The same through the file.
        EXPECT_EQ(Parse(StoreLastSettings(c.in)), c.out) << c.szWhat << " (file)";
    }
}

// Sizes start at 1 because an empty input gives the defaults (odd parity is not used for it).
// Every other cut gives the fallback.
TEST(LastSettings, CutFileGivesTheFallbackWithEvenParity) {
    const Bytes full = StoreLastSettings(Settings(0, 5, 1, "/dev/ttyUSB0", 6, 0, 1, 2));
    for (size_t nSize = 1; nSize < full.size(); ++nSize)
        EXPECT_EQ(Parse(Bytes(full.begin(), full.begin() + static_cast<long>(nSize))),
                  GetFallbackPortSettings())
            << nSize;
}

TEST(LastSettings, CorrectionsApplyToTheFallbackToo) {
    // Only 10 bytes of a "COM1" file: the fallback, which then stays as it is.
    const Bytes bytes = StoreLastSettings(Settings(1, 300, 0, "COM1", 9, 0, 0, 0));
    // The cut keeps only the protocol, address, length and part of the name header. The invalid
    // protocol, address and baud never reach the result, and the fallback already meets every
    // rule.
    EXPECT_EQ(Parse(Bytes(bytes.begin(), bytes.begin() + 10)),
              Settings(2, 16, 0, "/dev/ttyS0", 2, 1, 0, 1));
}

TEST(LastSettings, BytesAfterTheParityAreIgnored) {
    const PortSettings s = Settings(1, 7, 0, "/dev/ttyS3", 4, 1, 0, 2);
    Bytes bytes = StoreLastSettings(s);
    // Five extra bytes after the parity word must not change the result.
    bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0x12});
    EXPECT_EQ(Parse(bytes), s);
}

TEST(LastSettings, EightBitPortNameIsAccepted) {
    // Built by hand: protocol, address and address length, then a name with a single length byte
    // and 8-bit characters instead of the 16-bit form used by StoreLastSettings.
    CByteArchive ar;
    WriteDword(ar, 0);
    WriteWord(ar, 3);
    WriteWord(ar, 0);
    const Bytes name = Hex("0C 2F 64 65 76 2F 74 74 79 55 53 42 31"); // "/dev/ttyUSB1"
    ar.Write(name.data(), name.size());
    // Baud 1, data 1, stop 0, parity 0, matching the expected settings below.
    for (uint16_t w : {1, 1, 0, 0})
        WriteWord(ar, w);
    EXPECT_EQ(Parse(ar.GetBytes()), Settings(0, 3, 0, "/dev/ttyUSB1", 1, 1, 0, 0));
}

TEST(LastSettings, UnreadableNameGivesTheFallback) {
    // The first 8 bytes (protocol, address, length) are kept, and the name header that follows
    // cannot be read. Parse must return the fallback rather than throw.
    Bytes bytes = StoreLastSettings(GetDefaultPortSettings());
    // A 64-bit name length beyond 2^31.
    const Bytes forged =
        Concat({Bytes(bytes.begin(), bytes.begin() + 8),
                Hex("FF FE FF FF FF FF FF FF FF FF 00 00 00 80 00 00 00 00"), Bytes(40, 0)});
    EXPECT_EQ(Parse(forged), GetFallbackPortSettings());
}

// Each test gets a fresh folder, removed afterwards with all it holds.
class LastSettingsFile : public ::testing::Test {
protected:
    CTempDir dir;
};

TEST_F(LastSettingsFile, MissingOrEmptyFileGivesTheDefaults) {
    // A missing file, an empty file and a missing folder all give the defaults, never the
    // fallback.
    EXPECT_EQ(LoadLastSettings(dir.Path()), GetDefaultPortSettings());
    WriteFileBytes(dir / "LastCfg.dat", {});
    EXPECT_EQ(LoadLastSettings(dir.Path()), GetDefaultPortSettings());
    EXPECT_EQ(LoadLastSettings(dir / "no-such-folder"), GetDefaultPortSettings());
}

TEST_F(LastSettingsFile, SaveThenLoad) {
    const PortSettings s = Settings(0, 200, 0, "/dev/ttyUSB0", 7, 1, 1, 2);
    ASSERT_TRUE(SaveLastSettings(dir.Path(), s));
    EXPECT_EQ(ReadFileBytes(dir / "LastCfg.dat"), StoreLastSettings(s));
    EXPECT_EQ(LoadLastSettings(dir.Path()), s);
    // After a save, the folder holds only LastCfg.dat, so no other file is left beside it.
    EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"LastCfg.dat"});
}

TEST_F(LastSettingsFile, FileThatCannotBeReadCountsAsDamaged) {
    ASSERT_TRUE(SaveLastSettings(dir.Path(), Settings(0, 5, 0, "/dev/ttyUSB0", 7, 1, 1, 2)));
    CFaultyFs fs;
    // Opening works but every read fails. A read error counts as a damaged file, giving the
    // fallback and not the defaults.
    fs.nReadErr = EIO;
    EXPECT_EQ(LoadLastSettings(dir.Path(), &fs), GetFallbackPortSettings());
}

TEST_F(LastSettingsFile, FailedSaveKeepsThePreviousFile) {
    const PortSettings old = Settings(1, 9, 0, "/dev/ttyUSB2", 3, 1, 0, 0);
    ASSERT_TRUE(SaveLastSettings(dir.Path(), old));
    const Bytes before = ReadFileBytes(dir / "LastCfg.dat");

    CFaultyFs full;
    full.nWriteErr = ENOSPC;
    // A budget of 7 lets the first write go out in part before ENOSPC, as a filling disk does.
    full.nWriteBudget = 7;
    EXPECT_FALSE(SaveLastSettings(dir.Path(), GetDefaultPortSettings(), &full));
    CFaultyFs locked;
    locked.nCreateErr = EACCES;
    EXPECT_FALSE(SaveLastSettings(dir.Path(), GetDefaultPortSettings(), &locked));

    // Neither failed save changed the old file or left another file in the folder.
    EXPECT_EQ(ReadFileBytes(dir / "LastCfg.dat"), before);
    EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"LastCfg.dat"});
    // Saving into a folder that does not exist fails instead of creating it.
    EXPECT_FALSE(SaveLastSettings(dir / "no-such-folder", old));
}

TEST_F(LastSettingsFile, TheUsersConfigFolderNeverTheProgramsOwn) {
    // An absolute XDG path gets cfgrn52 appended, and that folder is created. An empty or relative
    // XDG path falls back to the home folder's .config/cfgrn52. With neither absolute, the result
    // is empty.
    EXPECT_EQ(ChooseLastSettingsFolder(dir / "xdg", "/ignored"), dir / "xdg/cfgrn52");
    EXPECT_TRUE(FileExists(dir / "xdg/cfgrn52")) << "the folder is created";

    // XDG_CONFIG_HOME unset or relative: ~/.config.
    EXPECT_EQ(ChooseLastSettingsFolder("", dir / "home"), dir / "home/.config/cfgrn52");
    EXPECT_EQ(ChooseLastSettingsFolder("rel", dir / "home2"), dir / "home2/.config/cfgrn52");
    EXPECT_TRUE(FileExists(dir / "home2/.config/cfgrn52"));
    // Nowhere absolute to go: no folder, and then nothing is written.
    EXPECT_EQ(ChooseLastSettingsFolder("", ""), "");
    EXPECT_EQ(ChooseLastSettingsFolder("rel", "home"), "");
    // An empty folder means no place to write: saving reports failure and loading gives the
    // defaults.
    EXPECT_FALSE(SaveLastSettings("", GetDefaultPortSettings()));
    EXPECT_EQ(LoadLastSettings(""), GetDefaultPortSettings());

    ASSERT_TRUE(SaveLastSettings(dir / "xdg/cfgrn52", GetDefaultPortSettings()));
}

// The user's folder first; the file beside the program only while the user's
// folder has none, so a copy started from its own folder keeps its settings,
// and an installed program never needs to write beside itself.
TEST_F(LastSettingsFile, UsersFileFirstThenTheOneBesideTheProgram) {
    // damaged holds only the first 10 bytes of a valid file, so loading it gives the fallback.
    const PortSettings mine = Settings(0, 7, 0, "/dev/ttyUSB3", 4, 1, 0, 2);
    const PortSettings beside = Settings(1, 9, 0, "/dev/ttyACM0", 6, 1, 1, 1);
    const Bytes damaged = Slice(StoreLastSettings(mine), 0, 10);
    struct Case {
        const char* szWhat;
        std::optional<Bytes> user, program; // nothing: no file
        PortSettings expected;
    };
    const Case cases[] = {
        {"only beside the program", std::nullopt, StoreLastSettings(beside), beside},
        {"both", StoreLastSettings(mine), StoreLastSettings(beside), mine},
        {"only the user's", StoreLastSettings(mine), std::nullopt, mine},
        {"neither", std::nullopt, std::nullopt, GetDefaultPortSettings()},
        {"the user's is empty", Bytes{}, StoreLastSettings(beside), GetDefaultPortSettings()},
        {"the user's is damaged", damaged, StoreLastSettings(beside), GetFallbackPortSettings()},
    };
    for (const Case& c : cases) {
        // Fresh user and program folders for each case. Any file present in the user's folder,
        // even empty or damaged, is used, and the one beside the program is read only when the
        // user's folder has no file.
        CTempDir user, program;
        if (c.user)
            WriteFileBytes(user / "LastCfg.dat", *c.user);
        if (c.program)
            WriteFileBytes(program / "LastCfg.dat", *c.program);
        EXPECT_EQ(LoadUserLastSettings(user.Path(), program.Path()), c.expected) << c.szWhat;
    }

    // Taken from beside the program, then saved: into the user's folder only.
    CTempDir user, program;
    // The file exists only beside the program. The load finds it there, and the save afterwards
    // writes only into the user's folder.
    WriteFileBytes(program / "LastCfg.dat", StoreLastSettings(beside));
    PortSettings s = LoadUserLastSettings(user.Path(), program.Path());
    // With no user folder known, the file beside the program is still found.
    EXPECT_EQ(LoadUserLastSettings("", program.Path()), beside) << "no user folder known";
    s.wAddress = 42;
    ASSERT_TRUE(SaveLastSettings(user.Path(), s));
    // The program's file keeps its old bytes, and the next load prefers the new file in the user's
    // folder.
    EXPECT_EQ(ReadFileBytes(program / "LastCfg.dat"), StoreLastSettings(beside));
    EXPECT_EQ(LoadUserLastSettings(user.Path(), program.Path()), s);
}

TEST(LastSettingsProgram, ProgramFolderIsWhereThisTestRunsAndSettingsAreElsewhere) {
    const std::string strFolder = GetProgramFolder();
    ASSERT_FALSE(strFolder.empty());
    // The program folder must be an absolute path.
    EXPECT_EQ(strFolder[0], '/');

    // The environment names the user's folder; the program's own is never it.
    CTempDir config, home;
    // The values are copied into strings because a later setenv may invalidate the pointers getenv
    // returned.
    const char* szOldXdg = std::getenv("XDG_CONFIG_HOME");
    const char* szOldHome = std::getenv("HOME");
    const std::string strOldXdg = szOldXdg ? szOldXdg : "";
    const std::string strOldHome = szOldHome ? szOldHome : "";
    ::setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
    // With XDG_CONFIG_HOME set to an absolute path, the folder is that path plus cfgrn52.
    EXPECT_EQ(GetLastSettingsFolder(), config / "cfgrn52");
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", home.Path().c_str(), 1);
    // With XDG_CONFIG_HOME unset, HOME decides. The result is never the program's own folder.
    EXPECT_EQ(GetLastSettingsFolder(), home / ".config/cfgrn52");
    EXPECT_NE(GetLastSettingsFolder(), strFolder);
    // Each variable is restored, or left unset if it was unset before, so later tests see the
    // original environment.
    if (szOldXdg)
        ::setenv("XDG_CONFIG_HOME", strOldXdg.c_str(), 1);
    if (szOldHome)
        ::setenv("HOME", strOldHome.c_str(), 1);
    else
        ::unsetenv("HOME");
}
