#pragma once
#include <cstdint>
#include <string>

// A port name that reaches the line over the network: "tcp://HOST:PORT",
// "rfc2217://HOST:PORT" or "mbtcp://HOST:PORT". HOST is a name, an IPv4
// address or an IPv6 address in brackets; PORT 1..65535. The engine, the
// last-settings file and the port dialog all go by these forms.
enum class ENetScheme {
    Tcp,       // a transparent server
    Rfc2217,   // Telnet COM port control
    ModbusTcp, // a Modbus TCP server or gateway
};

struct tagNET_ADDRESS {
    ENetScheme eScheme = ENetScheme::Tcp;
    std::string strHost;
    uint16_t wPort = 0;
};

// True when the name begins with one of the three schemes (whether or not the
// rest is well formed).
bool IsNetPortName(const std::string& strName);
// Splits a network port name; false for any other form.
bool ParseNetAddress(const std::string& strName, tagNET_ADDRESS& addr);
// The accepted forms, one a line, for messages.
const char* GetNetAddressForms();
