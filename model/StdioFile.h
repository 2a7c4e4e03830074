#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

// fopen for a UTF-8 path, the descriptor kept from programs this one starts.
// szMode is one of C's own modes ("wb", "ab", "a+b"): glibc's close-on-exec
// flag is added here, since Windows' C runtime refuses modes it does not know,
// and there the path goes to the wide-character call, so a Cyrillic name
// opens whatever the process code page is.
std::FILE* OpenStdioFile(const std::string& strPath, const char* szMode);

// Writes strText to the file at strPath: replacing it, or with bAppend after
// what it holds, strHeader first when it is new or empty. False with the
// user's message ("Не удалось открыть/записать файл «…».\nREASON") in strError.
bool WriteTextFile(const std::string& strPath, const std::string& strText, std::string& strError,
                   bool bAppend = false, const std::string& strHeader = {});

class CStdioFile;

// A file opened to be added to whose last line was cut short (a crash) gets
// its line end, so that what follows starts a line of its own. False: the
// write failed (LastErrno). A pipe or a device is left as it is.
bool EndCutLine(CStdioFile& file);

// A file written piece by piece (a log, a CSV that grows). A failed write
// closes it, so nothing follows a piece that went missing, and cuts a regular
// file back to where the last flushed piece ended, so that a piece cut short
// (a full disk, a size limit) is not left to pass for a whole one; LastErrno
// gives the errno value the failed call left (0 when it left none).
class CStdioFile {
public:
    CStdioFile() = default;
    ~CStdioFile() { Drop(); }
    CStdioFile(const CStdioFile&) = delete;
    CStdioFile& operator=(const CStdioFile&) = delete;

    bool Open(const std::string& strPath, const char* szMode); // closes what was open first
    // Without bFlush the text may wait in the buffer.
    bool Write(const std::string& strText, bool bFlush);
    // Cuts the file to nSize bytes, what waits in the buffer written first.
    bool Truncate(int64_t nSize);
    bool Close(); // false when the last bytes could not be written; true when nothing was open
    void Drop();  // closes without asking how it went
    bool IsOpen() const { return m_pFile != nullptr; }
    std::FILE* Get() const { return m_pFile; } // to read back what an appended file holds
    int LastErrno() const { return m_nErrno; }

private:
    std::FILE* m_pFile = nullptr;
    int m_nErrno = 0;
    bool m_bUnflushed = false; // a piece waits in the buffer: where the file ends is no piece's end
};
