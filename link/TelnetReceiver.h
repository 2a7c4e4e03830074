#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Telnet (RFC 854) and its COM port control option (RFC 2217).
namespace telnet {
inline constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                         kSe = 240;
inline constexpr uint8_t kOptBinary = 0, kOptSga = 3, kOptComPort = 44;
inline constexpr uint8_t kSetBaud = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4;
inline constexpr uint8_t kServerOffset = 100; // the server's answer to command N is N + 100
} // namespace telnet

// What an RFC 2217 client receives from the server, byte by byte as it comes
// (any split, any bytes: they come from a network peer): the data with 0xFF
// undoubled, option requests answered so that two ends never loop, and the
// server's COM-PORT-OPTION confirmations kept by command.
class CTelnetReceiver {
public:
    // Our side offers binary, go-ahead suppression and COM-PORT-OPTION, and
    // asks for binary and go-ahead suppression from the server.
    CTelnetReceiver();

    // Decodes n bytes; the data bytes are appended to data, never beyond
    // nMaxData bytes in all (a babbling server cannot make it grow without end).
    void Decode(const uint8_t* p, size_t n, std::vector<uint8_t>& data, size_t nMaxData);

    // Answers to option requests, to be sent; taken away.
    std::vector<uint8_t> TakeReplies();

    void ForgetConfirmations() { m_nConfirmed = 0; }
    // True once the server confirmed every command from 1 to nLast.
    bool AllConfirmed(uint8_t byLast) const;
    // The value the server's last confirmation of the command carried.
    uint32_t ConfirmedValue(uint8_t byCommand) const;

    // The offer the constructor's state stands for, sent when connecting.
    static std::vector<uint8_t> Offer();

private:
    void OnCommand(uint8_t byCommand, uint8_t byOption);
    void OnSubnegotiation();

    enum class EState { Data, Iac, Command, Sub, SubIac };
    EState m_eState = EState::Data;
    uint8_t m_byCommand = 0;
    std::vector<uint8_t> m_sub;
    std::vector<uint8_t> m_reply;
    uint32_t m_nConfirmed = 0; // one bit per command
    bool m_bWill[256] = {};
    bool m_bDo[256] = {};
    uint32_t m_dwConfirmedValue[telnet::kSetStopSize + 1] = {};
};
