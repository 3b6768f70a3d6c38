// What the guard's service may run: only bytes proven to be the program
// that runs now. The build writes a digest of the program's file into the
// program itself (tools/stamp_image.py); the digest read from the running
// image's memory, which no later change of the file reaches, is compared
// with the digest of the copy that the service will run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace proof {

// The mark before the digest field, by which the build finds it.
constexpr char kStampMark[] = "TavikImageDigest";
constexpr size_t kStampMarkSize = sizeof kStampMark - 1;
constexpr size_t kDigestSize = 32;

// SHA-256, as FIPS 180-4 defines it.
class CSha256 {
public:
    CSha256() noexcept;
    void Add(const void* data, size_t size) noexcept;
    void Finish(uint8_t digest[kDigestSize]) noexcept;

private:
    void Block(const uint8_t* block) noexcept;
    uint32_t m_state[8];
    uint8_t m_buffer[64];
    uint64_t m_length = 0;
    size_t m_used = 0;
};

// Where, in a program file, the field at the image's relative address rva
// lies; false when no section's data holds all of its size bytes.
bool FileOffsetOf(const uint8_t* file, size_t fileSize, uint32_t rva, size_t size, size_t* offset) noexcept;

// Where, in a program file, the loader's part ends (the end of its last
// section's data), and where its checksum and its certificate table's
// directory entry lie (certEntry 0: none). false when it is no PE image.
struct CImageParts {
    size_t end = 0;
    size_t checksum = 0;
    size_t certEntry = 0;
};
bool ImageParts(const uint8_t* file, size_t fileSize, CImageParts* parts) noexcept;

// The digest of a program file: every byte from its start to the end of its
// last section's data, which is all that the loader maps, except the
// checksum, the certificate table's directory entry and the digest field
// at digestOffset. What signing adds (the certificate table after the
// sections, the padding before it, the checksum) leaves it as it was.
// false when the file is no PE image, or the field lies outside that range.
bool ImageDigest(const uint8_t* file, size_t fileSize, size_t digestOffset, uint8_t digest[kDigestSize]) noexcept;

} // namespace proof

// Windows' ERROR_INVALID_IMAGE_HASH, which MinGW's headers lack: a file
// that is not the program that runs.
constexpr unsigned long kErrorImageNotProven = 577;

// The program that runs, as the bytes for the guard's copy: the file behind
// handle, proven as ProveRunningImage proves it, from its start to the end
// of its last section only, with the checksum, the certificate table's
// entry and the digest as the running image holds them. Nothing appended
// to the file, and none of those fields as the file has them, reaches the
// copy. ERROR_SUCCESS with *bytes (from the process heap) and *size.
unsigned long RunningImageBytes(void* file, uint8_t** bytes, unsigned long* size) noexcept;

// Whether this program carries a digest of its own file; an unstamped
// build has none, and nothing about its file can be proven.
bool ImageCarriesDigest() noexcept;
// Whether the file behind handle is, byte for byte where the digest counts,
// the program that runs: ERROR_SUCCESS, kErrorImageNotProven when it is
// not, or why it could not be read. Unstamped, only the headers and the
// section table are compared with the running image's, and that proves
// nothing about the code: such a build arms only where FolderMayBeSwapped
// says no.
unsigned long ProveRunningImage(void* file) noexcept;
