#pragma once
#include <string>

// The user's text for a system error number (errno) met on a file, one
// sentence ending in a full stop; an unknown number by the system's own text.
std::string GetErrnoText(int nErr);

// The system's own text for an error number, in Russian wherever the system
// has the translation (the C library's message catalogue and a Russian
// locale), whatever the user's locale: the texts around it are Russian too.
// Without the translation, the C library's text.
std::string GetSystemErrorText(int nErr);

#ifndef _WIN32
// The same for a getaddrinfo() result other than EAI_SYSTEM.
std::string GetResolverErrorText(int nGai);
#endif
