/*
 * Builds and checks the frames a test master sends to the simulator and expects back, using its
 * own CRC tables and its own hex and letter forms. A request body comes from MbRead, MbWriteRegs,
 * VirsRead or VirsWrite and gets its check and framing from Rtu, Ascii or Virs. A reply goes back
 * through FromRtu, FromAscii or FromVirs, which return the body without its check. Hex, ToHex,
 * Text and AsText turn readable strings into Bytes and back for the assertions.
 */
#pragma once
// A tiny master for the simulator tests, written apart from the simulator's
// own codec: table-driven CRC, its own hex and letter forms.
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace simtest {

using Bytes = std::vector<uint8_t>;

// Splits on whitespace and reads each token as hex. A token that is not hex makes std::stoul
// throw, and a value above FF keeps only its low byte.
inline Bytes Hex(const std::string& s) {
    Bytes out;
    std::istringstream in(s);
    std::string tok;
    while (in >> tok)
        out.push_back(static_cast<uint8_t>(std::stoul(tok, nullptr, 16)));
    return out;
}

// Writes upper-case two-digit bytes joined by single spaces, the form Hex reads. buf holds a
// space, two digits and the terminator.
inline std::string ToHex(const Bytes& b) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
        s += buf;
    }
    return s;
}

inline Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
inline std::string AsText(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// Modbus CRC-16 by table.
inline uint16_t Crc16(const Bytes& b, size_t n) {
    // The table is built once, on the first call, from the reflected polynomial 0xA001, with one
    // entry per low byte.
    static const auto table = [] {
        std::vector<uint16_t> t(256);
        for (unsigned i = 0; i < 256; ++i) {
            uint16_t c = static_cast<uint16_t>(i);
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001)
                            : static_cast<uint16_t>(c >> 1);
            t[i] = c;
        }
        return t;
    }();
    // Starts at 0xFFFF and covers only the first n bytes, so FromRtu can check a frame while
    // leaving out its last two bytes.
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ table[(crc ^ b[i]) & 0xFF]);
    return crc;
}

// Вирс CRC-16, polynomial 0x8F57, by table.
inline uint16_t VCrc(const Bytes& b, size_t n) {
    // This table is not reflected: each byte is shifted into the high half and run most
    // significant bit first.
    static const auto table = [] {
        std::vector<uint16_t> t(256);
        for (unsigned i = 0; i < 256; ++i) {
            uint16_t c = static_cast<uint16_t>(i << 8);
            for (int k = 0; k < 8; ++k)
                c = (c & 0x8000) ? static_cast<uint16_t>((c << 1) ^ 0x8F57)
                                 : static_cast<uint16_t>(c << 1);
            t[i] = c;
        }
        return t;
    }();
    // Starts at zero, unlike Crc16.
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ b[i]) & 0xFF]);
    return crc;
}

inline Bytes Rtu(Bytes b) {
    const uint16_t crc = Crc16(b, b.size());
    // RTU sends the CRC low byte first.
    b.push_back(static_cast<uint8_t>(crc));
    b.push_back(static_cast<uint8_t>(crc >> 8));
    return b;
}

inline Bytes Ascii(const Bytes& b) {
    uint8_t sum = 0;
    for (uint8_t x : b)
        sum = static_cast<uint8_t>(sum + x);
    Bytes all = b;
    // The check byte is the two's complement of the byte sum, so body plus check sums to 0 modulo
    // 256. For example, a sum of 0x2D gives 0xD3, and a sum of 0 gives 0x100, which the cast turns
    // into 0.
    all.push_back(static_cast<uint8_t>(0x100 - sum));
    std::string s = ":";
    char buf[3];
    for (uint8_t x : all) {
        std::snprintf(buf, sizeof buf, "%02X", x);
        s += buf;
    }
    return Text(s + "\r\n");
}

inline Bytes Virs(Bytes b) {
    const uint16_t crc = VCrc(b, b.size());
    // The Вирс check goes high byte first, the reverse of Rtu.
    b.push_back(static_cast<uint8_t>(crc >> 8));
    b.push_back(static_cast<uint8_t>(crc));
    std::string s = "#";
    for (uint8_t x : b) {
        // Each nibble becomes a letter counted up from G, so 0x00 turns into GG and 0xAF into QV.
        s += static_cast<char>('G' + (x >> 4));
        s += static_cast<char>('G' + (x & 15));
    }
    return Text(s + "\r");
}

// Reply decoders: the frame bytes without the check; empty when malformed.
inline Bytes FromRtu(const Bytes& t) {
    // Fewer than 4 bytes cannot hold an address, a function and the two CRC bytes.
    if (t.size() < 4)
        return {};
    const uint16_t crc = Crc16(t, t.size() - 2);
    if (t[t.size() - 2] != (crc & 0xFF) || t[t.size() - 1] != (crc >> 8))
        return {};
    return Bytes(t.begin(), t.end() - 2);
}

inline Bytes FromAscii(const Bytes& t) {
    // The shortest frame accepted is a colon, one hex pair and CR LF.
    if (t.size() < 5 || t[0] != ':' || t[t.size() - 2] != '\r' || t.back() != '\n')
        return {};
    Bytes b;
    for (size_t i = 1; i + 2 < t.size(); i += 2)
        b.push_back(static_cast<uint8_t>(
            std::stoul(std::string(t.begin() + i, t.begin() + i + 2), nullptr, 16)));
    uint8_t sum = 0;
    for (uint8_t x : b)
        sum = static_cast<uint8_t>(sum + x);
    // A good frame sums to zero with its check byte included. The last byte, the check, is then
    // dropped.
    if (b.empty() || sum != 0)
        return {};
    b.pop_back();
    return b;
}

inline Bytes FromVirs(const Bytes& t) {
    // 14 characters hold a '#', 12 letters and a CR, which make 4 body bytes plus the check. A
    // frame of the right shape always has an even length.
    if (t.size() < 14 || t[0] != '#' || t.back() != '\r' || t.size() % 2 != 0)
        return {};
    Bytes b;
    for (size_t i = 1; i + 1 < t.size(); i += 2)
        b.push_back(static_cast<uint8_t>((t[i] - 'G') << 4 | (t[i + 1] - 'G')));
    const uint16_t crc = VCrc(b, b.size() - 2);
    if (b[b.size() - 2] != (crc >> 8) || b.back() != (crc & 0xFF))
        return {};
    b.resize(b.size() - 2);
    return b;
}

// Request bodies (without the check).
inline Bytes MbRead(uint8_t addr, uint8_t fc, uint16_t start, uint16_t qty) {
    // Start address and quantity are written big-endian.
    return {addr,
            fc,
            static_cast<uint8_t>(start >> 8),
            static_cast<uint8_t>(start),
            static_cast<uint8_t>(qty >> 8),
            static_cast<uint8_t>(qty)};
}

inline Bytes MbWriteRegs(uint8_t addr, uint16_t start, const std::vector<uint16_t>& regs) {
    // The register count's high byte is fixed at zero, and the byte count that follows is twice
    // the register count.
    Bytes b = {addr,
               16,
               static_cast<uint8_t>(start >> 8),
               static_cast<uint8_t>(start),
               0,
               static_cast<uint8_t>(regs.size()),
               static_cast<uint8_t>(2 * regs.size())};
    for (uint16_t r : regs) {
        b.push_back(static_cast<uint8_t>(r >> 8));
        b.push_back(static_cast<uint8_t>(r));
    }
    return b;
}

// Registers of a value as the counter's map carries it: 2 bytes in one
// register, 4 bytes as low word then high word.
inline std::vector<uint16_t> Regs(int64_t v, int nSize) {
    // The value is cut to 32 bits. 123456 (0x1E240) gives E240 then 0001, and -1 with size 4 gives
    // FFFF, FFFF. Any size other than 2 is treated as 4.
    const auto u = static_cast<uint32_t>(v);
    if (nSize == 2)
        return {static_cast<uint16_t>(u)};
    return {static_cast<uint16_t>(u & 0xFFFF), static_cast<uint16_t>(u >> 16)};
}

inline Bytes VirsAddr(uint16_t addr, bool b11) {
    // With b11 the address is split in two: its bits above the low 3 fill the first byte, and its
    // low 3 bits fill the top of the second. For example, 16 gives 02 00. Without b11 the address
    // is one byte followed by a zero.
    if (b11)
        return {static_cast<uint8_t>(addr >> 3), static_cast<uint8_t>((addr & 7) << 5)};
    return {static_cast<uint8_t>(addr), 0};
}

inline Bytes VirsRead(uint16_t addr, uint16_t hash, bool b11 = false) {
    Bytes b = VirsAddr(addr, b11);
    // Bit 4 of the second byte is set here. VirsWrite puts the value size into that byte instead.
    b[1] |= 0x10;
    b.push_back(static_cast<uint8_t>(hash >> 8));
    b.push_back(static_cast<uint8_t>(hash));
    return b;
}

// Value bytes most significant first.
inline Bytes VirsWrite(uint16_t addr, uint16_t hash, int64_t v, int nSize, bool b11 = false) {
    Bytes b = VirsAddr(addr, b11);
    b[1] |= static_cast<uint8_t>(nSize);
    b.push_back(static_cast<uint8_t>(hash >> 8));
    b.push_back(static_cast<uint8_t>(hash));
    // v is taken as unsigned, so a negative value gives its two's-complement bytes. For example,
    // -2 with size 2 gives FF FE.
    for (int i = nSize - 1; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
    return b;
}

} // namespace simtest
