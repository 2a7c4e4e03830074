#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "model/LineSettings.h"

// One character as a receiver took it off the line.
struct tagUART_CHAR {
    uint8_t byData = 0;         // the data bits it sampled, least significant first
    bool bFramingError = false; // its stop bit was sampled low
    bool bParityError = false;  // its parity bit did not fit its data
};

// What a receiver set to `heard` makes of characters a sender set to `sent`
// put on the line back to back (one burst from an idle line). Bit by bit as a
// real UART does it: a low level while idle starts a character, each bit is
// sampled in its middle at the receiver's own rate, data bits least
// significant first, then the parity bit if any, then one stop bit (a second
// stop bit is never checked). After a framing error the low stop sample is
// taken for the next start bit, as the common 16550 family does. So an 8N1
// receiver reads an 8E1 character when its parity bit is 1 and sees a framing
// error when it is 0, a 2-stop-bit sender is heard by a 1-stop-bit receiver,
// and at another baud rate the receiver samples garbage.
std::vector<tagUART_CHAR> UartHear(std::span<const uint8_t> sent, const tagLINE_SETTINGS& sentFmt,
                                   const tagLINE_SETTINGS& heardFmt);

// True when the receiver gets exactly the characters sent (their data bits as
// the sender sent them) without any error.
bool UartHearsClean(std::span<const uint8_t> sent, const tagLINE_SETTINGS& sentFmt,
                    const tagLINE_SETTINGS& heardFmt);

// The byte a serial driver hands on for a character: a character with an
// error arrives as 0 when parity is checked (INPCK), as its data bits otherwise.
uint8_t UartDeliveredByte(const tagUART_CHAR& c, const tagLINE_SETTINGS& heardFmt);
