#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include "document/FileSystemWin.h"
#endif

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The file-system calls the document layer makes, one virtual per POSIX call
// with the POSIX contract (-1 and errno on failure). Tests derive from it to
// make one call fail (a full disk, a folder without write permission) where
// the real system would not.
class CFileSystem {
public:
    virtual ~CFileSystem() = default;
    virtual int Open(const char* szPath, int nFlags, mode_t nMode);
    virtual ssize_t Read(int fd, void* pData, size_t nCount);
    virtual ssize_t Write(int fd, const void* pData, size_t nCount);
    virtual int Fsync(int fd);
    virtual int Close(int fd);
    virtual int Fstat(int fd, struct stat* pStat);
    virtual int Fchmod(int fd, mode_t nMode);
    virtual int Fchown(int fd, uid_t nUid, gid_t nGid);
    virtual int Stat(const char* szPath, struct stat* pStat);
    virtual int Lstat(const char* szPath, struct stat* pStat);
    virtual int Access(const char* szPath, int nMode);
    virtual int Rename(const char* szFrom, const char* szTo);
    virtual int Unlink(const char* szPath);

    // The real system; lives for the whole program.
    static CFileSystem& GetDefault();
};

// Opens a regular file for reading without blocking on special files.
// Returns 0 and the descriptor, or an errno value (EISDIR for a folder,
// EINVAL for any other kind of file that is not a regular one).
int OpenRegularForReading(CFileSystem& fs, const std::string& strPath, int& fd);

// Reads from fd until the end of the file or until nMax bytes were read.
// Returns 0 or an errno value; bytes holds what was read.
int ReadUpTo(CFileSystem& fs, int fd, size_t nMax, std::vector<uint8_t>& bytes);

// Replaces the file at strPath with exactly these bytes, or leaves it as it was.
// The bytes go to a new file in the same folder, are flushed to the disk, and
// only then take the old file's name, so a full disk, a crash or a refused
// write never leaves a damaged or shortened file behind. A symbolic link is
// followed and its target replaced. The new file keeps the old file's
// permissions (and owner and group where the system allows), plus the owner's write permission when
// bMakeWritable is set. Returns 0 or the errno value of the step that failed (EISDIR when the name
// is a folder, EINVAL when it is some other file that is not a regular one).
int ReplaceFileContents(CFileSystem& fs, const std::string& strPath,
                        const std::vector<uint8_t>& bytes, bool bMakeWritable = false);
