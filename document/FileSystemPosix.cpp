// The file-system calls on POSIX.
#include <fcntl.h>
#include <unistd.h>

#include "document/FileSystem.h"

// nMode only matters when nFlags holds O_CREAT, yet it is passed on every call;
// ReplaceFileContents creates its temporary file with 0666 through it.
int CFileSystem::Open(const char* szPath, int nFlags, mode_t nMode) {
    return ::open(szPath, nFlags, nMode);
}
// May return fewer bytes than asked, or -1 with EINTR; ReadUpTo and WriteAll loop on both.
ssize_t CFileSystem::Read(int fd, void* pData, size_t nCount) {
    return ::read(fd, pData, nCount);
}
ssize_t CFileSystem::Write(int fd, const void* pData, size_t nCount) {
    return ::write(fd, pData, nCount);
}
int CFileSystem::Fsync(int fd) {
    return ::fsync(fd);
}
int CFileSystem::Close(int fd) {
    return ::close(fd);
}
int CFileSystem::Fstat(int fd, struct stat* pStat) {
    return ::fstat(fd, pStat);
}
int CFileSystem::Fchmod(int fd, mode_t nMode) {
    return ::fchmod(fd, nMode);
}
int CFileSystem::Fchown(int fd, uid_t nUid, gid_t nGid) {
    return ::fchown(fd, nUid, nGid);
}
int CFileSystem::Stat(const char* szPath, struct stat* pStat) {
    return ::stat(szPath, pStat);
}
// Does not follow a final symbolic link, so callers can tell a link from the file it points to.
int CFileSystem::Lstat(const char* szPath, struct stat* pStat) {
    return ::lstat(szPath, pStat);
}
int CFileSystem::Access(const char* szPath, int nMode) {
    return ::access(szPath, nMode);
}
// Replaces an existing target in one step, which the temporary-file save depends on.
int CFileSystem::Rename(const char* szFrom, const char* szTo) {
    return ::rename(szFrom, szTo);
}
int CFileSystem::Unlink(const char* szPath) {
    return ::unlink(szPath);
}
