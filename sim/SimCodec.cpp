/*
 * Wraps bare frames (address, function, data) for the simulated line in three framings and unwraps
 * them again. Modbus RTU appends a CRC-16, low byte first. Modbus ASCII sends ':' and hex digits,
 * an LRC and CR LF. Virs sends '#' and two letters per byte, with a VirsCrc16 sum high byte first,
 * and ends with CR. Each decoder checks the framing and the sum and writes `frame` only when it
 * returns true. SimDetectProtocol picks the framing from the first bytes, and SimRtuRequestLength
 * says how many bytes a binary request needs.
 */
#include "sim/SimCodec.h"

#include "model/NameHash.h"

namespace {
constexpr char kHex[] = "0123456789ABCDEF";

int HexValue(uint8_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}
} // namespace

// Reflected CRC-16 with polynomial 0xA001 and start value 0xFFFF; one shift per bit, eight per
// byte.
uint16_t SimModbusCrc(const uint8_t* pData, size_t nCount) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < nCount; ++i) {
        crc ^= pData[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// The two's complement of the byte sum modulo 256, so the bytes plus the LRC add up to zero; for
// 0x01, 0x03 the sum is 4 and the LRC is 0xFC.
uint8_t SimModbusLrc(const uint8_t* pData, size_t nCount) {
    uint8_t sum = 0;
    for (size_t i = 0; i < nCount; ++i)
        sum = static_cast<uint8_t>(sum + pData[i]);
    return static_cast<uint8_t>(-sum);
}

ByteVec SimEncodeRtu(const ByteVec& frame) {
    ByteVec out = frame;
    const uint16_t crc = SimModbusCrc(frame.data(), frame.size());
    out.push_back(static_cast<uint8_t>(crc & 0xFF));
    out.push_back(static_cast<uint8_t>(crc >> 8));
    return out;
}

ByteVec SimEncodeAscii(const ByteVec& frame) {
    ByteVec out;
    // Two hex digits per byte, plus ':', the LRC's two digits and CR LF.
    out.reserve(frame.size() * 2 + 5);
    out.push_back(':');
    auto put = [&](uint8_t b) {
        out.push_back(static_cast<uint8_t>(kHex[b >> 4]));
        out.push_back(static_cast<uint8_t>(kHex[b & 15]));
    };
    for (uint8_t b : frame)
        put(b);
    put(SimModbusLrc(frame.data(), frame.size()));
    out.push_back('\r');
    out.push_back('\n');
    return out;
}

// Each nibble becomes a letter from 'G' through 'V'; the byte 0x3A becomes 'J','Q'. Unlike RTU,
// the sum goes high byte first.
ByteVec SimEncodeVirs(const ByteVec& frame) {
    ByteVec bytes = frame;
    const uint16_t crc = VirsCrc16(frame.data(), frame.size());
    bytes.push_back(static_cast<uint8_t>(crc >> 8));
    bytes.push_back(static_cast<uint8_t>(crc & 0xFF));
    ByteVec out;
    out.reserve(bytes.size() * 2 + 2);
    out.push_back('#');
    for (uint8_t b : bytes) {
        out.push_back(static_cast<uint8_t>('G' + (b >> 4)));
        out.push_back(static_cast<uint8_t>('G' + (b & 15)));
    }
    out.push_back('\r');
    return out;
}

// Needs at least two frame bytes before the two CRC bytes, and compares the CRC low byte first as
// SimEncodeRtu writes it.
bool SimDecodeRtu(const uint8_t* pText, size_t nCount, ByteVec& frame) {
    if (nCount < 4)
        return false;
    const uint16_t crc = SimModbusCrc(pText, nCount - 2);
    if (pText[nCount - 2] != (crc & 0xFF) || pText[nCount - 1] != (crc >> 8))
        return false;
    frame.assign(pText, pText + nCount - 2);
    return true;
}

bool SimDecodeAscii(const uint8_t* pText, size_t nCount, ByteVec& frame) {
    // ':' + at least address, function and LRC as hex + CR LF
    if (nCount < 9 || pText[0] != ':' || pText[nCount - 2] != '\r' || pText[nCount - 1] != '\n')
        return false;
    // Every character between ':' and CR LF must be a hex digit, two per byte; the last decoded
    // byte is the LRC.
    const size_t nDigits = nCount - 3;
    if (nDigits % 2 != 0)
        return false;
    ByteVec bytes;
    bytes.reserve(nDigits / 2);
    for (size_t i = 1; i + 1 < nCount - 1; i += 2) {
        const int hi = HexValue(pText[i]);
        const int lo = HexValue(pText[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    // The LRC covers every byte before it, and it is dropped only after it matches.
    if (SimModbusLrc(bytes.data(), bytes.size() - 1) != bytes.back())
        return false;
    bytes.pop_back();
    frame = std::move(bytes);
    return true;
}

bool SimDecodeVirs(const uint8_t* pText, size_t nCount, ByteVec& frame) {
    if (nCount < 2 || pText[0] != '#' || pText[nCount - 1] != '\r')
        return false;
    // The letters between '#' and CR give two per byte; twelve letters are six bytes, so at least
    // four frame bytes plus the two sum bytes.
    const size_t nLetters = nCount - 2;
    if (nLetters % 2 != 0 || nLetters < 12)
        return false;
    ByteVec bytes;
    bytes.reserve(nLetters / 2);
    for (size_t i = 1; i + 1 < nCount; i += 2) {
        const uint8_t a = pText[i], b = pText[i + 1];
        if (a < 'G' || a > 'V' || b < 'G' || b > 'V')
            return false;
        bytes.push_back(static_cast<uint8_t>((a - 'G') << 4 | (b - 'G')));
    }
    const size_t n = bytes.size();
    const uint16_t crc = VirsCrc16(bytes.data(), n - 2);
    if (bytes[n - 2] != (crc >> 8) || bytes[n - 1] != (crc & 0xFF))
        return false;
    bytes.resize(n - 2);
    frame = std::move(bytes);
    return true;
}

// Returns the whole request length, CRC included: functions 1 to 6 always take 8 bytes. Functions
// 15 and 16 carry a byte count at index 6, so a count of 4 gives 9 + 4 = 13. It returns -1 while
// more bytes are needed and 0 for any other function.
int SimRtuRequestLength(const uint8_t* pData, size_t nCount) {
    if (nCount < 2)
        return -1;
    switch (pData[1]) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
        return 8;
    case 15:
    case 16:
        if (nCount < 7)
            return -1;
        return 9 + pData[6];
    default:
        return 0;
    }
}

namespace {
bool IsRtuFunction(uint8_t f) {
    return (f >= 1 && f <= 6) || f == 15 || f == 16;
}
} // namespace

// The RTU function test comes first, so a binary frame whose address byte is ':' or '#' still
// reads as RTU; text framings have a printable character at index 1. Empty input counts as RTU.
ESimProtocol SimDetectProtocol(const uint8_t* pText, size_t nCount) {
    if (nCount == 0)
        return ESimProtocol::Rtu;
    if (nCount >= 2 && IsRtuFunction(pText[1]))
        return ESimProtocol::Rtu;
    if (pText[0] == ':')
        return ESimProtocol::Ascii;
    if (pText[0] == '#')
        return ESimProtocol::Virs;
    return ESimProtocol::Rtu;
}
