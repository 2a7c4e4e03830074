#pragma once
#include <memory>
#include <string>

#include "link/Port.h"

// The port factory used by the engine unless another is set: "None" is no
// port; a network name (see NetPort.h) a connection to that server; any
// other name is opened as a serial device (OpenSerialPort).
std::unique_ptr<IPort> OpenSystemPort(const std::string& strName, std::string& strReason);

// The system's serial port by name: a device path on Linux, a COM port
// (COM3, \\.\COM12) on Windows; null and the system's reason on failure.
std::unique_ptr<IPort> OpenSerialPort(const std::string& strName, std::string& strReason);
