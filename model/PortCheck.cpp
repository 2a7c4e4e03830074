/*
 * Turns a port choice into the first rule it breaks and gives the window's message for each fault.
 * CheckProtocolLine looks only at the protocol, the data bits and whether the port is Modbus TCP.
 * CheckPortSettings adds the address rules. Because each function stops at the first failing test,
 * the order of the tests decides which fault is reported.
 */
#include "model/PortCheck.h"

EPortFault CheckProtocolLine(int nProtocol, const tagLINE_SETTINGS& line, bool bModbusTcpPort) {
    if (nProtocol == kProtocolRtu && line.byDataBits == 7)
        return EPortFault::RtuSevenDataBits;
    if (nProtocol == kProtocolVirs && bModbusTcpPort)
        return EPortFault::VirsOverModbusTcp;
    return EPortFault::None;
}

// The address tests run in sequence. A Вирс address of 300 with 8-bit addresses passes the Modbus
// test and stops at EightBitAddressOver255. The same address under Modbus RTU stops earlier, at
// ModbusAddressOver255. Вирс 3000 with 11-bit addresses reaches ElevenBitAddressOver2047.
EPortFault CheckPortSettings(const PortSettings& s, bool bModbusTcpPort) {
    if (s.nProtocol == kProtocolRtu && GetLine(s).byDataBits == 7)
        return EPortFault::RtuSevenDataBits;
    if (s.wAddress == 0)
        return EPortFault::AddressZero;
    if (s.wAddress > 255 && s.nProtocol != kProtocolVirs)
        return EPortFault::ModbusAddressOver255;
    if (s.wAddress > 255 && s.wAddrLen == 0)
        return EPortFault::EightBitAddressOver255;
    if (s.wAddress > 2047)
        return EPortFault::ElevenBitAddressOver2047;
    // Asked last, as the dialog asks about the port name first.
    if (s.nProtocol == kProtocolVirs && bModbusTcpPort)
        return EPortFault::VirsOverModbusTcp;
    return EPortFault::None;
}

const char* PortFaultText(EPortFault e) {
    switch (e) {
    case EPortFault::None:
        return "";
    case EPortFault::RtuSevenDataBits:
        return "Протокол Modbus RTU не может работать при 7 битах данных!";
    case EPortFault::VirsOverModbusTcp:
        return "Протокол Вирс не передается через Modbus TCP.\nВыберите ModBus RTU или ModBus "
               "ASCII.";
    case EPortFault::AddressZero:
        return "Адрес устройства должен быть больше 0!";
    case EPortFault::ModbusAddressOver255:
        return kModbusAddressText;
    case EPortFault::EightBitAddressOver255:
        return "Адрес устройства должен быть в пределах 1 ... 255\nпри длине сетевого адреса "
               "равной "
               "8!";
    case EPortFault::ElevenBitAddressOver2047:
        return "Адрес устройства должен быть в пределах 1 ... 2047\nпри длине сетевого адреса "
               "равной "
               "11!";
    }
    return "";
}
