#pragma once
#include <string>

#include "device/WatchLoop.h"

// A watch loop's event as said on standard error (an output's failure is its
// own error text). strPort names the port; strLine, when not empty, the line.
std::string WatchEventText(const tagWATCH_EVENT& e, const std::string& strPort,
                           const std::string& strLine);
