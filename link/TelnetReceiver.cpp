/*
 * Turns a Telnet byte stream into plain data one byte at a time. Decode keeps its place in
 * m_eState between calls, so an IAC sequence split across two reads resumes where it stopped.
 * Option verbs go to OnCommand, which queues answers in m_reply until TakeReplies takes them. A
 * completed COM-PORT-OPTION subnegotiation goes to OnSubnegotiation, which records one
 * confirmation bit and one value per command. The constructor's m_bWill and m_bDo must match the
 * bytes Offer sends, so the server's acknowledgements of that offer get no reply.
 */
#include "link/TelnetReceiver.h"

using namespace telnet;

namespace {
// The options our side agrees to enable when the server sends DO; a DO for any other option is
// refused with WONT.
bool Supported(uint8_t byOption) {
    return byOption == kOptBinary || byOption == kOptSga || byOption == kOptComPort;
}
constexpr size_t kMaxSub = 64; // longer subnegotiations are cut: none of ours is
} // namespace

// Marks the offered options as already on, so a server's DO or WILL that merely acknowledges Offer
// finds the state set and is not answered again.
CTelnetReceiver::CTelnetReceiver() {
    for (uint8_t o : {kOptComPort, kOptBinary, kOptSga})
        m_bWill[o] = true;
    for (uint8_t o : {kOptBinary, kOptSga})
        m_bDo[o] = true;
}

std::vector<uint8_t> CTelnetReceiver::Offer() {
    // Binary both ways, so CR and 0x00 pass as they are; no go-ahead.
    return {kIac,       kWill, kOptComPort, kIac,    kWill, kOptBinary, kIac,   kDo,
            kOptBinary, kIac,  kWill,       kOptSga, kIac,  kDo,        kOptSga};
}

void CTelnetReceiver::Decode(const uint8_t* p, size_t n, std::vector<uint8_t>& data,
                             size_t nMaxData) {
    // Data bytes past nMaxData are dropped, but decoding goes on, so Telnet commands later in the
    // stream are still handled.
    auto put = [&data, nMaxData](uint8_t c) {
        if (data.size() < nMaxData)
            data.push_back(c);
    };
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        switch (m_eState) {
        case EState::Data:
            if (c == kIac)
                m_eState = EState::Iac;
            else
                put(c);
            break;
        case EState::Iac:
            m_eState = EState::Data;
            // IAC IAC is an escaped data byte 0xFF.
            if (c == kIac) {
                put(c);
            } else if (c >= kWill && c <= kDont) {
                m_byCommand = c;
                m_eState = EState::Command;
            } else if (c == kSb) {
                m_sub.clear();
                m_eState = EState::Sub;
            } // any other command (NOP, GA...) carries nothing for us
            break;
        case EState::Command:
            OnCommand(m_byCommand, c);
            m_eState = EState::Data;
            break;
        case EState::Sub:
            if (c == kIac)
                m_eState = EState::SubIac;
            else if (m_sub.size() < kMaxSub)
                m_sub.push_back(c);
            break;
        case EState::SubIac:
            if (c == kIac) {
                if (m_sub.size() < kMaxSub)
                    m_sub.push_back(c);
                m_eState = EState::Sub;
            } else {
                // IAC followed by anything but SE or IAC ends the subnegotiation without acting on
                // what was gathered.
                if (c == kSe)
                    OnSubnegotiation();
                m_eState = EState::Data;
            }
            break;
        }
    }
}

std::vector<uint8_t> CTelnetReceiver::TakeReplies() {
    std::vector<uint8_t> out;
    out.swap(m_reply);
    return out;
}

bool CTelnetReceiver::AllConfirmed(uint8_t byLast) const {
    // Bits 1..byLast, bit 0 excluded because no command 0 is ever recorded. For byLast 4: (1 << 5)
    // - 1 = 31, and with bit 0 cleared it is 30, bits 1 to 4. A byLast of 0 gives an empty mask,
    // so the result is true.
    const uint32_t nAll = ((1u << (byLast + 1)) - 1) & ~1u;
    return (m_nConfirmed & nAll) == nAll;
}

uint32_t CTelnetReceiver::ConfirmedValue(uint8_t byCommand) const {
    // Only commands 0..kSetStopSize have a slot; any other command reads as 0.
    return byCommand <= kSetStopSize ? m_dwConfirmedValue[byCommand] : 0;
}

void CTelnetReceiver::OnCommand(uint8_t byCommand, uint8_t byOption) {
    // Answer only what changes our side's state, so two ends never loop.
    auto answer = [this, byOption](uint8_t byVerb) {
        m_reply.insert(m_reply.end(), {kIac, byVerb, byOption});
    };
    switch (byCommand) {
    case kDo:
        // A DO for an option that is already on gets no answer. Only a change of our state is
        // answered, which ends the exchange after one round.
        if (!Supported(byOption))
            answer(kWont);
        else if (!m_bWill[byOption])
            m_bWill[byOption] = true, answer(kWill);
        break;
    case kDont:
        if (m_bWill[byOption])
            m_bWill[byOption] = false, answer(kWont);
        break;
    case kWill:
        // Only binary and go-ahead suppression are accepted from the server; its WILL for anything
        // else is refused with DONT.
        if (byOption != kOptBinary && byOption != kOptSga)
            answer(kDont);
        else if (!m_bDo[byOption])
            m_bDo[byOption] = true, answer(kDo);
        break;
    case kWont:
        if (m_bDo[byOption])
            m_bDo[byOption] = false, answer(kDont);
        break;
    default:
        break;
    }
}

void CTelnetReceiver::OnSubnegotiation() {
    if (m_sub.size() < 2 || m_sub[0] != kOptComPort)
        return;
    const uint8_t byCode = m_sub[1];
    // Only codes 101..104, the server's answers to commands 1..4, are kept. For example, 101 is
    // recorded as command 1.
    if (byCode <= kServerOffset || byCode > kServerOffset + kSetStopSize)
        return;
    const unsigned nCommand = byCode - kServerOffset;
    uint32_t dwValue = 0;
    // At most four value bytes are read, big-endian. A baud of 9600 sent as 00 00 25 80 gives
    // 0x2580 = 9600; a one-byte data size of 8 gives 8.
    for (size_t i = 2; i < m_sub.size() && i < 6; ++i)
        dwValue = dwValue << 8 | m_sub[i];
    // Sets the command's bit, which AllConfirmed tests, and replaces any earlier value for that
    // command.
    m_nConfirmed |= 1u << nCommand;
    m_dwConfirmedValue[nCommand] = dwValue;
}
