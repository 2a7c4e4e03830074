/*
 * Computes the 16-bit name hash and the frame CRC with one shared CRC step.
 */
#include "model/NameHash.h"

namespace {
constexpr uint16_t kPoly = 0x8F57;

// Folds the top `bits` bits of `byte` into the CRC, MSB first.
uint16_t CrcStep(uint16_t crc, uint8_t byte, int bits) {
    // The byte goes into the CRC's high byte. With bits below 8, its low bits are never shifted
    // in.
    crc ^= static_cast<uint16_t>(byte) << 8;
    for (int i = 0; i < bits; ++i)
        crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ kPoly)
                             : static_cast<uint16_t>(crc << 1);
    return crc;
}

int CharCode(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    switch (c) {
    case '-':
        return 36;
    case '_':
        return 37;
    case '/':
        return 38;
    case ' ':
        return 39;
    default:
        return -1;
    }
}
} // namespace

uint16_t NameHash(std::string_view name) {
    // Up to four characters, each may be followed by one dot that sets the low bit of its doubled
    // code. So "A.B" gives 21, 22, then 78, 78. A second dot, a leading dot, a fifth character or
    // an unlisted one gives 0.
    if (name.size() > 7)
        return 0;
    uint8_t codes[4];
    int count = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        const int code = CharCode(c);
        if (code < 0 || count == 4)
            return 0;
        // Codes reach at most 79 (' ' plus a dot), so they fit in 7 bits.
        int doubled = code * 2;
        if (i + 1 < name.size() && name[i + 1] == '.') {
            doubled += 1;
            ++i;
        }
        codes[count++] = static_cast<uint8_t>(doubled);
    }
    while (count < 4)
        codes[count++] = 78;
    uint16_t crc = 0;
    for (uint8_t code : codes)
        crc = CrcStep(crc, static_cast<uint8_t>(code << 1), 7);
    return crc;
}

uint16_t VirsCrc16(const uint8_t* data, size_t count) {
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i)
        crc = CrcStep(crc, data[i], 8);
    return crc;
}
