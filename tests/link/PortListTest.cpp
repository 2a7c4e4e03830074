/*
 * Checks the serial-port listing and its natural sort against a throwaway sysfs tree, then against
 * the real system. FakeSysfs builds tty folders whose device, driver and type entries decide which
 * names the listing keeps. A name is expected only if it has both a device and a driver folder and
 * no type file holding 0. The kept names come back with "/dev/" in front, sorted naturally.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "link/PortList.h"
#include "link/Protocol.h"

namespace fs = std::filesystem;

namespace {
// A sysfs tty folder made of plain folders and files.
class FakeSysfs {
public:
    // The process id in the folder name keeps parallel test processes apart; remove_all clears
    // anything left by an earlier run.
    FakeSysfs() : m_root(fs::temp_directory_path() / ("rn52-sysfs-" + std::to_string(::getpid()))) {
        fs::remove_all(m_root);
        fs::create_directories(m_root);
    }
    ~FakeSysfs() { fs::remove_all(m_root); }
    // A negative nType writes no type file; such ports, like ttyUSB0 below, are still listed.
    void Add(const std::string& name, bool bDevice, bool bDriver, int nType = -1) {
        const fs::path dir = m_root / name;
        fs::create_directories(dir);
        if (bDevice)
            fs::create_directories(dir / "device");
        if (bDriver)
            fs::create_directories(dir / "device" / "driver");
        if (nType >= 0)
            std::ofstream(dir / "type") << nType << "\n";
    }
    std::string Root() const { return m_root.string(); }

private:
    fs::path m_root;
};
} // namespace

TEST(PortList, SerialDevicesWithADriverInNaturalOrder) {
    FakeSysfs sys;
    sys.Add("ttyS10", true, true, 4);
    sys.Add("ttyS2", true, true, 4);
    sys.Add("ttyS1", true, true, 0); // a legacy slot with no UART
    sys.Add("ttyUSB0", true, true);
    sys.Add("ttyACM1", true, true);
    sys.Add("ttyACM0", true, false); // no driver bound
    sys.Add("ttyAMA0", true, true);
    sys.Add("tty0", false, false); // a virtual console
    sys.Add("ptmx", false, false);
    // The "stale" entry shows that success replaces the list rather than appending to it.
    std::vector<std::string> list{"stale"};
    ASSERT_TRUE(ListSerialPorts(list, sys.Root()));
    const std::vector<std::string> expected = {"/dev/ttyACM1", "/dev/ttyAMA0", "/dev/ttyS2",
                                               "/dev/ttyS10", "/dev/ttyUSB0"};
    EXPECT_EQ(list, expected);
}

TEST(PortList, EmptyAndMissingFolders) {
    FakeSysfs sys;
    std::vector<std::string> list{"stale"};
    EXPECT_TRUE(ListSerialPorts(list, sys.Root()));
    EXPECT_TRUE(list.empty());
    list = {"kept"};
    // A missing root returns false and leaves the caller's list untouched.
    EXPECT_FALSE(ListSerialPorts(list, sys.Root() + "/missing"));
    EXPECT_EQ(list, std::vector<std::string>{"kept"});
}

TEST(PortList, NaturalOrder) {
    EXPECT_TRUE(NaturalLess("ttyS2", "ttyS10"));
    EXPECT_FALSE(NaturalLess("ttyS10", "ttyS2"));
    EXPECT_TRUE(NaturalLess("ttyACM9", "ttyS0"));
    // Equal numeric values put the shorter digit run first.
    EXPECT_TRUE(NaturalLess("ttyUSB1", "ttyUSB01"));
    EXPECT_FALSE(NaturalLess("ttyS1", "ttyS1"));
    EXPECT_TRUE(NaturalLess("ttyS", "ttyS0"));
}

// Runs on the real machine, so only repeatability and the "/dev/tty" prefix are checked.
TEST(PortList, SystemListIsStable) {
    std::vector<std::string> a, b;
    ASSERT_TRUE(CProtocol::GetPortList(a));
    ASSERT_TRUE(CProtocol::GetPortList(b));
    EXPECT_EQ(a, b);
    for (const std::string& name : a)
        EXPECT_EQ(name.rfind("/dev/tty", 0), 0u) << name;
}
