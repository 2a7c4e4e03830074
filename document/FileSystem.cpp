#include "document/FileSystem.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>

CFileSystem& CFileSystem::GetDefault() {
    static CFileSystem fs;
    return fs;
}

int OpenRegularForReading(CFileSystem& fs, const std::string& strPath, int& fd) {
    // O_NONBLOCK keeps a FIFO or a device from hanging the caller; it does
    // nothing to reads of a regular file.
    fd = fs.Open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    struct stat st {};
    int nErr = 0;
    if (fs.Fstat(fd, &st) != 0)
        nErr = errno;
    else if (S_ISDIR(st.st_mode))
        nErr = EISDIR;
    else if (!S_ISREG(st.st_mode))
        nErr = EINVAL;
    if (nErr != 0) {
        fs.Close(fd);
        fd = -1;
    }
    return nErr;
}

int ReadUpTo(CFileSystem& fs, int fd, size_t nMax, std::vector<uint8_t>& bytes) {
    bytes.clear();
    uint8_t buf[4096];
    while (bytes.size() < nMax) {
        const size_t nWant = std::min(sizeof buf, nMax - bytes.size());
        const ssize_t n = fs.Read(fd, buf, nWant);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
        bytes.insert(bytes.end(), buf, buf + n);
    }
    return 0;
}

namespace {
#ifdef _WIN32
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

std::string FolderOf(const std::string& strPath) {
    const size_t nSlash = strPath.find_last_of(kSeparators);
    if (nSlash == std::string::npos)
        return ".";
    if (nSlash == 0)
        return "/";
    return strPath.substr(0, nSlash);
}

std::string NameOf(const std::string& strPath) {
    const size_t nSlash = strPath.find_last_of(kSeparators);
    return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

std::string TempSuffix() {
    static std::atomic<unsigned> s_nCounter{0};
    const auto nTicks = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    char sz[64];
    std::snprintf(sz, sizeof sz, "%x%llx%x", static_cast<unsigned>(getpid()), nTicks & 0xFFFFFF,
                  s_nCounter.fetch_add(1));
    return sz;
}

int WriteAll(CFileSystem& fs, int fd, const std::vector<uint8_t>& bytes) {
    size_t nDone = 0;
    while (nDone < bytes.size()) {
        const ssize_t n = fs.Write(fd, bytes.data() + nDone, bytes.size() - nDone);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC; // a write that makes no progress would loop for ever
        nDone += static_cast<size_t>(n);
    }
    return 0;
}
} // namespace

int ReplaceFileContents(CFileSystem& fs, const std::string& strPath,
                        const std::vector<uint8_t>& bytes, bool bMakeWritable) {
    std::string strTarget = strPath;
    struct stat st {};
    if (fs.Lstat(strPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* szReal = ::realpath(strPath.c_str(), nullptr)) {
            strTarget = szReal;
            std::free(szReal);
        }
    }

    bool bKeepMode = false;
    mode_t nMode = 0;
    uid_t nUid = 0;
    gid_t nGid = 0;
    if (fs.Stat(strTarget.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return EISDIR;
        if (!S_ISREG(st.st_mode))
            return EINVAL; // renaming over a device or a FIFO would remove it
        bKeepMode = true;
        nMode = st.st_mode & 07777;
        nUid = st.st_uid;
        nGid = st.st_gid;
        if (bMakeWritable)
            nMode |= S_IWUSR;
    }

    const std::string strFolder = FolderOf(strTarget);
    std::string strTemp;
    int fd = -1;
    for (int nTry = 0; nTry < 100 && fd < 0; ++nTry) {
        // The name is cut so that a long but valid name still leaves room for the suffix.
        strTemp = strFolder + "/." + NameOf(strTarget).substr(0, 64) + "." + TempSuffix() + ".tmp";
        if (strTemp.size() >= PATH_MAX)
            return ENAMETOOLONG;
        fd = fs.Open(strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return errno;
    }
    if (fd < 0)
        return EEXIST;

    // Owner and mode that cannot be copied are no reason to refuse the save;
    // the owner goes first, since changing it may clear set-id bits.
    if (bKeepMode) {
        struct stat stNew {};
        if (fs.Fstat(fd, &stNew) == 0 && (stNew.st_uid != nUid || stNew.st_gid != nGid))
            fs.Fchown(fd, nUid, nGid);
        fs.Fchmod(fd, nMode);
    }

    int nErr = WriteAll(fs, fd, bytes);
    if (nErr == 0 && fs.Fsync(fd) != 0)
        nErr = errno;
    if (fs.Close(fd) != 0 && nErr == 0)
        nErr = errno;
    if (nErr == 0 && fs.Rename(strTemp.c_str(), strTarget.c_str()) != 0)
        nErr = errno;
    if (nErr != 0) {
        fs.Unlink(strTemp.c_str());
        return nErr;
    }

    // Make the new name itself durable; a folder that cannot be synced still
    // holds the complete new file.
    const int fdDir = fs.Open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fdDir >= 0) {
        fs.Fsync(fdDir);
        fs.Close(fdDir);
    }
    return 0;
}
