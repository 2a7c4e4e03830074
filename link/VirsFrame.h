#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

class CBaseParameters;

// Вирс frames as pure functions on byte spans; they never reach outside the
// spans they are given, whatever the bytes.
//
// Frame: byte 0 the device address (11-bit addresses: address >> 3); byte 1
// the low 3 address bits (11-bit only) in bits 7..5, the request bit 4 (set in
// a read request only) and the data count in bits 3..0; the name hash high
// byte first; the data; the CRC (VirsCrc16) high byte first. On the line: '#',
// every half byte as the letter 'G' + value, then CR.

inline constexpr uint16_t kVirsErrorHash = 0x0233;     // the hash of "n.Err"
inline constexpr size_t kVirsExpectedReplyLength = 42; // characters, for the read time-out
inline constexpr uint8_t kVirsRequestBit = 0x10;

// Bytes 0 and 1 (without the request bit and the count) of a frame for a device address.
void VirsAddressBytes(uint16_t wDevAddr, bool b11Bit, uint8_t& byAddr, uint8_t& byFlags);

// Read (bWrite false) or write request for one row, with its CRC. A write
// carries the row's value, last memory byte first; a command row carries
// nothing. RC_OK or RC_ARGUMENT (row outside the table, value too big, no room).
[[nodiscard]] uint8_t VirsBuildRequest(const CBaseParameters& params, int nRow, uint16_t wDevAddr,
                                       bool b11Bit, bool bWrite, std::span<uint8_t> frame,
                                       size_t& nLen);

// '#', two letters per byte, CR; the number of characters, or 0 when they do not fit.
size_t VirsToText(std::span<const uint8_t> frame, std::span<uint8_t> text);
// Letter pairs to bytes: each letter gives the low four bits of (letter - 71).
// Returns the number of bytes (chars / 2, as many as fit).
size_t VirsFromText(std::span<const uint8_t> chars, std::span<uint8_t> bytes);

// Checks a reply against its request, in this order: shorter than 6 bytes
// 223; CRC 224; address 225; request bit 226; an error reply (hash of "n.Err"
// to another name): shorter than 8 bytes 227, else the device's code. RC_OK
// when it passed.
[[nodiscard]] uint8_t VirsCheckReply(std::span<const uint8_t> reply,
                                     std::span<const uint8_t> request);

// Whether a reply that passed VirsCheckReply answers this request and no
// other: a write's echo (length 231, bytes 232), a read's row (230). An error
// reply passes. Stores nothing.
[[nodiscard]] uint8_t VirsCheckAnswers(std::span<const uint8_t> reply,
                                       std::span<const uint8_t> request);

// Decodes a reply that passed VirsCheckReply. Write: must equal the request
// (length 231, bytes 232). Read: the reply must name the requested row (230);
// that row gets its value (count 231) and the read state. RC_OK on success.
[[nodiscard]] uint8_t VirsDecodeReply(CBaseParameters& params, std::span<const uint8_t> reply,
                                      std::span<const uint8_t> request);
