#pragma once
#include <cstdint>
#include <string_view>

// Hash of a protocol name of at most 7 characters (the Вирс protocol addresses
// parameters by it). Returns 0 when the name cannot be hashed.
uint16_t NameHash(std::string_view name);

// CRC-16, polynomial 0x8F57, initial 0, MSB first, over whole bytes; the Вирс frame check.
uint16_t VirsCrc16(const uint8_t* data, size_t count);
