#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/CfgDoc.h"
#include "document/FileSystem.h"

using Bytes = std::vector<uint8_t>;

// "FF FE 0a" -> bytes; blanks are ignored.
Bytes Hex(std::string_view sz);
Bytes Concat(std::initializer_list<Bytes> parts);
// bytes[nFrom, nTo).
Bytes Slice(const Bytes& bytes, size_t nFrom, size_t nTo = SIZE_MAX);
Bytes ReadFileBytes(const std::string& strPath);
void WriteFileBytes(const std::string& strPath, const Bytes& bytes);
bool FileExists(const std::string& strPath);
// Names of the entries of a folder, sorted.
std::vector<std::string> ListFolder(const std::string& strPath);

// The 102 bytes of a configuration file of the counter model with the defaults.
Bytes DefaultConfigFile();

// A fresh folder under the system's temporary folder, removed with everything in it.
class CTempDir {
public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;
    const std::string& Path() const { return m_strPath; }
    std::string operator/(const std::string& strName) const { return m_strPath + "/" + strName; }

private:
    std::string m_strPath;
};

// Records what the document asked and answers from a script.
class CFakeUi : public IDocumentUi {
public:
    void ShowError(const std::string& strText) override { errors.push_back(strText); }
    bool AskYesNo(const std::string& strText) override {
        questions.push_back(strText);
        return bAnswerYes;
    }
    std::optional<std::string> ChooseSaveFile(const std::string& strInitial) override {
        saveInitials.push_back(strInitial);
        if (!saveChoices.empty()) {
            std::optional<std::string> choice = saveChoices.front();
            saveChoices.pop_front();
            return choice;
        }
        return saveChoice;
    }
    void TakePageValues() override { ++nTakePageValues; }
    void SetWaitCursor(bool bOn) override { (bOn ? nWaitOn : nWaitOff)++; }

    std::vector<std::string> errors;
    std::vector<std::string> questions;
    bool bAnswerYes = false;
    std::vector<std::string> saveInitials;
    std::optional<std::string> saveChoice;
    std::deque<std::optional<std::string>> saveChoices; // answered first, in turn
    int nTakePageValues = 0;
    int nWaitOn = 0;
    int nWaitOff = 0;
};

// The real file system with one step made to fail, as a full disk, a folder
// without write permission or a failing device would make it.
class CFaultyFs : public CFileSystem {
public:
    int Open(const char* szPath, int nFlags, mode_t nMode) override;
    ssize_t Read(int fd, void* pData, size_t nCount) override;
    ssize_t Write(int fd, const void* pData, size_t nCount) override;
    int Fsync(int fd) override;
    int Rename(const char* szFrom, const char* szTo) override;

    int nCreateErr = 0;      // creating a file fails with this errno
    int nOpenReadErr = 0;    // opening for reading fails with this errno
    int nReadErr = 0;        // every read fails with this errno
    int nWriteErr = 0;       // writes fail with this errno ...
    size_t nWriteBudget = 0; // ... once this many bytes went out
    int nFsyncErr = 0;
    int nRenameErr = 0;
    size_t nWritten = 0;
};
