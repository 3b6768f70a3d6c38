// The digest of a program file, and the SHA-256 it is made with: no Win32
// calls, so that it also builds natively for the fuzzer.
#include "ImageProof.h"

#include <cstring>

namespace proof {
namespace {
constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01,
    0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc,
    0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147,
    0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08,
    0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
    0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

uint32_t Rotate(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

uint32_t Le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | (static_cast<uint32_t>(Le16(p + 2)) << 16); }

// The parts of a PE file that the digest needs, read with every bound checked.
struct CLayout {
    size_t checksum = 0;  // offset of the 4-byte checksum
    size_t certEntry = 0; // offset of the 8-byte certificate table entry; 0 when there is none
    size_t headers = 0;   // size of the headers
    size_t end = 0;       // end of the last section's data
    size_t sectionTable = 0;
    unsigned sections = 0;
};

bool ReadLayout(const uint8_t* file, size_t size, CLayout* layout)
{
    if (size < 0x40 || file[0] != 'M' || file[1] != 'Z') return false;
    const size_t nt = Le32(file + 0x3c);
    if (nt > size || size - nt < 24 || std::memcmp(file + nt, "PE\0\0", 4) != 0) return false;
    const unsigned sections = Le16(file + nt + 6);
    const size_t optionalSize = Le16(file + nt + 20);
    const size_t optional = nt + 24;
    if (size - optional < optionalSize || optionalSize < 96) return false;
    const uint32_t magic = Le16(file + optional);
    size_t directories = 0, count = 0;
    if (magic == 0x10b) {
        count = Le32(file + optional + 92);
        directories = optional + 96;
    } else if (magic == 0x20b) {
        if (optionalSize < 112) return false;
        count = Le32(file + optional + 108);
        directories = optional + 112;
    } else {
        return false;
    }
    if (count > (optional + optionalSize - directories) / 8) return false;
    layout->checksum = optional + 64;
    layout->certEntry = count > 4 ? directories + 4 * 8 : 0;
    layout->headers = Le32(file + optional + 60);
    layout->sectionTable = optional + optionalSize;
    layout->sections = sections;
    if (sections > (size - layout->sectionTable) / 40) return false;
    if (layout->headers > size || layout->headers < layout->sectionTable + sections * 40) return false;
    layout->end = layout->headers;
    for (unsigned i = 0; i < sections; ++i) {
        const uint8_t* s = file + layout->sectionTable + i * 40;
        const size_t raw = Le32(s + 20), rawSize = Le32(s + 16);
        if (rawSize == 0) continue;
        if (raw > size || size - raw < rawSize) return false;
        if (raw + rawSize > layout->end) layout->end = raw + rawSize;
    }
    return true;
}
} // namespace

bool ImageParts(const uint8_t* file, size_t fileSize, CImageParts* parts) noexcept
{
    CLayout layout;
    if (!ReadLayout(file, fileSize, &layout)) return false;
    parts->end = layout.end;
    parts->checksum = layout.checksum;
    parts->certEntry = layout.certEntry;
    return true;
}

CSha256::CSha256() noexcept
    : m_state{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19}, m_buffer{}
{
}

void CSha256::Block(const uint8_t* block) noexcept
{
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = (static_cast<uint32_t>(block[4 * i]) << 24) | (block[4 * i + 1] << 16) | (block[4 * i + 2] << 8) |
               block[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    uint32_t e = m_state[4], f = m_state[5], g = m_state[6], h = m_state[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t t1 = h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        const uint32_t t2 = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
    m_state[4] += e;
    m_state[5] += f;
    m_state[6] += g;
    m_state[7] += h;
}

void CSha256::Add(const void* data, size_t size) noexcept
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    m_length += size;
    while (size > 0) {
        size_t n = 64 - m_used < size ? 64 - m_used : size;
        std::memcpy(m_buffer + m_used, p, n);
        m_used += n;
        p += n;
        size -= n;
        if (m_used == 64) {
            Block(m_buffer);
            m_used = 0;
        }
    }
}

void CSha256::Finish(uint8_t digest[kDigestSize]) noexcept
{
    const uint64_t bits = m_length * 8;
    const uint8_t one = 0x80, zero = 0;
    Add(&one, 1);
    while (m_used != 56) Add(&zero, 1);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    Add(length, 8);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(m_state[i] >> (24 - 8 * j));
}

bool FileOffsetOf(const uint8_t* file, size_t fileSize, uint32_t rva, size_t size, size_t* offset) noexcept
{
    CLayout layout;
    if (!ReadLayout(file, fileSize, &layout)) return false;
    for (unsigned i = 0; i < layout.sections; ++i) {
        const uint8_t* s = file + layout.sectionTable + i * 40;
        const uint32_t address = Le32(s + 12), rawSize = Le32(s + 16), raw = Le32(s + 20);
        if (rva >= address && rva - address <= rawSize && rawSize - (rva - address) >= size) {
            *offset = raw + (rva - address);
            return true;
        }
    }
    return false;
}

bool ImageDigest(const uint8_t* file, size_t fileSize, size_t digestOffset, uint8_t digest[kDigestSize]) noexcept
{
    CLayout layout;
    if (!ReadLayout(file, fileSize, &layout)) return false;
    // The field lies in a section's data, never in the headers it would hide.
    if (digestOffset < layout.headers || digestOffset > layout.end || layout.end - digestOffset < kDigestSize)
        return false;
    struct {
        size_t at, size;
    } skips[3] = {{layout.checksum, 4}, {layout.certEntry, layout.certEntry ? 8u : 0u}, {digestOffset, kDigestSize}};
    CSha256 sha;
    size_t at = 0;
    for (const auto& skip : skips) {
        if (skip.size == 0) continue;
        sha.Add(file + at, skip.at - at);
        at = skip.at + skip.size;
    }
    sha.Add(file + at, layout.end - at);
    sha.Finish(digest);
    return true;
}
} // namespace proof
