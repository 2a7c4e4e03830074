#pragma once
#include <cstdint>
#include <string>

#include "model/LineSettings.h"

// A network port's reply window is this much longer by default: the round
// trip to the server and its own forwarding, in milliseconds.
inline constexpr uint16_t kDefaultNetWaitMs = 200;
inline constexpr uint16_t kMaxNetWaitMs = 60000;

// The user's port and protocol choice, as the port dialog edits it and the
// last-settings file stores it.
struct PortSettings {
    int32_t nProtocol = 2;  // 0 Modbus RTU, 1 Modbus ASCII, 2 Вирс
    uint16_t wAddress = 16; // device address
    uint16_t wAddrLen = 0;  // 0: 8-bit addresses, otherwise 11-bit
    std::string strPort = "/dev/ttyS0";
    uint16_t wBaudIndex = 2;               // index into the baud table
    uint16_t wDataBits = 1;                // 0: 7 bits, 1: 8 bits
    uint16_t wStopBits = 0;                // 0: one, 1: two
    uint16_t wParity = 0;                  // 0 none, 1 even, 2 odd
    uint16_t wNetWait = kDefaultNetWaitMs; // round-trip allowance of a network port, ms
};

// The record's line fields in their stored codes, and back: the one place
// they are read or written as a whole.
inline tagLINE_CODES GetLineCodes(const PortSettings& s) {
    return {s.wBaudIndex, s.wDataBits, s.wParity, s.wStopBits};
}
inline void SetLineCodes(PortSettings& s, const tagLINE_CODES& c) {
    s.wBaudIndex = c.wBaudIndex;
    s.wDataBits = c.wDataBits;
    s.wParity = c.wParity;
    s.wStopBits = c.wStopBits;
}
// The line the record names (codes out of range as LineFromCodes reads them).
tagLINE_SETTINGS GetLine(const PortSettings& s);
// False, leaving the record as it was, when the codes have no such line.
bool SetLine(PortSettings& s, const tagLINE_SETTINGS& line);

inline constexpr int kProtocolRtu = 0;
inline constexpr int kProtocolAscii = 1;
inline constexpr int kProtocolVirs = 2;
inline constexpr int kProtocolNone = 4;

// The protocol's name as the traffic record writes it ("Modbus RTU"); with
// bDialogSpelling as the port and search dialogs show it ("ModBus RTU").
inline const char* ProtocolName(int nProtocol, bool bDialogSpelling = false) {
    switch (nProtocol) {
    case kProtocolRtu:
        return bDialogSpelling ? "ModBus RTU" : "Modbus RTU";
    case kProtocolAscii:
        return bDialogSpelling ? "ModBus ASCII" : "Modbus ASCII";
    case kProtocolVirs:
        return "Вирс";
    default:
        return "протокол ?";
    }
}

// Why a Modbus address above 255 is refused wherever it is entered: a Modbus
// frame carries one address byte, and the low byte would reach another device.
inline constexpr const char* kModbusAddressText =
    "Адрес больше 255 есть только в протоколе Вирс с 11-битными адресами.";

// Why address 255 is refused as a counter's own: every Вирс counter takes it
// as the group address, so none can be reached there alone.
inline constexpr const char* kGroupAddressText =
    "Адрес 255 - групповой адрес протокола Вирс, у счетчика такого адреса быть не может.";

// Baud table shared by the port settings and the counter's own "bPS".
inline constexpr uint32_t kBaudTable[9] = {2400,  4800,  9600,  14400, 19200,
                                           28800, 38400, 57600, 115200};
inline uint32_t BaudFromIndex(unsigned nIndex) {
    return nIndex < 9 ? kBaudTable[nIndex] : 9600;
}
// The table index of a rate; -1 when the table has no such rate.
inline int BaudIndex(uint64_t nBaud) {
    for (int i = 0; i < 9; ++i)
        if (kBaudTable[i] == nBaud)
            return i;
    return -1;
}
