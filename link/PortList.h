#pragma once
#include <string>
#include <vector>

// Serial devices that have a driver behind them (/sys/class/tty/<name>/device
// with a driver link: ttyS, ttyUSB, ttyACM, ttyAMA...), as device paths in
// natural order (ttyS2 before ttyS10). A legacy ttyS slot whose UART type is
// unknown (nothing fitted) is left out. False when the sysfs folder cannot be
// read; an empty list is true.
#ifndef _WIN32
bool ListSerialPorts(std::vector<std::string>& list,
                     const std::string& strSysfsRoot = "/sys/class/tty",
                     const std::string& strDevDir = "/dev");
#else
// Windows: the machine's COM ports (the names under
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, or under HKCU\strUserKey for tests) in
// natural order. A missing key is no port: true and an empty list.
bool ListSerialPorts(std::vector<std::string>& list, const std::string& strUserKey = "");
#endif

// Order of names with digit runs compared as numbers.
bool NaturalLess(const std::string& a, const std::string& b);
