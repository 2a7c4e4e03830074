/*
 * Builds Вирс requests for one parameter row, turns frames into their line text and back, and
 * checks and decodes replies. A reply goes through VirsCheckReply first, then VirsCheckAnswers or
 * VirsDecodeReply, which stores into a row only on a read whose reply names the requested hash.
 */
#include "link/VirsFrame.h"

#include <cstring>

#include "link/ResultCodes.h"
#include "model/NameHash.h"
#include "model/Parameters.h"

namespace {
constexpr uint8_t kLetterBase = 71; // 'G'

// Reads the name hash, high byte first; every caller has checked that the frame holds at least 4
// bytes.
uint16_t Hash(std::span<const uint8_t> frame) {
    return static_cast<uint16_t>(frame[2] << 8 | frame[3]);
}
} // namespace

// Address 683 with 11 bits gives byAddr 85 and byFlags 0x60 (683 & 7 = 3, shifted to bits 7..5).
void VirsAddressBytes(uint16_t wDevAddr, bool b11Bit, uint8_t& byAddr, uint8_t& byFlags) {
    if (b11Bit) {
        byAddr = static_cast<uint8_t>(wDevAddr >> 3);
        byFlags = static_cast<uint8_t>((wDevAddr & 0x07) << 5);
    } else {
        byAddr = static_cast<uint8_t>(wDevAddr);
        byFlags = 0;
    }
}

uint8_t VirsBuildRequest(const CBaseParameters& params, int nRow, uint16_t wDevAddr, bool b11Bit,
                         bool bWrite, std::span<uint8_t> frame, size_t& nLen) {
    nLen = 0;
    // Only the low byte of a larger address would go out: another device's.
    if (nRow < 0 || nRow >= params.GetRowCount() || (!b11Bit && wDevAddr > 255))
        return RC_ARGUMENT;
    const tagST_DATA_PROT& row = params.GetRow(nRow);
    // Only a write to a value row carries data; a read, or a write to a command row, has count 0.
    const bool bData = bWrite && row.byType == kTypeValue;
    const size_t nData = bData ? row.bySize : 0;
    // The count has to fit bits 3..0 of byte 1, and the frame needs 4 header bytes, the data and 2
    // CRC bytes.
    if (nData > 15 || (nData > 0 && !row.pValue) || frame.size() < 6 + nData)
        return RC_ARGUMENT;

    uint8_t byFlags = 0;
    VirsAddressBytes(wDevAddr, b11Bit, frame[0], byFlags);
    frame[1] = static_cast<uint8_t>(byFlags | (bWrite ? 0 : kVirsRequestBit) | nData);
    frame[2] = static_cast<uint8_t>(row.wHash >> 8);
    frame[3] = static_cast<uint8_t>(row.wHash);
    const auto* pValue = static_cast<const uint8_t*>(row.pValue);
    // Memory order is reversed: a 2-byte value stored as 0x34, 0x12 goes out as 0x12, 0x34.
    for (size_t i = 0; i < nData; ++i)
        frame[4 + i] = pValue[nData - 1 - i];
    size_t n = 4 + nData;
    const uint16_t crc = VirsCrc16(frame.data(), n);
    frame[n++] = static_cast<uint8_t>(crc >> 8);
    frame[n++] = static_cast<uint8_t>(crc);
    nLen = n;
    return RC_OK;
}

size_t VirsToText(std::span<const uint8_t> frame, std::span<uint8_t> text) {
    if (text.size() < 2 * frame.size() + 2)
        return 0;
    size_t n = 0;
    text[n++] = '#';
    for (uint8_t b : frame) {
        // Byte 0x3A gives 'G' + 3 = 'J' and 'G' + 10 = 'Q'.
        text[n++] = static_cast<uint8_t>(kLetterBase + (b >> 4));
        text[n++] = static_cast<uint8_t>(kLetterBase + (b & 0x0F));
    }
    text[n++] = '\r';
    return n;
}

size_t VirsFromText(std::span<const uint8_t> chars, std::span<uint8_t> bytes) {
    size_t n = 0;
    // A trailing odd character is ignored; the & 0x0F keeps each result within one half byte
    // whatever the character.
    for (size_t i = 0; i + 1 < chars.size() && n < bytes.size(); i += 2) {
        const uint8_t hi = static_cast<uint8_t>(chars[i] - kLetterBase) & 0x0F;
        const uint8_t lo = static_cast<uint8_t>(chars[i + 1] - kLetterBase) & 0x0F;
        bytes[n++] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return n;
}

uint8_t VirsCheckReply(std::span<const uint8_t> reply, std::span<const uint8_t> request) {
    const size_t n = reply.size();
    if (n < 6)
        return RC_LENGTH;
    // The CRC is checked before any field, so a corrupt address or hash yields the checksum code,
    // not a mismatch.
    const uint16_t crc = VirsCrc16(reply.data(), n - 2);
    if (reply[n - 2] != static_cast<uint8_t>(crc >> 8) || reply[n - 1] != static_cast<uint8_t>(crc))
        return RC_CHECKSUM;
    if (request.size() < 4)
        return RC_ARGUMENT;
    // Mask 0xE0 compares the 3 low address bits of an 11-bit address, leaving out the request bit
    // and the count.
    if (reply[0] != request[0] || (reply[1] & 0xE0) != (request[1] & 0xE0))
        return RC_ADDRESS;
    if (reply[1] & kVirsRequestBit)
        return RC_FUNCTION;
    // An error reply to a read of the error row itself is an ordinary answer; otherwise the
    // device's code is byte 4.
    if (Hash(reply) == kVirsErrorHash && Hash(request) != kVirsErrorHash) {
        if (n < 8)
            return RC_NO_ERROR_CODE;
        // A zero code must not read as success.
        return reply[4] != 0 ? reply[4] : uint8_t{255};
    }
    return RC_OK;
}

uint8_t VirsCheckAnswers(std::span<const uint8_t> reply, std::span<const uint8_t> request) {
    const size_t n = reply.size();
    if (n < 6 || request.size() < 4)
        return RC_LENGTH;
    if (Hash(reply) == kVirsErrorHash && Hash(request) != kVirsErrorHash)
        return RC_OK;
    // Request bit clear means a write, which the device must answer with an exact copy of the
    // request.
    if (!(request[1] & kVirsRequestBit)) {
        if (n != request.size())
            return RC_DATA_COUNT;
        return std::memcmp(reply.data(), request.data(), n) == 0 ? RC_OK : RC_WRITE_ECHO;
    }
    return Hash(reply) == Hash(request) ? RC_OK : RC_DATA_ADDRESS;
}

uint8_t VirsDecodeReply(CBaseParameters& params, std::span<const uint8_t> reply,
                        std::span<const uint8_t> request) {
    const size_t n = reply.size();
    if (n < 6 || request.size() < 4)
        return RC_LENGTH;
    if (!(request[1] & kVirsRequestBit)) {
        if (n != request.size())
            return RC_DATA_COUNT;
        return std::memcmp(reply.data(), request.data(), n) == 0 ? RC_OK : RC_WRITE_ECHO;
    }
    // A reply naming another row than the one asked for is not this request's
    // answer (a stray or late frame): storing it would leave the asked row stale
    // while the caller saw success.
    if (Hash(reply) != Hash(request))
        return RC_DATA_ADDRESS;
    const int nRow = params.FindByHash(Hash(reply));
    if (nRow < 0)
        return RC_DATA_ADDRESS;
    tagST_DATA_PROT& row = params.GetRow(nRow);
    // Both the count in byte 1 and the length must cover the row: a 4-byte row needs count 4 or
    // more and at least 10 bytes.
    if ((reply[1] & 0x0F) < row.bySize || n < row.bySize + 6u)
        return RC_DATA_COUNT;
    // A command row, or one without storage, gets no value but is still marked read.
    if (row.byType == kTypeValue && row.pValue) {
        auto* pValue = static_cast<uint8_t*>(row.pValue);
        for (size_t i = 0; i < row.bySize; ++i)
            pValue[row.bySize - 1 - i] = reply[4 + i];
    }
    row.byState = kStateRead;
    return RC_OK;
}
