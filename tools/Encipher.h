// The encipher direction, which only the build tools need.
#pragma once

#include <cstdint>
#include <string>

// The inverse of DecipherText: for each plain byte p, t = p XOR ((k >> 8) AND
// 0xFF), k = (t + k) * multiplier + addend, and t is written as the pair
// ('A' + t / 26, 'a' + t % 26), which deciphers with the offset 251.
std::string EncipherText(const std::string& plain, std::uint32_t multiplier, std::uint32_t addend,
                         std::uint32_t key);
