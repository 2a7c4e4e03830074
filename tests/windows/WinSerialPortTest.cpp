// The Win32 serial port where it needs no hardware: the port name to device
// path, the line settings to DCB and back, opening a COM port that is not
// there, and the port list from a registry key.
#include <gtest/gtest.h>

#include <windows.h>

#include "link/PortList.h"
#include "link/SystemPort.h"
#include "link/WinErrorText.h"
#include "link/WinSerialPort.h"

namespace {

TEST(WinSerialPort, DevicePathOfAPortName) {
    const struct {
        const char* szName;
        const char* szPath;
    } cases[] = {
        {"COM3", "\\\\.\\COM3"},
        {"com12", "\\\\.\\COM12"},
        {"COM7:", "\\\\.\\COM7"},
        {"\\\\.\\COM12", "\\\\.\\COM12"},
        {"\\\\.\\CNCA0", "\\\\.\\CNCA0"}, // another driver's name, as it is
        {"COM", "COM"},
        {"COMX1", "COMX1"},
        {"COM1:2", "COM1:2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CWinSerialPort::DevicePath(c.szName), c.szPath) << c.szName;
}

TEST(WinSerialPort, LineSettingsToDcbAndBack) {
    const struct {
        tagLINE_SETTINGS s;
        BYTE byParity;
        BYTE byStopBits;
    } cases[] = {
        {{9600, 8, EParity::None}, NOPARITY, ONESTOPBIT},
        {{115200, 8, EParity::Even}, EVENPARITY, ONESTOPBIT},
        {{1200, 7, EParity::Odd, EStopBits::Two}, ODDPARITY, TWOSTOPBITS},
        {{250000, 7, EParity::Even, EStopBits::Two},
         EVENPARITY,
         TWOSTOPBITS}, // any rate the driver takes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.s.dwBaud);
        DCB dcb{};
        // What the driver held before must not leak into a raw line.
        dcb.fOutxCtsFlow = dcb.fOutX = dcb.fInX = dcb.fNull = dcb.fAbortOnError = TRUE;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
        ASSERT_TRUE(CWinSerialPort::MakeDcb(c.s, dcb));
        EXPECT_EQ(dcb.DCBlength, sizeof dcb);
        EXPECT_EQ(dcb.BaudRate, c.s.dwBaud);
        EXPECT_EQ(dcb.ByteSize, c.s.byDataBits);
        EXPECT_EQ(dcb.Parity, c.byParity);
        EXPECT_EQ(dcb.StopBits, c.byStopBits);
        EXPECT_EQ(dcb.fParity != 0, c.s.eParity != EParity::None);
        EXPECT_EQ(dcb.fErrorChar != 0, c.s.eParity != EParity::None);
        EXPECT_TRUE(dcb.fBinary);
        EXPECT_FALSE(dcb.fOutxCtsFlow || dcb.fOutxDsrFlow || dcb.fOutX || dcb.fInX || dcb.fNull ||
                     dcb.fAbortOnError);
        EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
        EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
        tagLINE_SETTINGS back;
        ASSERT_TRUE(CWinSerialPort::ReadDcb(dcb, back));
        EXPECT_EQ(back.dwBaud, c.s.dwBaud);
        EXPECT_EQ(back.byDataBits, c.s.byDataBits);
        EXPECT_EQ(back.eParity, c.s.eParity);
        EXPECT_EQ(back.eStopBits, c.s.eStopBits);
    }
    // Settings outside the line's values are refused, and a DCB the engine
    // has no code for is not read as something else.
    for (const tagLINE_SETTINGS& bad :
         {tagLINE_SETTINGS{9600, 6},
          tagLINE_SETTINGS{9600, 8, static_cast<EParity>(3), EStopBits::One},
          tagLINE_SETTINGS{9600, 8, EParity::None, static_cast<EStopBits>(2)},
          tagLINE_SETTINGS{0, 8}}) {
        DCB dcb{};
        EXPECT_FALSE(CWinSerialPort::MakeDcb(bad, dcb));
    }
    for (auto change : {+[](DCB& d) { d.Parity = MARKPARITY; }, +[](DCB& d) { d.ByteSize = 5; },
                        +[](DCB& d) { d.StopBits = ONE5STOPBITS; }}) {
        DCB dcb{};
        ASSERT_TRUE(CWinSerialPort::MakeDcb({9600}, dcb));
        change(dcb);
        tagLINE_SETTINGS s;
        EXPECT_FALSE(CWinSerialPort::ReadDcb(dcb, s));
    }
}

TEST(WinSerialPort, MissingPortGivesTheSystemsReason) {
    for (const char* szName : {"COM250", "\\\\.\\COM251"}) {
        std::string strReason;
        EXPECT_EQ(OpenSystemPort(szName, strReason), nullptr) << szName;
        const DWORD dwErr = ::GetLastError();
        EXPECT_TRUE(dwErr == ERROR_FILE_NOT_FOUND || dwErr == ERROR_PATH_NOT_FOUND) << dwErr;
        EXPECT_EQ(strReason, GetWinErrorText(dwErr));
        EXPECT_EQ(strReason.find("Системная ошибка"), std::string::npos) << strReason;
        EXPECT_NE(strReason.back(), '\n');
    }
    // A text the system has none for still says which code it was.
    EXPECT_EQ(GetWinErrorText(0x2000FFFF), "Системная ошибка 536936447.");
}

TEST(WinSerialPort, Utf8AndTheSystemsWideText) {
    const std::string str = "Порт COM3 занят: ёЁ €";
    EXPECT_EQ(WideToUtf8(Utf8ToWide(str)), str);
    EXPECT_EQ(Utf8ToWide("Ж"), std::wstring(L"\u0416"));
    EXPECT_EQ(WideToUtf8(L""), "");
}

// A registry key of the test's own under HKEY_CURRENT_USER, removed after.
class CPortListKey : public ::testing::Test {
protected:
    static constexpr const wchar_t* kKey = L"Software\\rn52-test\\SERIALCOMM";
    void SetUp() override {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\rn52-test");
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                    &m_hKey, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        if (m_hKey)
            ::RegCloseKey(m_hKey);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\rn52-test");
    }
    void Put(const wchar_t* szValue, const std::wstring& strData, DWORD dwType = REG_SZ) {
        ASSERT_EQ(::RegSetValueExW(m_hKey, szValue, 0, dwType,
                                   reinterpret_cast<const BYTE*>(strData.c_str()),
                                   static_cast<DWORD>((strData.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    HKEY m_hKey = nullptr;
};

TEST_F(CPortListKey, ComPortsInNaturalOrder) {
    Put(L"\\Device\\Serial0", L"COM1");
    Put(L"\\Device\\VCP0", L"COM10");
    Put(L"\\Device\\VCP1", L"COM2");
    Put(L"\\Device\\Odd", L"COM9", REG_BINARY); // not text: no port name
    Put(L"\\Device\\Twice", L"COM2");
    std::vector<std::string> list{"stale"};
    ASSERT_TRUE(ListSerialPorts(list, "Software\\rn52-test\\SERIALCOMM"));
    EXPECT_EQ(list, (std::vector<std::string>{"COM1", "COM2", "COM10"}));
    // No key: no port, and no failure.
    ASSERT_TRUE(ListSerialPorts(list, "Software\\rn52-test\\none"));
    EXPECT_TRUE(list.empty());
}

} // namespace
