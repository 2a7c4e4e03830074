#include "sim/SimLine.h"

#include <algorithm>

#include "sim/SimCodec.h"

namespace {
bool IsCleanFrame(const ByteVec& b) {
    ByteVec frame;
    return SimDecodeRtu(b.data(), b.size(), frame) || SimDecodeAscii(b.data(), b.size(), frame) ||
           SimDecodeVirs(b.data(), b.size(), frame);
}
} // namespace

tagSIM_REPLY SimLineReply(std::vector<tagSIM_REPLY> replies) {
    std::erase_if(replies, [](const tagSIM_REPLY& r) { return r.bytes.empty() && !r.bClose; });
    if (replies.empty())
        return {};
    if (replies.size() == 1)
        return std::move(replies.front());
    tagSIM_REPLY out;
    out.tpSendAt = replies.front().tpSendAt;
    out.bBadCheck = true;
    for (const tagSIM_REPLY& r : replies) {
        out.tpSendAt = std::min(out.tpSendAt, r.tpSendAt);
        out.bClose |= r.bClose;
        if (out.bytes.size() < r.bytes.size())
            out.bytes.resize(r.bytes.size(), 0);
        for (size_t i = 0; i < r.bytes.size(); ++i)
            out.bytes[i] |= r.bytes[i];
    }
    // Identical replies overlay into themselves; the two drivers still never
    // switch in the same instant. A flipped low bit breaks every check here
    // (CRC and LRC catch any one-bit error; hex digits and letters go astray).
    for (size_t i = out.bytes.size() / 2; i < out.bytes.size() && IsCleanFrame(out.bytes); ++i)
        out.bytes[i] ^= 0x01;
    return out;
}

tagSIM_REPLY SimLineRequest(const SimCounterList& counters, const uint8_t* pText, size_t nCount,
                            const tagLINE_SETTINGS* pLine, bool bFullLine,
                            SimClock::time_point tpFirst, SimClock::time_point tpLast) {
    std::vector<tagSIM_REPLY> replies;
    replies.reserve(counters.size());
    for (const auto& pCounter : counters) {
        const tagLINE_SETTINGS line = pLine ? *pLine : pCounter->GetActiveLine();
        replies.push_back(pCounter->HandleRequest(pText, nCount, line, bFullLine, tpFirst, tpLast));
    }
    return SimLineReply(std::move(replies));
}
