#pragma once
#include <cstdint>
#include <string>

// Result codes of a transaction: 0 success, 220..238 the engine's own, others
// reported by the device (Modbus exceptions, Вирс error codes).
enum : uint8_t {
    RC_OK = 0,
    RC_DEV_ILLEGAL_VALUE = 3, // Modbus exception 3
    RC_DEV_BAD_VALUE = 113,   // Вирс: value refused
    RC_PORT_OPEN = 220,
    RC_PORT_CLOSE = 221,
    RC_PORT = 222,
    RC_LENGTH = 223,
    RC_CHECKSUM = 224,
    RC_ADDRESS = 225,
    RC_FUNCTION = 226,
    RC_NO_ERROR_CODE = 227,
    RC_TIMEOUT = 228,
    RC_NO_PROTOCOL = 229,
    RC_DATA_ADDRESS = 230,
    RC_DATA_COUNT = 231,
    RC_WRITE_ECHO = 232,
    RC_ARGUMENT = 233,
    RC_TRANSMIT = 234,
    RC_INIT = 235,
    RC_NAME_CHARS = 236,
    RC_READ_ONLY = 237,
    RC_DATA_TYPE = 238,
};

// The message of a result code (UTF-8); empty for codes without one.
std::string GetErrorText(uint8_t byCode);

// The request went out and no usable answer came back: silence, or a reply
// cut short, garbled or meant for another request, which may still be on the line.
bool IsNoUsableAnswer(uint8_t byCode);
// A whole, well-formed frame that answers another request: another address,
// function, row, count or write. Such a frame is a stray, not this answer.
bool IsAnswerToAnotherRequest(uint8_t byCode);
