#pragma once
#include <cstdint>
#include <optional>
#include <string>

struct tagVALUES_RN52;

enum class EParity : uint8_t { None, Odd, Even };
enum class EStopBits : uint8_t { One, Two };

// A serial line's settings: what a port is set to, how a UART frames its
// characters. Every layer speaks of a line in this one form.
struct tagLINE_SETTINGS {
    uint32_t dwBaud = 9600;
    uint8_t byDataBits = 8; // 7 or 8
    EParity eParity = EParity::None;
    EStopBits eStopBits = EStopBits::One;
    bool operator==(const tagLINE_SETTINGS&) const = default;
};

// True when a port can be set to it: a baud rate, 7 or 8 data bits, and a
// parity and stop bits that are among the enums' values.
bool IsValidLine(const tagLINE_SETTINGS& s);

// The line in the codes of the counter's "bPS", "Len", "PrtY" and "Sbit",
// which the port settings and LastCfg.dat keep too: an index into the baud
// table; data bits 0: 7, 1: 8; parity 0 none, 1 even, 2 odd; stop bits 0: one,
// 1: two.
struct tagLINE_CODES {
    uint16_t wBaudIndex = 2;
    uint16_t wDataBits = 1;
    uint16_t wParity = 0;
    uint16_t wStopBits = 0;
    bool operator==(const tagLINE_CODES&) const = default;
};

// True when every code is one the counter can have.
bool IsValidLineCodes(const tagLINE_CODES& c);
// The one conversion from the codes. A code out of range gives that field's
// usual setting: 9600 baud, 8 data bits, no parity, one stop bit.
tagLINE_SETTINGS LineFromCodes(const tagLINE_CODES& c);
// The one conversion back; empty when the baud table has no such rate or the
// data bits are neither 7 nor 8.
std::optional<tagLINE_CODES> CodesFromLine(const tagLINE_SETTINGS& s);
// The counter's line rows of a value block, as they are (not checked).
tagLINE_CODES CounterLineCodes(const tagVALUES_RN52& v);

char ParityLetter(EParity e);      // 'N', 'O', 'E'
const char* ParityName(EParity e); // "none", "odd", "even" (rn52ctl's words)
int StopBitCount(EStopBits e);     // 1 or 2
// "9600 8N1" and the like.
std::string LineText(const tagLINE_SETTINGS& s);
