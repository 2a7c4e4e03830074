#include "model/UartLine.h"

#include <algorithm>
#include <bit>

namespace {

bool ParityBit(unsigned nData, EParity eParity) {
    const bool bOdd = (std::popcount(nData) & 1) != 0;
    return eParity == EParity::Odd ? !bOdd : bOdd; // odd parity: the ones count is odd with the bit
}

// The sender's bits: start, data LSB first, parity, stop bits.
std::vector<bool> LineBits(std::span<const uint8_t> sent, const tagLINE_SETTINGS& f) {
    std::vector<bool> bits;
    const unsigned nMask = f.byDataBits == 7 ? 0x7F : 0xFF;
    for (uint8_t b : sent) {
        const unsigned nData = b & nMask;
        bits.push_back(false);
        for (unsigned i = 0; i < f.byDataBits; ++i)
            bits.push_back(((nData >> i) & 1) != 0);
        if (f.eParity != EParity::None)
            bits.push_back(ParityBit(nData, f.eParity));
        for (unsigned i = 0; i < static_cast<unsigned>(StopBitCount(f.eStopBits)); ++i)
            bits.push_back(true);
    }
    return bits;
}

} // namespace

std::vector<tagUART_CHAR> UartHear(std::span<const uint8_t> sent, const tagLINE_SETTINGS& sentFmt,
                                   const tagLINE_SETTINGS& heardFmt) {
    std::vector<tagUART_CHAR> out;
    const std::vector<bool> bits = LineBits(sent, sentFmt);
    if (sentFmt.dwBaud == 0 || heardFmt.dwBaud == 0)
        return out;
    // Time in ticks of 1 / (2 x both rates) s: every bit edge and every
    // sampling point (the middle of a receiver's bit) is a whole tick.
    const int64_t nSentBit = 2 * int64_t{heardFmt.dwBaud};
    const int64_t nHeardBit = 2 * int64_t{sentFmt.dwBaud};
    const int64_t nEnd = static_cast<int64_t>(bits.size()) * nSentBit;
    auto level = [&](int64_t t) {
        if (t < 0 || t >= nEnd)
            return true; // idle line
        return static_cast<bool>(bits[static_cast<size_t>(t / nSentBit)]);
    };
    // The first low bit at or after t, as the start of its bit; -1 if none.
    auto nextLow = [&](int64_t t) -> int64_t {
        for (size_t k = static_cast<size_t>(std::max<int64_t>(0, t) / nSentBit); k < bits.size();
             ++k)
            if (!bits[k])
                return std::max<int64_t>(t, static_cast<int64_t>(k) * nSentBit);
        return -1;
    };
    const unsigned nData = heardFmt.byDataBits == 7 ? 7 : 8;
    int64_t t = 0;     // the receiver is idle from here
    bool bLow = false; // the last stop sample was low: it is this start bit's middle
    while (t < nEnd) {
        int64_t tMid;
        if (bLow) {
            tMid = t;
        } else {
            const int64_t tEdge = nextLow(t);
            if (tEdge < 0)
                break;
            tMid = tEdge + nHeardBit / 2;
            if (level(tMid)) { // a glitch, not a start bit
                t = tMid;
                continue;
            }
        }
        tagUART_CHAR c;
        unsigned nValue = 0;
        int64_t ts = tMid;
        for (unsigned i = 0; i < nData; ++i) {
            ts += nHeardBit;
            if (level(ts))
                nValue |= 1u << i;
        }
        c.byData = static_cast<uint8_t>(nValue);
        if (heardFmt.eParity != EParity::None) {
            ts += nHeardBit;
            c.bParityError = level(ts) != ParityBit(nValue, heardFmt.eParity);
        }
        ts += nHeardBit;
        c.bFramingError = !level(ts);
        out.push_back(c);
        bLow = c.bFramingError;
        t = ts;
    }
    return out;
}

bool UartHearsClean(std::span<const uint8_t> sent, const tagLINE_SETTINGS& sentFmt,
                    const tagLINE_SETTINGS& heardFmt) {
    const std::vector<tagUART_CHAR> heard = UartHear(sent, sentFmt, heardFmt);
    if (heard.size() != sent.size())
        return false;
    const unsigned nMask = sentFmt.byDataBits == 7 ? 0x7F : 0xFF;
    for (size_t i = 0; i < sent.size(); ++i)
        if (heard[i].bFramingError || heard[i].bParityError || heard[i].byData != (sent[i] & nMask))
            return false;
    return true;
}

uint8_t UartDeliveredByte(const tagUART_CHAR& c, const tagLINE_SETTINGS& heardFmt) {
    if ((c.bFramingError || c.bParityError) && heardFmt.eParity != EParity::None)
        return 0;
    return c.byData;
}
