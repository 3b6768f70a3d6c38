#include "Encipher.h"

std::string EncipherText(const std::string& plain, std::uint32_t multiplier, std::uint32_t addend,
                         std::uint32_t key)
{
    std::string stored;
    std::uint32_t k = key;
    for (unsigned char p : plain) {
        std::uint32_t t = p ^ ((k >> 8) & 0xFF);
        k = (t + k) * multiplier + addend;
        stored += static_cast<char>('A' + t / 26);
        stored += static_cast<char>('a' + t % 26);
    }
    return stored;
}
