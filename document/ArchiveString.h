#pragma once
#include <string>
#include <string_view>

#include "model/Archive.h"

// The length-prefixed strings of the binary files.
//
// Form: an optional UTF-16 marker FF FE FF, then the length in characters
// (one byte below 255; else FF and a 16-bit length; else FF FF FF and a 32-bit
// length; else FF FF FF FF FF FF FF and a 64-bit length), then the characters
// without terminator: UTF-16LE code units after the marker, cp1251 bytes without it.

// Reads any form; an 8-bit string is converted from cp1251. Throws
// CArchiveEndOfFile when the data ends before the declared characters, and
// CArchiveGeneric for a length above 0x7FFFFFFF characters. Memory grows only
// with the characters actually read, never with the declared length alone.
std::u16string ReadArchiveString(CArchive& ar);

// Writes the UTF-16 form with the shortest length prefix.
void WriteArchiveString(CArchive& ar, std::u16string_view str);

// The same with UTF-8 text on the caller's side.
std::string ReadArchiveStringUtf8(CArchive& ar);
void WriteArchiveStringUtf8(CArchive& ar, std::string_view str);
