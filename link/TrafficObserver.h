#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "link/Port.h"

// One frame as it went over the line.
struct tagTRAFFIC_FRAME {
    // On the port's clock: a request just before it was written, a reply (or
    // the silence) once the engine stopped listening for it.
    PortTime tpAt{};
    int nProtocol = 0;        // kProtocolRtu, kProtocolAscii or kProtocolVirs
    bool b11Bit = false;      // Вирс device addresses of 11 bits
    std::string_view strPort; // the port's name
    // The frame's bytes with their check (Modbus ASCII: decoded from its text).
    std::span<const uint8_t> frame;
    // Modbus ASCII and Вирс: the characters as on the line, start character to
    // end character; of a reply cut short, what came of it. Empty for Modbus RTU.
    std::span<const uint8_t> text;
    // Modbus TCP: the frame as it crossed the network (MBAP header and PDU);
    // frame then holds its RTU form and nProtocol is kProtocolRtu.
    bool bModbusTcp = false;
    std::span<const uint8_t> wire;
};

// Watches the traffic of a CProtocol (CProtocol::SetTrafficObserver). For each
// exchange on the line the engine calls OnRequest, OnReply and OnResult, in
// that order, after the exchange has ended, on the thread that ran it and with
// the engine's lock held: an observer copies what it needs and returns at
// once. The spans are valid only during the call. Transactions that never
// reach the line (argument checks, a write to a read-only area) are not seen.
class ITrafficObserver {
public:
    virtual ~ITrafficObserver() = default;
    virtual void OnRequest(const tagTRAFFIC_FRAME& request) = 0;
    // frame and text both empty: nothing came (or the request was not sent).
    virtual void OnReply(const tagTRAFFIC_FRAME& reply) = 0;
    // The exchange's result code (ResultCodes.h).
    virtual void OnResult(uint8_t byResult) = 0;
};
