// The document layer on Windows: UTF-8 paths with Cyrillic names and
// backslashes, replacing an existing file, and the last-settings file in the
// user's application data folder in the same format as on Linux.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "document/CfgDoc.h"
#include "document/FileSystem.h"
#include "document/LastSettings.h"
#include "document/Utf8Path.h"
#include "model/WinUtf16.h"

namespace fs = std::filesystem;

namespace {
// A fresh folder with a Cyrillic name under the temporary folder, removed
// with what it holds.
class CWinTempDir {
public:
    CWinTempDir() {
        const fs::path base = fs::temp_directory_path();
        for (int n = 0;; ++n) {
            m_path = base / (L"rn52 документ " + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                             std::to_wstring(n));
            if (fs::create_directory(m_path))
                break;
        }
    }
    ~CWinTempDir() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    // UTF-8, with backslashes as a Windows user types them.
    std::string Utf8(const std::wstring& strName = {}) const {
        fs::path path = strName.empty() ? m_path : m_path / strName;
        return PathToUtf8(path.make_preferred());
    }
    std::vector<std::wstring> List() const {
        std::vector<std::wstring> names;
        for (const auto& entry : fs::directory_iterator(m_path))
            names.push_back(entry.path().filename().wstring());
        return names;
    }

private:
    fs::path m_path;
};

std::vector<uint8_t> ReadAll(const std::string& strPath) {
    int fd = -1;
    std::vector<uint8_t> bytes;
    CFileSystem& fs = CFileSystem::GetDefault();
    EXPECT_EQ(OpenRegularForReading(fs, strPath, fd), 0) << strPath;
    if (fd >= 0) {
        EXPECT_EQ(ReadUpTo(fs, fd, 1 << 20, bytes), 0);
        fs.Close(fd);
    }
    return bytes;
}

class CNoUi : public IDocumentUi {
public:
    void ShowError(const std::string& strText) override { errors.push_back(strText); }
    bool AskYesNo(const std::string&) override { return true; }
    std::optional<std::string> ChooseSaveFile(const std::string&) override { return {}; }
    void TakePageValues() override {}
    void SetWaitCursor(bool) override {}
    std::vector<std::string> errors;
};
} // namespace

TEST(DocumentWin, ReplacesAFileWithACyrillicNameInPlace) {
    CWinTempDir dir;
    const std::string strPath = dir.Utf8(L"счётчик №1.rnf");
    CFileSystem& fs = CFileSystem::GetDefault();
    ASSERT_EQ(ReplaceFileContents(fs, strPath, {1, 2, 3, 0x0A, 0x0D}), 0);
    EXPECT_EQ(ReadAll(strPath), (std::vector<uint8_t>{1, 2, 3, 0x0A, 0x0D})) << "written as bytes";
    // An existing file is replaced (the runtime's rename would refuse), and
    // the temporary file was made in the same folder and is gone.
    ASSERT_EQ(ReplaceFileContents(fs, strPath, {9}), 0);
    EXPECT_EQ(ReadAll(strPath), std::vector<uint8_t>{9});
    EXPECT_EQ(dir.List(), std::vector<std::wstring>{L"счётчик №1.rnf"});

    int fd = -1;
    EXPECT_EQ(OpenRegularForReading(fs, dir.Utf8(L"нет такого.rnf"), fd), ENOENT);
    EXPECT_EQ(OpenRegularForReading(fs, dir.Utf8(), fd), EISDIR) << "a folder";
    EXPECT_EQ(ReplaceFileContents(fs, dir.Utf8(L"нет\\такого.rnf"), {1}), ENOENT);
}

TEST(DocumentWin, SavesAndOpensAConfigurationUnderACyrillicName) {
    CWinTempDir dir;
    CNoUi ui;
    CCfgDoc doc(&ui);
    const std::string strPath = dir.Utf8(L"Котельная.rnf");
    ASSERT_TRUE(doc.DoSave(strPath)) << (ui.errors.empty() ? "" : ui.errors[0]);
    EXPECT_EQ(doc.GetTitle(), "Котельная.rnf");
    EXPECT_EQ(doc.GetPathName(), strPath);
    const std::vector<uint8_t> bytes = ReadAll(strPath);
    EXPECT_EQ(bytes, doc.StoreToBytes());

    CCfgDoc other(&ui);
    EXPECT_EQ(other.OpenFile(strPath), CCfgDoc::kOpenDone);
    EXPECT_EQ(other.GetTitle(), "Котельная.rnf");
    EXPECT_EQ(doc.OpenFile(strPath), CCfgDoc::kOpenSameFile);
    EXPECT_TRUE(ui.errors.empty()) << ui.errors[0];
}

TEST(DocumentWin, PortNamesOfTheSystem) {
    const struct {
        const char* szName;
        bool bSerial;
    } cases[] = {
        {"COM1", true},        {"com12:", true}, {"\\\\.\\COM3", true},
        {"COM", false},        {"COMx", false},  {"COM1a", false},
        {"/dev/ttyS0", false}, {"", false},      {"\\\\.\\", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSerialPortName(c.szName), c.bSerial) << c.szName;

    PortSettings s = GetDefaultPortSettings();
    EXPECT_EQ(s.strPort, "COM1");
    s.strPort = "COM7";
    CorrectPortSettings(s);
    EXPECT_EQ(s.strPort, "COM7");
    s.strPort = "/dev/ttyUSB0"; // a file carried over from Linux
    CorrectPortSettings(s);
    EXPECT_EQ(s.strPort, "COM1");
}

TEST(DocumentWin, LastSettingsLiveInTheApplicationDataFolder) {
    CWinTempDir dir;
    const std::wstring strAppData = Utf8ToWide(dir.Utf8(L"Данные приложений"));
    ASSERT_TRUE(::CreateDirectoryW(strAppData.c_str(), nullptr));
    ASSERT_EQ(::_wputenv_s(L"APPDATA", strAppData.c_str()), 0);

    const std::string strFolder = GetLastSettingsFolder();
    EXPECT_EQ(strFolder, WideToUtf8(strAppData) + "\\cfgrn52");
    EXPECT_TRUE(fs::is_directory(PathFromUtf8(strFolder))) << "made when missing";
    EXPECT_EQ(GetLastSettingsFolder(), strFolder) << "an existing folder is kept";

    PortSettings s = GetDefaultPortSettings();
    s.strPort = "COM12";
    s.wAddress = 200;
    s.nProtocol = kProtocolRtu;
    ASSERT_TRUE(SaveLastSettings(strFolder, s));
    const std::vector<uint8_t> bytes = ReadAll(strFolder + "\\" + kLastSettingsFileName);
    EXPECT_EQ(bytes, StoreLastSettings(s)) << "the same format as on Linux";
    const PortSettings back = LoadLastSettings(strFolder);
    EXPECT_EQ(back.strPort, "COM12");
    EXPECT_EQ(back.wAddress, 200);
    EXPECT_EQ(back.nProtocol, kProtocolRtu);

    EXPECT_FALSE(GetProgramFolder().empty());
}
