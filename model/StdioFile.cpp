/*
 * Opens files whose descriptor is not inherited by child processes (on Windows through the
 * wide-character call with "N", elsewhere with "e") and wraps per platform the descriptor calls
 * for size, cut, duplicate and close. WriteTextFile writes a whole text in one open, write, close
 * sequence. CStdioFile keeps one stream and a flag telling whether a piece still waits in the
 * buffer, so that a failed flushed write can cut the file back to the size it had before that
 * write. EndCutLine reads the last byte through Get and finishes the line through Write. Each
 * errno is read right after the call that set it.
 */
#include "model/StdioFile.h"

#include <cerrno>

#include "model/ErrnoText.h"

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>

#include "model/WinUtf16.h"

std::FILE* OpenStdioFile(const std::string& strPath, const char* szMode) {
    // Not inherited either: "N" is the Windows runtime's close-on-exec.
    return _wfopen(Utf8ToWide(strPath).c_str(), Utf8ToWide(std::string(szMode) + "N").c_str());
}

namespace {
int FileNumber(std::FILE* pFile) {
    return _fileno(pFile);
}
// Gives -1 for a pipe, a device or a failed fstat, which makes Write skip the cut.
int64_t RegularFileSize(int fd) {
    struct _stat64 st {};
    if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG)
        return -1;
    return st.st_size;
}
bool CutFile(int fd, int64_t nSize) {
    return _chsize_s(fd, nSize) == 0;
}
int DupFile(int fd) {
    return _dup(fd);
}
void CloseFile(int fd) {
    _close(fd);
}
} // namespace
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::FILE* OpenStdioFile(const std::string& strPath, const char* szMode) {
    return std::fopen(strPath.c_str(), (std::string(szMode) + "e").c_str());
}

namespace {
int FileNumber(std::FILE* pFile) {
    return ::fileno(pFile);
}
int64_t RegularFileSize(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return st.st_size;
}
bool CutFile(int fd, int64_t nSize) {
    return ::ftruncate(fd, nSize) == 0;
}
int DupFile(int fd) {
    // F_DUPFD_CLOEXEC keeps the duplicate out of child processes as well, matching the "e" of
    // OpenStdioFile.
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}
void CloseFile(int fd) {
    ::close(fd);
}
} // namespace
#endif

bool WriteTextFile(const std::string& strPath, const std::string& strText, std::string& strError,
                   bool bAppend, const std::string& strHeader) {
    // Cleared so that a failed open which leaves errno untouched is reported as EIO rather than an
    // old value.
    errno = 0;
    std::FILE* pFile = OpenStdioFile(strPath, bAppend ? "ab" : "wb");
    if (!pFile) {
        strError =
            "Не удалось открыть файл «" + strPath + "».\n" + GetErrnoText(errno != 0 ? errno : EIO);
        return false;
    }
    // An append stream need not sit at the end before its first write, so the size is measured by
    // seeking. In "wb" mode the file was just emptied and gets the header; appending to a 120-byte
    // file gives ftell 120 and no header.
    const bool bEmpty = std::fseek(pFile, 0, SEEK_END) == 0 && std::ftell(pFile) == 0;
    const std::string strAll = (bEmpty ? strHeader : std::string()) + strText;
    errno = 0;
    const bool bWritten = std::fwrite(strAll.data(), 1, strAll.size(), pFile) == strAll.size();
    // Saved before fclose can overwrite it.
    const int nErr = errno;
    // fclose is evaluated first, so the stream is closed on the failure path too.
    if (std::fclose(pFile) != 0 || !bWritten) {
        // The reason prefers the write's errno, then the one fclose left, then EIO.
        strError = "Не удалось записать файл «" + strPath + "».\n" +
                   GetErrnoText(!bWritten && nErr != 0 ? nErr
                                : errno != 0           ? errno
                                                       : EIO);
        return false;
    }
    return true;
}

bool EndCutLine(CStdioFile& file) {
    std::FILE* pFile = file.Get();
    // On an empty file or a pipe the seek fails, bCut stays false and nothing is written.
    const bool bCut = std::fseek(pFile, -1, SEEK_END) == 0 && std::fgetc(pFile) != '\n';
    // A write after a read needs a positioning call between them.
    std::fseek(pFile, 0, SEEK_END);
    return !bCut || file.Write("\n", true);
}

bool CStdioFile::Open(const std::string& strPath, const char* szMode) {
    Drop();
    errno = 0;
    // Open has already dropped any earlier stream, so m_bUnflushed starts false.
    m_pFile = OpenStdioFile(strPath, szMode);
    m_nErrno = errno;
    return m_pFile != nullptr;
}

bool CStdioFile::Write(const std::string& strText, bool bFlush) {
    // Every piece so far is in the file: its size is where the last one ended.
    const int64_t nWhole = bFlush && !m_bUnflushed ? RegularFileSize(FileNumber(m_pFile)) : -1;
    errno = 0;
    if (std::fwrite(strText.data(), 1, strText.size(), m_pFile) == strText.size() &&
        (!bFlush || std::fflush(m_pFile) == 0)) {
        // An unflushed success means the next flushed write cannot trust the file size.
        m_bUnflushed = !bFlush;
        return true;
    }
    m_nErrno = errno;
    // Closing writes what it can of the buffer; the cut comes after that.
    const int fd = nWhole >= 0 ? DupFile(FileNumber(m_pFile)) : -1;
    Drop();
    if (fd >= 0) {
        (void)CutFile(fd, nWhole);
        CloseFile(fd);
    }
    return false;
}

bool CStdioFile::Truncate(int64_t nSize) {
    errno = 0;
    // Flushing first keeps buffered bytes from landing after the cut and growing the file again.
    if (std::fflush(m_pFile) == 0 && CutFile(FileNumber(m_pFile), nSize)) {
        m_bUnflushed = false;
        return true;
    }
    m_nErrno = errno;
    return false;
}

bool CStdioFile::Close() {
    if (!m_pFile)
        return true;
    errno = 0;
    const bool bOk = std::fclose(m_pFile) == 0;
    m_nErrno = errno;
    m_pFile = nullptr;
    m_bUnflushed = false;
    return bOk;
}

// Unlike Close, no errno is recorded.
void CStdioFile::Drop() {
    if (m_pFile)
        std::fclose(m_pFile);
    m_pFile = nullptr;
    m_bUnflushed = false;
}
