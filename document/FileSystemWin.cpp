// The file-system calls on Windows: the C runtime's wide-character calls on
// UTF-8 paths, and the Win32 calls where the runtime's differ from POSIX.
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "document/FileSystem.h"
#include "model/WinUtf16.h"

namespace {
int ErrnoOf(DWORD dwError) {
    switch (dwError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    default:
        return EIO;
    }
}

unsigned ClampCount(size_t nCount) {
    return nCount > INT_MAX ? INT_MAX : static_cast<unsigned>(nCount);
}

void CopyStat(const struct _stat64& from, struct stat* pTo) {
    *pTo = {};
    pTo->st_dev = from.st_dev;
    pTo->st_ino = from.st_ino;
    pTo->st_mode = from.st_mode;
    pTo->st_nlink = from.st_nlink;
    pTo->st_rdev = from.st_rdev;
    pTo->st_size = static_cast<decltype(pTo->st_size)>(from.st_size);
    pTo->st_atime = from.st_atime;
    pTo->st_mtime = from.st_mtime;
    pTo->st_ctime = from.st_ctime;
}
} // namespace

int CFileSystem::Open(const char* szPath, int nFlags, mode_t nMode) {
    // Binary always: the files hold bytes, not text with CR LF.
    const std::wstring strPath = Utf8ToWide(szPath);
    const int fd = ::_wopen(strPath.c_str(), nFlags | _O_BINARY, nMode);
    if (fd < 0 && errno == EACCES) {
        // A folder does not open at all; say so as POSIX would.
        const DWORD dwAttr = ::GetFileAttributesW(strPath.c_str());
        if (dwAttr != INVALID_FILE_ATTRIBUTES && (dwAttr & FILE_ATTRIBUTE_DIRECTORY))
            errno = EISDIR;
    }
    return fd;
}
ssize_t CFileSystem::Read(int fd, void* pData, size_t nCount) {
    return ::_read(fd, pData, ClampCount(nCount));
}
ssize_t CFileSystem::Write(int fd, const void* pData, size_t nCount) {
    return ::_write(fd, pData, ClampCount(nCount));
}
int CFileSystem::Fsync(int fd) {
    return ::_commit(fd);
}
int CFileSystem::Close(int fd) {
    return ::_close(fd);
}
int CFileSystem::Fstat(int fd, struct stat* pStat) {
    struct _stat64 st {};
    if (::_fstat64(fd, &st) != 0)
        return -1;
    CopyStat(st, pStat);
    return 0;
}
int CFileSystem::Fchmod(int, mode_t) {
    return 0; // only the read-only attribute exists, and a new file starts writable
}
int CFileSystem::Fchown(int, uid_t, gid_t) {
    return 0;
}
int CFileSystem::Stat(const char* szPath, struct stat* pStat) {
    struct _stat64 st {};
    if (::_wstat64(Utf8ToWide(szPath).c_str(), &st) != 0)
        return -1;
    CopyStat(st, pStat);
    return 0;
}
int CFileSystem::Lstat(const char* szPath, struct stat* pStat) {
    return Stat(szPath, pStat);
}
int CFileSystem::Access(const char* szPath, int nMode) {
    // The runtime knows no execute permission and refuses X_OK.
    return ::_waccess(Utf8ToWide(szPath).c_str(), nMode & (R_OK | W_OK));
}
int CFileSystem::Rename(const char* szFrom, const char* szTo) {
    // The runtime's rename refuses an existing target; POSIX replaces it.
    if (::MoveFileExW(Utf8ToWide(szFrom).c_str(), Utf8ToWide(szTo).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    errno = ErrnoOf(::GetLastError());
    return -1;
}
int CFileSystem::Unlink(const char* szPath) {
    return ::_wunlink(Utf8ToWide(szPath).c_str());
}

char* realpath(const char* szPath, char* szResolved) {
    if (szResolved) {
        errno = EINVAL;
        return nullptr;
    }
    wchar_t* szFull = ::_wfullpath(nullptr, Utf8ToWide(szPath).c_str(), 0);
    if (!szFull)
        return nullptr;
    const std::string strFull = WideToUtf8(szFull);
    std::free(szFull);
    char* szOut = static_cast<char*>(std::malloc(strFull.size() + 1));
    if (!szOut) {
        errno = ENOMEM;
        return nullptr;
    }
    std::memcpy(szOut, strFull.c_str(), strFull.size() + 1);
    return szOut;
}
