/*
 * Byte and file helpers for the document tests: hex parsing, joining, clamped slicing, whole-file
 * reads and writes, the default configuration image, a temporary folder that removes itself, and a
 * file system whose steps can be made to fail. Each CFaultyFs override fails with its configured
 * errno when that field is non-zero and otherwise passes the call to CFileSystem. Write also
 * counts the bytes it sends, so a failure can follow a short write.
 */
#include "DocTestUtil.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

Bytes Hex(std::string_view sz) {
    Bytes out;
    // nHigh holds the first digit of a pending pair, or -1 when none is pending. Any character
    // that is not a hex digit is skipped, even between the two digits of a pair, so "F F" gives
    // the same byte as "FF".
    int nHigh = -1;
    for (char c : sz) {
        int n;
        if (c >= '0' && c <= '9')
            n = c - '0';
        else if (c >= 'a' && c <= 'f')
            n = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            n = c - 'A' + 10;
        else
            continue;
        if (nHigh < 0) {
            nHigh = n;
        } else {
            out.push_back(static_cast<uint8_t>(nHigh * 16 + n));
            nHigh = -1;
        }
    }
    // A leftover half pair means the text had an odd digit count. It throws instead of dropping
    // the digit.
    if (nHigh >= 0)
        throw std::invalid_argument("odd number of hex digits");
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Slice(const Bytes& bytes, size_t nFrom, size_t nTo) {
    // Both ends are clamped, so no range can throw. With 10 bytes, Slice(b, 12) clamps nTo to 10
    // and nFrom to 10, giving an empty result.
    nTo = std::min(nTo, bytes.size());
    nFrom = std::min(nFrom, nTo);
    return Bytes(bytes.begin() + static_cast<long>(nFrom), bytes.begin() + static_cast<long>(nTo));
}

Bytes ReadFileBytes(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + strPath);
    // Reads to end of file in binary mode; an empty file gives an empty vector.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& strPath, const Bytes& bytes) {
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream failed and the write does nothing, so this one check covers
    // both a failed open and a failed write.
    if (!out)
        throw std::runtime_error("cannot write " + strPath);
}

bool FileExists(const std::string& strPath) {
    // With the error_code overload, an inaccessible path counts as absent instead of throwing.
    std::error_code ec;
    return fs::exists(strPath, ec);
}

std::vector<std::string> ListFolder(const std::string& strPath) {
    std::vector<std::string> names;
    // directory_iterator throws when the folder is missing. Sorting lets tests compare with a
    // fixed vector whatever order the system lists entries in.
    for (const auto& entry : fs::directory_iterator(strPath))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

Bytes DefaultConfigFile() {
    // Tests compare whole stored files with this image and patch it at fixed offsets, so any
    // change to it moves those offsets too.
    return Hex("FF FE FF 11"
               // "Конфигурация РН52"
               "1A 04 3E 04 3D 04 44 04 38 04 33 04 43 04 40 04 30 04 46 04 38 04 4F 04"
               "20 00 20 04 1D 04 35 00 32 00"
               "00 00 00 00"                                     // nModel 0
               "02 00 01 00 00 00 00 00 00 00 10 00 00 00 00 00" // bPS..dP
               "00 00 02 00 00 00 00 00"                         // inP, oUt, SPM, rSt
               "3F 42 0F 00 00 00 00 00 E8 03 00 00 E8 03 00 00" // U1, U2, t1, t2
               "01 00 00 00 00 00 50 C3 01 00 00 00"             // F, FdP, FrEq, Cnt.t
               "00 00 00 00 03 00 00 00");                       // LoCK, ind2, brHt, SiG
}

CTempDir::CTempDir() {
    // A dot anywhere in the path changes how a name without extension is
    // saved; the tests choose where dots go, so the folder has none.
    fs::path base = fs::temp_directory_path();
    if (base.string().find('.') != std::string::npos)
        base = "/tmp";
    std::string strTemplate = (base / "rn52docXXXXXX").string();
    // mkdtemp replaces the XXXXXX suffix in the buffer itself, which is why the writable data() of
    // the string is passed and then kept as the path.
    if (!::mkdtemp(strTemplate.data()))
        throw std::runtime_error("mkdtemp failed");
    m_strPath = strTemplate;
}

CTempDir::~CTempDir() {
    // Every step uses the error_code overloads, so the destructor never throws. Owner permissions
    // are added first so remove_all can enter and delete everything inside.
    std::error_code ec;
    // Read-only files left by a test must not stop the clean-up.
    for (const auto& entry : fs::recursive_directory_iterator(m_strPath, ec))
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_strPath, ec);
}

int CFaultyFs::Open(const char* szPath, int nFlags, mode_t nMode) {
    // The create check comes first, so an O_CREAT open fails with nCreateErr even when it also
    // matches the read-only rule. Read-only opens of a folder are never failed.
    if ((nFlags & O_CREAT) && nCreateErr != 0) {
        errno = nCreateErr;
        return -1;
    }
    if ((nFlags & O_ACCMODE) == O_RDONLY && !(nFlags & O_DIRECTORY) && nOpenReadErr != 0) {
        errno = nOpenReadErr;
        return -1;
    }
    return CFileSystem::Open(szPath, nFlags, nMode);
}

ssize_t CFaultyFs::Read(int fd, void* pData, size_t nCount) {
    if (nReadErr != 0) {
        errno = nReadErr;
        return -1;
    }
    return CFileSystem::Read(fd, pData, nCount);
}

ssize_t CFaultyFs::Write(int fd, const void* pData, size_t nCount) {
    // Example: with a budget of 7, a 28-byte write sends 7 bytes and returns 7; the next call
    // finds nWritten at 7 and fails with nWriteErr. When nWriteErr is 0, the budget is ignored.
    if (nWriteErr != 0) {
        if (nWritten >= nWriteBudget) {
            errno = nWriteErr;
            return -1;
        }
        // A short write first, as a filling disk gives.
        nCount = std::min(nCount, nWriteBudget - nWritten);
    }
    const ssize_t n = CFileSystem::Write(fd, pData, nCount);
    // Only bytes actually written are counted, so a failed write uses none of the budget.
    if (n > 0)
        nWritten += static_cast<size_t>(n);
    return n;
}

int CFaultyFs::Fsync(int fd) {
    if (nFsyncErr != 0) {
        errno = nFsyncErr;
        return -1;
    }
    return CFileSystem::Fsync(fd);
}

int CFaultyFs::Rename(const char* szFrom, const char* szTo) {
    if (nRenameErr != 0) {
        errno = nRenameErr;
        return -1;
    }
    return CFileSystem::Rename(szFrom, szTo);
}
