#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// The simulated counter's own frame checks and text forms. Kept apart from the
// engine's framing on purpose: the two sides must be able to disagree.

using ByteVec = std::vector<uint8_t>;

// Modbus serial-line CRC-16 (initial 0xFFFF, reflected polynomial 0xA001).
uint16_t SimModbusCrc(const uint8_t* pData, size_t nCount);
// Modbus ASCII LRC: two's complement of the 8-bit sum.
uint8_t SimModbusLrc(const uint8_t* pData, size_t nCount);

// Bytes -> line text. RTU appends the CRC (low byte first); ASCII gives
// ':' + hex digits of the bytes and their LRC + CR LF; Вирс appends the CRC
// (high byte first) and gives '#' + two letters 'G'..'V' per byte + CR.
ByteVec SimEncodeRtu(const ByteVec& frame);
ByteVec SimEncodeAscii(const ByteVec& frame);
ByteVec SimEncodeVirs(const ByteVec& frame);

// Line text -> frame bytes without the check. False when the text is not a
// well-formed frame or its check is wrong.
bool SimDecodeRtu(const uint8_t* pText, size_t nCount, ByteVec& frame);
bool SimDecodeAscii(const uint8_t* pText, size_t nCount, ByteVec& frame);
bool SimDecodeVirs(const uint8_t* pText, size_t nCount, ByteVec& frame);

// Length of a Modbus RTU request of this function (check included) once its
// first bytes are known; 0 when the function has no fixed request form, -1
// when more bytes are needed to tell.
int SimRtuRequestLength(const uint8_t* pData, size_t nCount);

enum class ESimProtocol { Rtu, Ascii, Virs };

// The protocol of a request from its first characters: ':' Modbus ASCII, '#'
// Вирс, anything else Modbus RTU. An RTU request to address 0x3A or 0x23 is
// told apart by its second byte (a function code, never a hex digit or letter).
ESimProtocol SimDetectProtocol(const uint8_t* pText, size_t nCount);
