/*
 * Converts a serial line between tagLINE_SETTINGS and the counter's tagLINE_CODES, checks either
 * form, and writes a line as short text.
 */
#include "model/LineSettings.h"

#include "model/Parameters.h"
#include "model/PortSettings.h"

bool IsValidLine(const tagLINE_SETTINGS& s) {
    // The baud rate is only checked for being nonzero, not looked up in kBaudTable. The enum
    // checks rely on the enums' order.
    return s.dwBaud != 0 && (s.byDataBits == 7 || s.byDataBits == 8) &&
           s.eParity <= EParity::Even && s.eStopBits <= EStopBits::Two;
}

bool IsValidLineCodes(const tagLINE_CODES& c) {
    return c.wBaudIndex < std::size(kBaudTable) && c.wDataBits <= 1 && c.wParity <= 2 &&
           c.wStopBits <= 1;
}

tagLINE_SETTINGS LineFromCodes(const tagLINE_CODES& c) {
    tagLINE_SETTINGS s;
    s.dwBaud = BaudFromIndex(c.wBaudIndex);
    s.byDataBits = c.wDataBits == 0 ? 7 : 8;
    // Parity codes do not follow EParity's order: code 1 is Even, 2 is Odd. A data-bits code other
    // than 0 gives 8.
    s.eParity = c.wParity == 1 ? EParity::Even : c.wParity == 2 ? EParity::Odd : EParity::None;
    s.eStopBits = c.wStopBits == 1 ? EStopBits::Two : EStopBits::One;
    return s;
}

std::optional<tagLINE_CODES> CodesFromLine(const tagLINE_SETTINGS& s) {
    const int nBaud = BaudIndex(s.dwBaud);
    if (nBaud < 0 || (s.byDataBits != 7 && s.byDataBits != 8))
        return std::nullopt;
    tagLINE_CODES c;
    c.wBaudIndex = static_cast<uint16_t>(nBaud);
    c.wDataBits = s.byDataBits == 7 ? 0 : 1;
    // Parity and stop bits are not checked: any value other than Odd or Even gives code 0.
    c.wParity = s.eParity == EParity::Even ? 1 : s.eParity == EParity::Odd ? 2 : 0;
    c.wStopBits = s.eStopBits == EStopBits::Two ? 1 : 0;
    return c;
}

tagLINE_CODES CounterLineCodes(const tagVALUES_RN52& v) {
    // Field order is baud, data bits, parity, stop bits, as in tagLINE_CODES.
    return {v.bPS, v.Len, v.PrtY, v.Sbit};
}

char ParityLetter(EParity e) {
    return e == EParity::Odd ? 'O' : e == EParity::Even ? 'E' : 'N';
}

const char* ParityName(EParity e) {
    return e == EParity::Odd ? "odd" : e == EParity::Even ? "even" : "none";
}

int StopBitCount(EStopBits e) {
    return e == EStopBits::Two ? 2 : 1;
}

std::string LineText(const tagLINE_SETTINGS& s) {
    // Example: 9600 baud, 8 bits, Even, One gives "9600 8E1".
    return std::to_string(s.dwBaud) + " " + std::to_string(s.byDataBits) + ParityLetter(s.eParity) +
           std::to_string(StopBitCount(s.eStopBits));
}
