/*
 * Loads, corrects and saves the serial-port settings kept between runs. Loading opens the file
 * with OpenRegularForReading, reads it with ReadUpTo and parses it through CByteArchive in the
 * same field order StoreLastSettings writes. Every loaded result passes CorrectPortSettings, so
 * callers only ever get in-range values. Saving goes through ReplaceFileContents. On POSIX the
 * user's folder comes from XDG_CONFIG_HOME or the home folder and is created on demand.
 */
#include "document/LastSettings.h"

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <new>

#include "document/ArchiveErrors.h"
#include "document/ArchiveString.h"
#include "document/ByteArchive.h"
#include "document/FileSystem.h"
#include "model/NetAddress.h"

namespace {
// The file is a few dozen bytes; anything beyond this is not looked at.
constexpr size_t kMaxRead = 64 * 1024;

// A trailing slash is not doubled: "/etc/" and "LastCfg.dat" give "/etc/LastCfg.dat". An empty
// folder gives the bare name, which resolves against the working directory.
std::string JoinPath(const std::string& strFolder, const char* szName) {
    if (strFolder.empty())
        return szName;
    if (strFolder.back() == '/')
        return strFolder + szName;
    return strFolder + "/" + szName;
}

// Tried in turn: "None", then a parsable network address, then a serial-port name with no embedded
// NUL.
bool IsUsablePortName(const std::string& strName) {
    if (strName == kNoPortName)
        return true;
    tagNET_ADDRESS addr;
    if (ParseNetAddress(strName, addr))
        return true; // a counter behind a device server on the network
    return IsSerialPortName(strName) && strName.find('\0') == std::string::npos;
}

#ifndef _WIN32
// mkdir -p; failures are left for the save to meet.
void MakeFolders(const std::string& strPath) {
    // Starting at 1 skips the empty prefix before a leading '/'. "/a/b" makes "/a", then "/a/b".
    // Folders that already exist just fail and are ignored, and new ones are private to the user
    // (0700).
    for (size_t nPos = 1; nPos <= strPath.size(); ++nPos) {
        if (nPos == strPath.size() || strPath[nPos] == '/')
            ::mkdir(strPath.substr(0, nPos).c_str(), 0700);
    }
}
#endif
} // namespace

PortSettings GetDefaultPortSettings() {
    PortSettings s;
    s.nProtocol = kProtocolVirs;
    s.wAddress = 16;
    s.wAddrLen = 0;
    s.strPort = kDefaultPortName;
    s.wBaudIndex = 2;
    s.wDataBits = 1;
    s.wStopBits = 0;
    s.wParity = 0;
    return s;
}

PortSettings GetFallbackPortSettings() {
    PortSettings s = GetDefaultPortSettings();
    s.wParity = 1;
    return s;
}

// Each field is checked on its own, but the address limit uses the already corrected wAddrLen, so
// the length must be fixed first. wAddrLen 1 with address 2000 stays. wAddrLen 5 becomes 0, and
// then 2000 > 255 gives address 1.
void CorrectPortSettings(PortSettings& s) {
    if (s.nProtocol >= 4)
        s.nProtocol = kProtocolVirs;
    if (s.wBaudIndex > 8)
        s.wBaudIndex = 2;
    if (s.wDataBits > 1)
        s.wDataBits = 1;
    if (s.wStopBits > 1)
        s.wStopBits = 0;
    if (s.wParity > 2)
        s.wParity = 1;
    if (s.wAddrLen > 2)
        s.wAddrLen = 0;
    const uint16_t wMaxAddress = s.wAddrLen == 0 ? 255 : 2047;
    if (s.wAddress == 0 || s.wAddress > wMaxAddress)
        s.wAddress = 1;
    if (!IsUsablePortName(s.strPort))
        s.strPort = kDefaultPortName;
}

// A throw part way through discards the fields already read. A file that ends after the port name
// gives the fallback with even parity, not its own protocol and address. The fallback is still
// corrected below.
PortSettings ParseLastSettings(const uint8_t* pData, size_t nSize) {
    PortSettings s = GetDefaultPortSettings();
    if (pData != nullptr && nSize != 0) {
        try {
            CByteArchive ar(pData, nSize);
            s.nProtocol = static_cast<int32_t>(ReadDword(ar));
            s.wAddress = ReadWord(ar);
            s.wAddrLen = ReadWord(ar);
            s.strPort = ReadArchiveStringUtf8(ar);
            s.wBaudIndex = ReadWord(ar);
            s.wDataBits = ReadWord(ar);
            s.wStopBits = ReadWord(ar);
            s.wParity = ReadWord(ar);
        } catch (const CArchiveException&) {
            s = GetFallbackPortSettings();
        } catch (const std::bad_alloc&) {
            s = GetFallbackPortSettings();
        }
    }
    CorrectPortSettings(s);
    return s;
}

// Values go out uncorrected; ParseLastSettings corrects them on the next load.
std::vector<uint8_t> StoreLastSettings(const PortSettings& s) {
    CByteArchive ar;
    WriteDword(ar, static_cast<uint32_t>(s.nProtocol));
    WriteWord(ar, s.wAddress);
    WriteWord(ar, s.wAddrLen);
    WriteArchiveStringUtf8(ar, s.strPort);
    WriteWord(ar, s.wBaudIndex);
    WriteWord(ar, s.wDataBits);
    WriteWord(ar, s.wStopBits);
    WriteWord(ar, s.wParity);
    return ar.GetBytes();
}

// A file that is missing or not a regular file gives the defaults. A file that opened but failed
// to read gives the fallback. Only the first kMaxRead bytes are parsed. The descriptor is closed
// before either result is built.
PortSettings LoadLastSettings(const std::string& strFolder, CFileSystem* pFs) {
    if (strFolder.empty())
        return ParseLastSettings(nullptr, 0);
    CFileSystem& fs = pFs ? *pFs : CFileSystem::GetDefault();
    std::vector<uint8_t> bytes;
    int fd = -1;
    if (OpenRegularForReading(fs, JoinPath(strFolder, kLastSettingsFileName), fd) != 0)
        return ParseLastSettings(nullptr, 0);
    const int nErr = ReadUpTo(fs, fd, kMaxRead, bytes);
    fs.Close(fd);
    if (nErr != 0) {
        // A file that opened but cannot be read counts as damaged.
        PortSettings s = GetFallbackPortSettings();
        CorrectPortSettings(s);
        return s;
    }
    return ParseLastSettings(bytes.data(), bytes.size());
}

PortSettings LoadUserLastSettings(const std::string& strUserFolder,
                                  const std::string& strProgramFolder, CFileSystem* pFs) {
    CFileSystem& fs = pFs ? *pFs : CFileSystem::GetDefault();
    struct stat st {};
    // errno is looked at only when Lstat failed, through the short-circuit. Any failure but
    // ENOENT, such as a refused permission, keeps the user's folder, whose load then yields the
    // defaults. Lstat counts a dangling link as present.
    const bool bUserHasNone =
        strUserFolder.empty() ||
        (fs.Lstat(JoinPath(strUserFolder, kLastSettingsFileName).c_str(), &st) != 0 &&
         errno == ENOENT);
    return LoadLastSettings(bUserHasNone ? strProgramFolder : strUserFolder, &fs);
}

bool SaveLastSettings(const std::string& strFolder, const PortSettings& s, CFileSystem* pFs) {
    if (strFolder.empty())
        return false;
    CFileSystem& fs = pFs ? *pFs : CFileSystem::GetDefault();
    // Any nonzero errno from the replace gives false. The old file then stays as it was.
    return ReplaceFileContents(fs, JoinPath(strFolder, kLastSettingsFileName),
                               StoreLastSettings(s)) == 0;
}

#ifndef _WIN32
bool IsSerialPortName(const std::string& strName) {
    // Only the prefix is checked: rfind at position 0 matches only at the start.
    return strName.rfind("/dev/", 0) == 0;
}

std::string GetProgramFolder() {
    char sz[4096];
    // readlink writes no terminating NUL, so the returned length builds the string. A program in
    // "/" gives "/" rather than an empty folder.
    const ssize_t n = ::readlink("/proc/self/exe", sz, sizeof sz - 1);
    if (n <= 0)
        return {};
    const std::string strExe(sz, static_cast<size_t>(n));
    const size_t nSlash = strExe.rfind('/');
    if (nSlash == std::string::npos)
        return {};
    return nSlash == 0 ? "/" : strExe.substr(0, nSlash);
}

std::string ChooseLastSettingsFolder(const std::string& strXdgConfigHome,
                                     const std::string& strHome) {
    std::string strBase;
    // A relative XDG_CONFIG_HOME is ignored in favour of HOME. The folder is created on every
    // call, even when it already exists.
    if (!strXdgConfigHome.empty() && strXdgConfigHome[0] == '/')
        strBase = strXdgConfigHome;
    else if (!strHome.empty() && strHome[0] == '/')
        strBase = JoinPath(strHome, ".config");
    else
        return {};
    const std::string strFolder = JoinPath(strBase, "cfgrn52");
    MakeFolders(strFolder);
    return strFolder;
}

std::string GetLastSettingsFolder() {
    const char* szXdg = std::getenv("XDG_CONFIG_HOME");
    const char* szHome = std::getenv("HOME");
    std::string strHome = szHome ? szHome : "";
    // HOME counts only when absolute; otherwise the home folder from the account's password entry
    // is used. XDG_CONFIG_HOME is checked in ChooseLastSettingsFolder.
    if (strHome.empty() || strHome[0] != '/') {
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
            strHome = pw->pw_dir;
    }
    return ChooseLastSettingsFolder(szXdg ? szXdg : "", strHome);
}
#endif
