#pragma once
#include <cstdint>

#include "model/PortSettings.h"

// The rules a port choice must keep before anything is opened, in one place for
// the port dialog, rn52ctl, watch and the engine. Each front end points at its
// own field or option; the texts here are the ones shown for the window.
enum class EPortFault : uint8_t {
    None,
    RtuSevenDataBits,        // an RTU character has eight data bits
    VirsOverModbusTcp,       // a Modbus TCP server forwards Modbus only
    AddressZero,             // no device has address 0
    ModbusAddressOver255,    // one address byte in a Modbus frame
    EightBitAddressOver255,  // Вирс with 8-bit addresses
    ElevenBitAddressOver2047 // Вирс with 11-bit addresses
};

// The protocol and the line alone (what the engine is given).
EPortFault CheckProtocolLine(int nProtocol, const tagLINE_SETTINGS& line, bool bModbusTcpPort);

// The whole choice, in the order the port dialog checks its fields: protocol
// and data bits, then the address. bModbusTcpPort: the port is mbtcp://.
EPortFault CheckPortSettings(const PortSettings& s, bool bModbusTcpPort);

// The window's message for a fault; "" for None.
const char* PortFaultText(EPortFault e);
