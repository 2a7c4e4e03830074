#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/PortSettings.h"

class CFileSystem;

// The last-settings file "LastCfg.dat": the port and protocol settings kept
// from one run to the next. Layout, little-endian: protocol (32 bits), device
// address, address length (16 bits each), the port name as a UTF-16
// ArchiveString, baud-rate, data-bits, stop-bits and parity indexes (16 bits each).

inline constexpr const char* kLastSettingsFileName = "LastCfg.dat";
#ifdef _WIN32
inline constexpr const char* kDefaultPortName = "COM1";
#else
inline constexpr const char* kDefaultPortName = "/dev/ttyS0";
#endif
// A port name that keeps the port closed on purpose.
inline constexpr const char* kNoPortName = "None";

// The settings of a first run: Вирс, address 16 with 8-bit addresses,
// /dev/ttyS0, 9600 baud, 8 data bits, 1 stop bit, no parity.
PortSettings GetDefaultPortSettings();

// What a damaged file leaves: the defaults, except even parity.
PortSettings GetFallbackPortSettings();

// Brings every field into range, in this order: protocol >= 4 -> 2; baud index
// > 8 -> 2; data bits not 0/1 -> 1; stop bits not 0/1 -> 0; parity not 0..2 -> 1;
// address length > 2 -> 0; address 0 or above 255 (8-bit) / 2047 (11-bit) -> 1;
// a port name that is not "None", not a well-formed network address
// (tcp://, rfc2217://, mbtcp://, see model/NetAddress.h) and does not begin
// with "/dev/" (or holds a NUL) -> "/dev/ttyS0".
void CorrectPortSettings(PortSettings& s);

// The settings a file's bytes give, corrected; never throws. No bytes: the
// defaults; too few bytes or an unreadable name: the fallback. Bytes after the
// parity index are ignored. Safe on any input.
PortSettings ParseLastSettings(const uint8_t* pData, size_t nSize);

// The file's bytes for these settings, written as they are (no correction).
std::vector<uint8_t> StoreLastSettings(const PortSettings& s);

// Loads strFolder/LastCfg.dat: the defaults when it is missing, unreadable or
// empty (or strFolder is empty), otherwise ParseLastSettings. Reports nothing.
PortSettings LoadLastSettings(const std::string& strFolder, CFileSystem* pFs = nullptr);

// The settings kept in the user's folder; when that folder holds no
// LastCfg.dat at all, the one in strProgramFolder (a copy started from its own
// folder keeps it there, as earlier versions wrote it). A file that exists in
// the user's folder wins, even a damaged one.
PortSettings LoadUserLastSettings(const std::string& strUserFolder,
                                  const std::string& strProgramFolder, CFileSystem* pFs = nullptr);

// Writes strFolder/LastCfg.dat, replacing the old file only once the new one is
// complete. Returns false on failure, which the program ignores; an empty
// strFolder (no place for the user's settings) writes nothing.
bool SaveLastSettings(const std::string& strFolder, const PortSettings& s,
                      CFileSystem* pFs = nullptr);

// True when strName has the form of the system's serial port names: a path
// under /dev/ on Linux; COM1, COM12:, \\.\COM3 on Windows.
bool IsSerialPortName(const std::string& strName);

// The folder that holds the running program (from /proc/self/exe, on Windows
// the module's path); empty when unknown.
std::string GetProgramFolder();

// The user's folder for LastCfg.dat: strXdgConfigHome/cfgrn52, or
// strHome/.config/cfgrn52 when strXdgConfigHome is empty or not absolute;
// empty when neither is an absolute path. Never the program's own folder: an
// installed program does not write beside itself. The folder is created when
// missing (failure to create it only makes the save fail later).
std::string ChooseLastSettingsFolder(const std::string& strXdgConfigHome,
                                     const std::string& strHome);

// The same from the environment (HOME, else the home of the user's account).
// On Windows %APPDATA%\cfgrn52 (the roaming application data folder when
// APPDATA is not set), created when missing.
std::string GetLastSettingsFolder();
