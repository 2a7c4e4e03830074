#pragma once
#include <string>

// The user's text for a system error number (errno), one sentence ending in a
// full stop; an unknown number is named by its value.
std::string GetErrnoText(int nErr);
