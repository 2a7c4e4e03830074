#pragma once
// Windows only: the POSIX names the document layer uses that the Windows C
// runtime lacks, so one file code serves both systems. Paths stay UTF-8 in
// the document layer; CFileSystem's Windows calls take them as UTF-16.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

using uid_t = int;
using gid_t = int;

// Windows keeps no owner or mode bits beyond read-only, and the Windows
// CFileSystem::Lstat never reports a link: the branches that handle them stay
// unused.
#ifndef S_ISLNK
#define S_ISLNK(m) false
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0 // a special file never opens as one here
#endif
#ifndef O_DIRECTORY
#define O_DIRECTORY 0 // a folder does not open at all: its sync is skipped
#endif

// The absolute form of szPath (no links resolved), malloc'ed; null and errno
// on failure. szResolved must be null.
char* realpath(const char* szPath, char* szResolved);
