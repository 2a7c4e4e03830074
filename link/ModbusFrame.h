#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

class CBaseParameters;

// Modbus RTU and ASCII frames as pure functions on byte spans. Nothing here
// touches a port; every function stays inside the spans it is given, whatever
// their contents, so replies from the line can be fed in unchecked.
//
// A "frame" is the binary form: address, function, data and the check (CRC-16
// low byte first for RTU, LRC for ASCII). The ASCII text form is ':' followed
// by two upper-case hex digits per frame byte and CR LF.

// A Modbus frame carries its device address in one byte: a higher address
// would silently reach another device, so the builders refuse it (RC_ARGUMENT).
inline constexpr uint16_t kModbusMaxAddress = 255;

// CRC-16 of the Modbus serial line (init 0xFFFF, reflected poly 0xA001).
uint16_t ModbusCrc16(std::span<const uint8_t> data);
// Two's complement of the 8-bit sum.
uint8_t ModbusLrc(std::span<const uint8_t> data);

// Read request for one row, without the check: 6 bytes. RC_OK, RC_DATA_TYPE
// (area outside 0..3), RC_ARGUMENT (row outside the table, address above 255 or no room).
[[nodiscard]] uint8_t ModbusBuildRead(const CBaseParameters& params, int nRow, uint16_t wDevAddr,
                                      std::span<uint8_t> frame, size_t& nLen);

// True when rows nFirst..nFirst+nRows-1 lie in one area at consecutive
// addresses, so one request reads them all; wQuantity is then the summed count
// of registers or bits.
bool ModbusIsBlock(const CBaseParameters& params, int nFirst, int nRows, uint16_t& wQuantity);
// Read request for such a run, without the check: 6 bytes. RC_OK, RC_DATA_TYPE,
// RC_ARGUMENT (not one block, or no room).
[[nodiscard]] uint8_t ModbusBuildBlockRead(const CBaseParameters& params, int nFirst, int nRows,
                                           uint16_t wDevAddr, std::span<uint8_t> frame,
                                           size_t& nLen);

// Write request for one row, without the check: function 16 for holding
// registers, 5 for coils. RC_OK, RC_READ_ONLY (any other area), RC_ARGUMENT.
[[nodiscard]] uint8_t ModbusBuildWrite(const CBaseParameters& params, int nRow, uint16_t wDevAddr,
                                       std::span<uint8_t> frame, size_t& nLen);

// Appends the CRC (RTU) or LRC (ASCII) to the first nLen bytes; the new length,
// or 0 when the frame does not fit.
size_t ModbusAppendCheck(std::span<uint8_t> frame, size_t nLen, bool bAscii);

// ':' + hex digits + CR LF; the number of characters, or 0 when they do not fit.
size_t ModbusToAscii(std::span<const uint8_t> frame, std::span<uint8_t> text);
// Hex digit pairs (upper or lower case) to bytes; nLen = chars / 2 (as many as
// fit in bytes). False when a character is not a hex digit or one is left over.
[[nodiscard]] bool ModbusFromAscii(std::span<const uint8_t> chars, std::span<uint8_t> bytes,
                                   size_t& nLen);

// Length of the reply to a request frame: in bytes for RTU (with the CRC), in
// characters for ASCII (':' .. CR LF); 0 for a function this engine never sends.
size_t ModbusExpectedReplyLength(std::span<const uint8_t> request, bool bAscii);

// Checks a reply frame against its request, in this order: shorter than 4
// bytes 223; check 224; address 225; exception: the exception code; function
// 226. RC_OK when it passed.
[[nodiscard]] uint8_t ModbusCheckReply(std::span<const uint8_t> reply,
                                       std::span<const uint8_t> request, bool bAscii);

// Whether a reply that passed ModbusCheckReply (or is an exception) answers
// this request and no other: an exception to the same function; a read's
// byte count for the quantity asked (231); a write's echo of the request's
// first six bytes (232). 226 for another function. Stores nothing.
[[nodiscard]] uint8_t ModbusCheckAnswers(std::span<const uint8_t> reply,
                                         std::span<const uint8_t> request, bool bAscii);

// Moves the data of a reply that passed ModbusCheckReply into the rows and
// sets their state to read; a write reply must repeat the request's first six
// bytes (232) and stores nothing. 226, 230, 231, 232 or RC_OK. Rows decoded
// before a failure keep their new values.
[[nodiscard]] uint8_t ModbusDecodeReply(CBaseParameters& params, std::span<const uint8_t> reply,
                                        std::span<const uint8_t> request, bool bAscii);

// Modbus TCP: the MBAP header (transaction id, protocol id 0, length of what
// follows, unit id) in front of the PDU, no check.
inline constexpr size_t kModbusTcpHeader = 7;
// The Modbus TCP form of an RTU frame (address, PDU, CRC): the address becomes
// the unit id, the CRC is left off. Its length, or 0 when the RTU frame is
// shorter than address, function and CRC or the result does not fit.
size_t ModbusTcpFromRtu(std::span<const uint8_t> rtu, uint16_t wTransaction,
                        std::span<uint8_t> out);
// Reads an MBAP header: the transaction id and how many bytes follow the
// header (the PDU). False when it is no Modbus TCP header: too short, a
// protocol id other than 0, or a length outside 2..254 (unit id and a PDU of
// at most 253 bytes).
[[nodiscard]] bool ModbusTcpParseHeader(std::span<const uint8_t> header, uint16_t& wTransaction,
                                        size_t& nPduLen);
// The RTU form (unit id, PDU, CRC) of a whole Modbus TCP frame, so that the
// serial checks apply to it unchanged; its length, or 0 when the frame is not
// whole or the result does not fit.
size_t ModbusRtuFromTcp(std::span<const uint8_t> tcp, std::span<uint8_t> out);
