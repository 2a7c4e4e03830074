/*
 * Builds the byte sequences the link tests compare against: spaced hex dumps for messages, joined
 * frame pieces, frames finished with a Modbus CRC, a Modbus LRC or the Virs CRC, and the line text
 * of ASCII and Virs frames.
 */
#pragma once
// Helpers shared by the link tests.
#include <span>
#include <string>

#include "fakes/FakePort.h"
#include "link/ModbusFrame.h"
#include "model/NameHash.h"

// Uppercase hex pairs split by single spaces, so {0x0A, 0xFF} gives "0A FF" and an empty span
// gives "".
inline std::string Hex(std::span<const uint8_t> bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : bytes) {
        if (!s.empty())
            s += ' ';
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

inline ByteVec Cat(ByteVec a, const ByteVec& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline ByteVec Cat(ByteVec a, const ByteVec& b, const ByteVec& c) {
    return Cat(Cat(std::move(a), b), c);
}

// Appends a correct check, so that a test of meaning is not masked by a checksum failure.
inline ByteVec WithCrc(ByteVec v) {
    const uint16_t crc = ModbusCrc16(v);
    // The Modbus check goes out low byte first.
    v.push_back(static_cast<uint8_t>(crc));
    v.push_back(static_cast<uint8_t>(crc >> 8));
    return v;
}
inline ByteVec WithLrc(ByteVec v) {
    v.push_back(ModbusLrc(v));
    return v;
}
inline ByteVec WithVirsCrc(ByteVec v) {
    const uint16_t crc = VirsCrc16(v.data(), v.size());
    // The Virs check goes out high byte first, the reverse of WithCrc.
    v.push_back(static_cast<uint8_t>(crc >> 8));
    v.push_back(static_cast<uint8_t>(crc));
    return v;
}
// Text forms of frames, as the line carries them.
inline ByteVec AsciiText(const ByteVec& frame, bool bLower = false) {
    static const char kUpper[] = "0123456789ABCDEF";
    static const char kLower[] = "0123456789abcdef";
    const char* d = bLower ? kLower : kUpper;
    ByteVec t{':'};
    // Each byte becomes two hex digits between ':' and CR LF, so {0x11, 0x03} gives ":1103\r\n".
    for (uint8_t b : frame) {
        t.push_back(static_cast<uint8_t>(d[b >> 4]));
        t.push_back(static_cast<uint8_t>(d[b & 15]));
    }
    t.push_back('\r');
    t.push_back('\n');
    return t;
}
inline ByteVec VirsText(const ByteVec& frame) {
    ByteVec t{'#'};
    for (uint8_t b : frame) {
        // Each nibble becomes a letter from 'G' to 'V', so 0x3A gives "JQ".
        t.push_back(static_cast<uint8_t>('G' + (b >> 4)));
        t.push_back(static_cast<uint8_t>('G' + (b & 15)));
    }
    t.push_back('\r');
    return t;
}
