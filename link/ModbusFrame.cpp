/*
 * Turns rows of a parameter table into Modbus read and write requests, appends the CRC or LRC,
 * converts between the binary and ASCII text forms and between RTU and TCP framing, and checks and
 * decodes replies back into the rows. The six header bytes of a request (address, function, start,
 * quantity or value) link the steps: ModbusExpectedReplyLength, ModbusCheckAnswers and
 * ModbusDecodeReply read the start and quantity back from the request rather than from the table.
 * A reply should pass ModbusCheckReply before it is decoded, because the decoder verifies neither
 * the check nor the device address. Rows are found by area and address, and runs of consecutive
 * rows take a fast path.
 */
#include "link/ModbusFrame.h"

#include <algorithm>
#include <cstring>

#include "link/ResultCodes.h"
#include "model/Parameters.h"

namespace {
// Upper-case digits, indexed by nibble, for ModbusToAscii.
constexpr char kHex[] = "0123456789ABCDEF";

bool ValidRow(const CBaseParameters& params, int nRow) {
    return nRow >= 0 && nRow < params.GetRowCount();
}

// Registers for areas 0 and 1, bits for areas 2 and 3.
uint16_t RowQuantity(const tagST_DATA_PROT& row) {
    // A register holds two bytes, so the size rounds up: bySize 3 gives 2 registers and bySize 0
    // gives 0. Every area above 1 counts as one bit per row.
    return row.byArea <= 1 ? static_cast<uint16_t>((row.bySize + 1) / 2) : uint16_t{1};
}

uint8_t ReadFunction(uint8_t byArea) {
    // Indexed by area: 0 maps to function 3 (read holding registers), 1 to 4 (input registers), 2
    // to 2 (discrete inputs) and 3 to 1 (coils). A 0 result marks an area that cannot be read.
    static constexpr uint8_t kFunctions[4] = {3, 4, 2, 1};
    return byArea < 4 ? kFunctions[byArea] : 0;
}

// Only the low byte of the device address is stored; the builders reject addresses above
// kModbusMaxAddress, so nothing is lost. Start and value go high byte first. Callers make sure the
// frame holds at least 6 bytes.
void PutHeader(std::span<uint8_t> frame, uint16_t wDevAddr, uint8_t byFunction, uint16_t wStart,
               uint16_t wValue) {
    frame[0] = static_cast<uint8_t>(wDevAddr);
    frame[1] = byFunction;
    frame[2] = static_cast<uint8_t>(wStart >> 8);
    frame[3] = static_cast<uint8_t>(wStart);
    frame[4] = static_cast<uint8_t>(wValue >> 8);
    frame[5] = static_cast<uint8_t>(wValue);
}

// Big-endian 16-bit value at s[i], s[i+1]; the caller makes sure both exist.
uint16_t Word(std::span<const uint8_t> s, size_t i) {
    return static_cast<uint16_t>(s[i] << 8 | s[i + 1]);
}

// The row after the previous one when it fits (a run), else a search.
int FindRow(const CBaseParameters& params, uint8_t byArea, uint16_t wAddr, int nPrev) {
    // An nPrev of -1 (the first row of a reply) always falls through to the search.
    const int nNext = nPrev + 1;
    if (nPrev >= 0 && nNext < params.GetRowCount()) {
        const tagST_DATA_PROT& row = params.GetRow(nNext);
        if (row.byArea == byArea && row.wAddr == wAddr)
            return nNext;
    }
    return params.FindByAddress(byArea, wAddr);
}

int HexValue(uint8_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Trailing check bytes in the binary form: the LRC takes one, the CRC two.
size_t CheckLength(bool bAscii) {
    return bAscii ? 1 : 2;
}
} // namespace

// Each byte is XORed into the low byte, followed by eight right shifts that fold in 0xA001
// whenever the bit shifted out is 1. ModbusAppendCheck sends the low byte first.
uint16_t ModbusCrc16(std::span<const uint8_t> data) {
    uint16_t crc = 0xFFFF;
    for (uint8_t b : data) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// The negated byte sum makes body plus LRC add up to zero modulo 256; for example, bytes 01 03 sum
// to 04 and give FC.
uint8_t ModbusLrc(std::span<const uint8_t> data) {
    uint8_t sum = 0;
    for (uint8_t b : data)
        sum = static_cast<uint8_t>(sum + b);
    return static_cast<uint8_t>(-sum);
}

uint8_t ModbusBuildRead(const CBaseParameters& params, int nRow, uint16_t wDevAddr,
                        std::span<uint8_t> frame, size_t& nLen) {
    nLen = 0;
    // The size check comes before PutHeader, which writes six bytes without checking.
    if (!ValidRow(params, nRow) || frame.size() < 6 || wDevAddr > kModbusMaxAddress)
        return RC_ARGUMENT;
    const tagST_DATA_PROT& row = params.GetRow(nRow);
    const uint8_t byFunction = ReadFunction(row.byArea);
    if (byFunction == 0)
        return RC_DATA_TYPE;
    // Example: a holding-register row at address 0x0010 with bySize 4, sent to device 1, gives 01
    // 03 00 10 00 02.
    PutHeader(frame, wDevAddr, byFunction, row.wAddr, RowQuantity(row));
    nLen = 6;
    return RC_OK;
}

bool ModbusIsBlock(const CBaseParameters& params, int nFirst, int nRows, uint16_t& wQuantity) {
    wQuantity = 0;
    // Both ends of the range are checked, so every row read in the loop exists; an nRows of 0 or
    // less is no block.
    if (nRows <= 0 || !ValidRow(params, nFirst) || !ValidRow(params, nFirst + nRows - 1))
        return false;
    const tagST_DATA_PROT& first = params.GetRow(nFirst);
    // An area above 3 has no read function, so the run is rejected before it is summed.
    if (first.byArea > 3)
        return false;
    // Kept in 32 bits so that an address past 0xFFFF cannot wrap around and match a low row; such
    // a run simply ends.
    uint32_t dwExpected = first.wAddr;
    uint32_t dwQuantity = 0;
    for (int i = nFirst; i < nFirst + nRows; ++i) {
        const tagST_DATA_PROT& row = params.GetRow(i);
        // Example: register rows at 10 (bySize 4) and 12 (bySize 2) form a block of 3 registers
        // starting at 10. A next row at 14 would break the run, which expects 13.
        if (row.byArea != first.byArea || row.wAddr != dwExpected)
            return false;
        const uint16_t wStep = RowQuantity(row);
        dwExpected += wStep;
        dwQuantity += wStep;
    }
    // The summed quantity has to fit the 16-bit quantity field of the header.
    if (dwQuantity > 0xFFFF)
        return false;
    wQuantity = static_cast<uint16_t>(dwQuantity);
    return true;
}

uint8_t ModbusBuildBlockRead(const CBaseParameters& params, int nFirst, int nRows,
                             uint16_t wDevAddr, std::span<uint8_t> frame, size_t& nLen) {
    nLen = 0;
    uint16_t wQuantity = 0;
    if (frame.size() < 6 || wDevAddr > kModbusMaxAddress ||
        !ModbusIsBlock(params, nFirst, nRows, wQuantity))
        return RC_ARGUMENT;
    const tagST_DATA_PROT& first = params.GetRow(nFirst);
    // ReadFunction is nonzero here because ModbusIsBlock has already rejected areas above 3.
    PutHeader(frame, wDevAddr, ReadFunction(first.byArea), first.wAddr, wQuantity);
    nLen = 6;
    return RC_OK;
}

uint8_t ModbusBuildWrite(const CBaseParameters& params, int nRow, uint16_t wDevAddr,
                         std::span<uint8_t> frame, size_t& nLen) {
    nLen = 0;
    if (!ValidRow(params, nRow) || wDevAddr > kModbusMaxAddress)
        return RC_ARGUMENT;
    const tagST_DATA_PROT& row = params.GetRow(nRow);
    const auto* pValue = static_cast<const uint8_t*>(row.pValue);
    // Only area 0 (function 16, write multiple registers) and area 3 (function 5, write single
    // coil) are written; every other area gets RC_READ_ONLY.
    if (row.byArea == 0) {
        const uint16_t wQuantity = RowQuantity(row);
        const size_t nData = 2u * wQuantity;
        // The byte count goes into the single byte frame[6], and the frame needs the 7 header
        // bytes plus the data.
        if (frame.size() < 7 + nData || nData > 255)
            return RC_ARGUMENT;
        PutHeader(frame, wDevAddr, 16, row.wAddr, wQuantity);
        frame[6] = static_cast<uint8_t>(nData);
        // Memory order with each pair swapped: every register goes high byte first.
        for (size_t i = 0; i < nData; ++i) {
            // i ^ 1 swaps each pair of bytes. For bySize 3 the value bytes v0 v1 v2 are sent as v1
            // v0 00 v2: the odd size is padded with zero, and a row with no value sends all zeros.
            const size_t nSrc = i ^ 1;
            frame[7 + i] = (pValue && nSrc < row.bySize) ? pValue[nSrc] : 0;
        }
        nLen = 7 + nData;
        return RC_OK;
    }
    if (row.byArea == 3) {
        if (frame.size() < 6)
            return RC_ARGUMENT;
        // Any nonzero first byte counts as on; Modbus encodes on as FF00 and off as 0000 in the
        // value field.
        const bool bOn = pValue && row.bySize > 0 && pValue[0] != 0;
        PutHeader(frame, wDevAddr, 5, row.wAddr, bOn ? 0xFF00 : 0x0000);
        nLen = 6;
        return RC_OK;
    }
    return RC_READ_ONLY;
}

size_t ModbusAppendCheck(std::span<uint8_t> frame, size_t nLen, bool bAscii) {
    // nLen is tested first so that frame.size() - nLen cannot wrap around.
    if (nLen > frame.size() || frame.size() - nLen < CheckLength(bAscii))
        return 0;
    const auto body = frame.first(nLen);
    if (bAscii) {
        // The LRC is computed over the binary body; ModbusToAscii turns the result into text
        // afterwards.
        frame[nLen] = ModbusLrc(body);
        return nLen + 1;
    }
    const uint16_t crc = ModbusCrc16(body);
    // The CRC is stored low byte first, as the serial line expects.
    frame[nLen] = static_cast<uint8_t>(crc);
    frame[nLen + 1] = static_cast<uint8_t>(crc >> 8);
    return nLen + 2;
}

size_t ModbusToAscii(std::span<const uint8_t> frame, std::span<uint8_t> text) {
    // One ':' plus two characters per byte plus CR LF; for example, a 7-byte frame (6 bytes and
    // the LRC) needs 17 characters.
    const size_t nNeed = 2 * frame.size() + 3;
    if (text.size() < nNeed)
        return 0;
    size_t n = 0;
    text[n++] = ':';
    for (uint8_t b : frame) {
        text[n++] = static_cast<uint8_t>(kHex[b >> 4]);
        text[n++] = static_cast<uint8_t>(kHex[b & 0x0F]);
    }
    text[n++] = '\r';
    text[n++] = '\n';
    return n;
}

bool ModbusFromAscii(std::span<const uint8_t> chars, std::span<uint8_t> bytes, size_t& nLen) {
    // An odd count is invalid, and the last unpaired character is ignored.
    bool bValid = chars.size() % 2 == 0;
    nLen = 0;
    // Stops once bytes is full. A pair with a non-hex digit still fills a byte and is counted in
    // nLen, but the result becomes false.
    for (size_t i = 0; i + 1 < chars.size() && nLen < bytes.size(); i += 2) {
        const int hi = HexValue(chars[i]);
        const int lo = HexValue(chars[i + 1]);
        if (hi < 0 || lo < 0)
            bValid = false;
        bytes[nLen++] = static_cast<uint8_t>(((hi & 0x0F) << 4) | (lo & 0x0F));
    }
    // When there are too many characters, the bytes that fit are kept in nLen and the result is
    // false.
    if (chars.size() / 2 > bytes.size())
        bValid = false;
    return bValid;
}

size_t ModbusExpectedReplyLength(std::span<const uint8_t> request, bool bAscii) {
    if (request.size() < 6)
        return 0;
    // For functions 5 and 6 these two bytes hold the written value, which the cases below do not
    // use.
    const uint16_t wQuantity = Word(request, 4);
    size_t n = 0;
    switch (request[1]) {
    case 1:
    case 2:
        // Bits are packed eight to a byte, rounded up: 10 coils take 2 data bytes, so n is 5 and
        // the RTU reply is 7 bytes.
        n = 3 + (wQuantity + 7u) / 8;
        break;
    case 3:
    case 4:
        // Example: 2 registers give 3 + 4 = 7, which is 9 bytes with the CRC or 19 characters in
        // ASCII.
        n = 3 + 2u * wQuantity;
        break;
    // The echo of a write is six bytes before its check.
    case 5:
    case 6:
    case 15:
    case 16:
        n = 6;
        break;
    default:
        return 0;
    }
    // In ASCII, each of the n bytes and the LRC becomes two characters, plus ':' and CR LF: 2(n +
    // 1) + 3 = 2n + 5.
    return bAscii ? 2 * n + 5 : n + 2;
}

uint8_t ModbusCheckReply(std::span<const uint8_t> reply, std::span<const uint8_t> request,
                         bool bAscii) {
    const size_t n = reply.size();
    // Four bytes is the least that can hold address, function and a two-byte CRC, or address,
    // function, exception code and LRC.
    if (n < 4)
        return RC_LENGTH;
    if (bAscii) {
        // For ASCII the reply is expected as binary bytes already converted back from hex, with
        // the LRC as the last byte.
        if (ModbusLrc(reply.first(n - 1)) != reply[n - 1])
            return RC_CHECKSUM;
    } else {
        const uint16_t crc = ModbusCrc16(reply.first(n - 2));
        if (reply[n - 2] != static_cast<uint8_t>(crc) ||
            reply[n - 1] != static_cast<uint8_t>(crc >> 8))
            return RC_CHECKSUM;
    }
    if (request.size() < 2)
        return RC_ARGUMENT;
    // Address 0 is the broadcast address and is never a reply; any other address must match the
    // device asked.
    if (reply[0] != request[0] || reply[0] == 0)
        return RC_ADDRESS;
    // reply[2] exists because n is at least 4.
    if (reply[1] & 0x80) {
        // An exception without a code must not read as success.
        return reply[2] != 0 ? reply[2] : uint8_t{255};
    }
    if (reply[1] != request[1])
        return RC_FUNCTION;
    return RC_OK;
}

uint8_t ModbusCheckAnswers(std::span<const uint8_t> reply, std::span<const uint8_t> request,
                           bool bAscii) {
    const size_t n = reply.size();
    if (n < 4 || request.size() < 6)
        return RC_LENGTH;
    // Only the exception's function is matched here; ModbusCheckReply returns the exception code
    // itself.
    if (reply[1] & 0x80)
        return (reply[1] & 0x7F) == request[1] ? RC_OK : RC_FUNCTION;
    if (reply[1] != request[1])
        return RC_FUNCTION;
    const size_t nDataEnd = n - CheckLength(bAscii);
    const uint16_t wQuantity = Word(request, 4);
    switch (reply[1]) {
    case 1:
    case 2:
        // The byte count has to match the quantity asked and lie within the data. For 10 coils the
        // count must be 2, with data bytes 3 and 4 present before the check.
        return reply[2] == (wQuantity + 7u) / 8 && 3u + reply[2] <= nDataEnd ? RC_OK
                                                                             : RC_DATA_COUNT;
    case 3:
    case 4:
        return reply[2] / 2 == wQuantity && 3u + reply[2] <= nDataEnd ? RC_OK : RC_DATA_COUNT;
    case 5:
    case 6:
    case 15:
    case 16:
        // A write reply repeats address, function, start and quantity or value.
        return nDataEnd >= 6 && std::memcmp(reply.data(), request.data(), 6) == 0 ? RC_OK
                                                                                  : RC_WRITE_ECHO;
    default:
        return RC_FUNCTION;
    }
}

uint8_t ModbusDecodeReply(CBaseParameters& params, std::span<const uint8_t> reply,
                          std::span<const uint8_t> request, bool bAscii) {
    const size_t n = reply.size();
    if (n < 4 || request.size() < 6)
        return RC_LENGTH;
    const size_t nDataEnd = n - CheckLength(bAscii); // index past the last data byte
    const uint8_t byFunction = reply[1];
    // Start and quantity come from the request, so the rows filled are the rows that were asked
    // for.
    const uint16_t wStart = Word(request, 2);
    const uint16_t wQuantity = Word(request, 4);

    switch (byFunction) {
    case 1:
    case 2: {
        const uint8_t byCount = reply[2];
        // The same count checks as ModbusCheckAnswers, repeated so that indexing into reply stays
        // within the data.
        if (byCount != (wQuantity + 7u) / 8 || 3u + byCount > nDataEnd)
            return RC_DATA_COUNT;
        // The reverse of ReadFunction: coils (1) are area 3 and discrete inputs (2) are area 2.
        const uint8_t byArea = byFunction == 1 ? 3 : 2;
        int nPrev = -1;
        // The 32-bit counter lets i < wQuantity end properly even for a quantity of 0xFFFF; the
        // address wStart + i wraps at 16 bits.
        for (uint32_t i = 0; i < wQuantity; ++i) {
            const int nRow = FindRow(params, byArea, static_cast<uint16_t>(wStart + i), nPrev);
            if (nRow < 0)
                return RC_DATA_ADDRESS;
            tagST_DATA_PROT& row = params.GetRow(nRow);
            if (!row.pValue || row.bySize == 0)
                return RC_DATA_ADDRESS;
            *static_cast<uint8_t*>(row.pValue) = (reply[3 + i / 8] >> (i % 8)) & 1;
            row.byState = kStateRead;
            nPrev = nRow;
        }
        return RC_OK;
    }
    case 3:
    case 4: {
        const uint8_t byCount = reply[2];
        if (byCount / 2 != wQuantity || 3u + byCount > nDataEnd)
            return RC_DATA_COUNT;
        const uint8_t byArea = byFunction == 3 ? 0 : 1;
        size_t nOffset = 0;
        uint16_t wAddr = wStart;
        int nPrev = -1;
        // Walks the data one row at a time, each row taking its register count of bytes.
        while (nOffset < byCount) {
            const int nRow = FindRow(params, byArea, wAddr, nPrev);
            if (nRow < 0)
                return RC_DATA_ADDRESS;
            tagST_DATA_PROT& row = params.GetRow(nRow);
            // A bySize of 0 gives k = 0 and is rejected, which also stops nOffset from standing
            // still in the loop.
            const size_t k = (row.bySize + 1u) / 2;
            if (k == 0 || !row.pValue)
                return RC_DATA_ADDRESS;
            // A row must end inside the byte count; a 4-byte row with only one register left gives
            // RC_DATA_COUNT.
            if (nOffset + 2 * k > byCount)
                return RC_DATA_COUNT;
            // 2 * k is at most byCount, which is at most 255, so tmp always has room.
            uint8_t tmp[256];
            for (size_t i = 0; i < 2 * k; ++i)
                tmp[i] = reply[3 + nOffset + (i ^ 1)];
            std::memcpy(row.pValue, tmp, row.bySize);
            row.byState = kStateRead;
            // The next row is expected at the address just past this row's registers.
            wAddr = static_cast<uint16_t>(wAddr + k);
            nOffset += 2 * k;
            nPrev = nRow;
        }
        return RC_OK;
    }
    case 5:
    case 6:
    case 15:
    case 16:
        if (nDataEnd < 6 || std::memcmp(reply.data(), request.data(), 6) != 0)
            return RC_WRITE_ECHO;
        return RC_OK;
    default:
        return RC_FUNCTION;
    }
}

size_t ModbusTcpFromRtu(std::span<const uint8_t> rtu, uint16_t wTransaction,
                        std::span<uint8_t> out) {
    if (rtu.size() < 4)
        return 0;
    // For example, an RTU read 01 03 00 10 00 02 plus its CRC is 8 bytes; nPdu is 5, the TCP frame
    // is 12 bytes and the MBAP length is 6.
    const size_t nPdu = rtu.size() - 3; // without address and CRC
    const size_t nLen = kModbusTcpHeader + nPdu;
    // The MBAP length counts the unit id plus the PDU and is limited to 254.
    if (nLen > out.size() || nPdu + 1 > 254)
        return 0;
    out[0] = static_cast<uint8_t>(wTransaction >> 8);
    out[1] = static_cast<uint8_t>(wTransaction);
    out[2] = 0;
    // Protocol id 0 is Modbus.
    out[3] = 0;
    out[4] = static_cast<uint8_t>((nPdu + 1) >> 8);
    out[5] = static_cast<uint8_t>(nPdu + 1);
    // The unit id is the last of the 7 header bytes, so the PDU starts at index 7.
    out[6] = rtu[0];
    // Copies the function and data, leaving out the address in front and the two CRC bytes at the
    // end.
    std::copy(rtu.begin() + 1, rtu.end() - 2, out.begin() + kModbusTcpHeader);
    return nLen;
}

bool ModbusTcpParseHeader(std::span<const uint8_t> header, uint16_t& wTransaction,
                          size_t& nPduLen) {
    if (header.size() < kModbusTcpHeader)
        return false;
    const size_t nLen = static_cast<size_t>(header[4] << 8 | header[5]);
    if (header[2] != 0 || header[3] != 0 || nLen < 2 || nLen > 254)
        return false;
    wTransaction = static_cast<uint16_t>(header[0] << 8 | header[1]);
    // The MBAP length includes the unit id, so the PDU is one byte shorter.
    nPduLen = nLen - 1;
    return true;
}

size_t ModbusRtuFromTcp(std::span<const uint8_t> tcp, std::span<uint8_t> out) {
    uint16_t wTransaction = 0;
    size_t nPdu = 0;
    // The frame must be exactly the header plus the PDU; a partial frame or two frames joined
    // together give 0.
    if (!ModbusTcpParseHeader(tcp, wTransaction, nPdu) || tcp.size() != kModbusTcpHeader + nPdu)
        return 0;
    const size_t nLen = 1 + nPdu + 2;
    if (nLen > out.size())
        return 0;
    out[0] = tcp[6];
    std::copy(tcp.begin() + kModbusTcpHeader, tcp.end(), out.begin() + 1);
    // A fresh CRC lets the serial checks accept the frame. nLen was checked against out, so this
    // returns 1 + nPdu + 2.
    return ModbusAppendCheck(out, 1 + nPdu, false);
}
