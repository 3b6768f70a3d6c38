#include "Cipher.h"

#include <cstdint>

namespace {
constexpr unsigned kPairOffset = 251;
} // namespace

CString DecipherText(CString text, int multiplier, int addend, int key)
{
    const int n = text.GetLength() / 2;
    CString pairs;
    for (int i = 0; i < n; ++i) {
        unsigned h = static_cast<unsigned char>(text[2 * i]);
        unsigned l = static_cast<unsigned char>(text[2 * i + 1]);
        pairs += static_cast<char>((26 * h + l - kPairOffset) & 0xFF);
    }
    text = pairs;

    // Unsigned arithmetic wraps modulo 2^32, as the key stream needs.
    CString plain = text;
    std::uint32_t k = static_cast<std::uint32_t>(key);
    const std::uint32_t mul = static_cast<std::uint32_t>(multiplier);
    const std::uint32_t add = static_cast<std::uint32_t>(addend);
    for (int i = 0; i < n; ++i) {
        std::uint32_t t = static_cast<unsigned char>(text[i]);
        plain.SetAt(i, static_cast<char>(t ^ ((k >> 8) & 0xFF)));
        k = (t + k) * mul + add;
    }
    return plain;
}
