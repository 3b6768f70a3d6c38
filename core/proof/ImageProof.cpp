#include "ImageProof.h"

#include <windows.h>

#include <cstring>


namespace {
struct CImageStamp {
    char mark[proof::kStampMarkSize];
    uint8_t digest[proof::kDigestSize];
};
// Zero until the build writes the digest of the file into it. Read through
// volatile, so that no read of it is answered at compile time.
const volatile CImageStamp g_stamp = {
    {'T', 'a', 'v', 'i', 'k', 'I', 'm', 'a', 'g', 'e', 'D', 'i', 'g', 'e', 's', 't'}, {}};

// No program of Tavik's comes near this; a file that does is no copy of one.
constexpr LONGLONG kLargestImage = 64ll * 1024 * 1024;

// Unstamped: whether the file's headers and section table are the running
// image's. Only what the loader never changes is compared.
bool SameHeaders(const uint8_t* file, DWORD read)
{
    const BYTE* mapped = reinterpret_cast<const BYTE*>(::GetModuleHandleW(nullptr));
    auto nt = [](const BYTE* image, DWORD size) -> const IMAGE_NT_HEADERS* {
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
        if (size < sizeof *dos || dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0 ||
            static_cast<DWORD>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS) > size)
            return nullptr;
        const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
        return headers->Signature == IMAGE_NT_SIGNATURE ? headers : nullptr;
    };
    const IMAGE_NT_HEADERS* disk = nt(file, read);
    const IMAGE_NT_HEADERS* running = nt(mapped, 4096);
    if (!disk || !running) return false;
    const DWORD sections = running->FileHeader.NumberOfSections;
    const BYTE* diskTable = reinterpret_cast<const BYTE*>(IMAGE_FIRST_SECTION(disk));
    if (diskTable + sections * sizeof(IMAGE_SECTION_HEADER) > file + read) return false;
    const IMAGE_OPTIONAL_HEADER& a = disk->OptionalHeader;
    const IMAGE_OPTIONAL_HEADER& b = running->OptionalHeader;
    return std::memcmp(&disk->FileHeader, &running->FileHeader, sizeof disk->FileHeader) == 0 &&
           a.AddressOfEntryPoint == b.AddressOfEntryPoint && a.SizeOfImage == b.SizeOfImage &&
           a.SizeOfCode == b.SizeOfCode && a.CheckSum == b.CheckSum &&
           std::memcmp(diskTable, IMAGE_FIRST_SECTION(running), sections * sizeof(IMAGE_SECTION_HEADER)) == 0;
}
} // namespace

bool ImageCarriesDigest() noexcept
{
    uint8_t any = 0;
    for (size_t i = 0; i < proof::kDigestSize; ++i) any |= g_stamp.digest[i];
    return any != 0;
}

namespace {
// The file behind handle, all of it, in a buffer of the process heap.
unsigned long ReadWhole(void* file, uint8_t** bytes, DWORD* length)
{
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size)) return ::GetLastError();
    if (size.QuadPart <= 0 || size.QuadPart > kLargestImage) return kErrorImageNotProven;
    *length = static_cast<DWORD>(size.QuadPart);
    *bytes = static_cast<uint8_t*>(::HeapAlloc(::GetProcessHeap(), 0, *length));
    if (!*bytes) return ERROR_NOT_ENOUGH_MEMORY;
    DWORD error = ::SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0 ? ERROR_SUCCESS : ::GetLastError();
    for (DWORD done = 0, read = 0; error == ERROR_SUCCESS && done < *length; done += read) {
        if (!::ReadFile(file, *bytes + done, *length - done, &read, nullptr)) error = ::GetLastError();
        else if (read == 0) error = ERROR_HANDLE_EOF;
    }
    if (error != ERROR_SUCCESS) {
        ::HeapFree(::GetProcessHeap(), 0, *bytes);
        *bytes = nullptr;
    }
    return error;
}

// The digest field's place in the file, where the running image keeps it.
bool DigestOffset(const uint8_t* bytes, DWORD length, size_t* offset)
{
    const auto* base = reinterpret_cast<const uint8_t*>(::GetModuleHandleW(nullptr));
    const auto rva = static_cast<uint32_t>(reinterpret_cast<const volatile uint8_t*>(&g_stamp.digest) - base);
    return proof::FileOffsetOf(bytes, length, rva, proof::kDigestSize, offset);
}

// Whether the file's bytes are the program that runs, where the digest counts.
unsigned long Prove(const uint8_t* bytes, DWORD length)
{
    // Not the running program's headers: not the program that runs.
    if (!ImageCarriesDigest()) return SameHeaders(bytes, length) ? ERROR_SUCCESS : kErrorImageNotProven;
    size_t offset = 0;
    uint8_t digest[proof::kDigestSize] = {};
    uint8_t differs = 0;
    if (!DigestOffset(bytes, length, &offset) || !proof::ImageDigest(bytes, length, offset, digest)) differs = 1;
    for (size_t i = 0; i < proof::kDigestSize; ++i) differs |= digest[i] ^ g_stamp.digest[i];
    return differs ? kErrorImageNotProven : ERROR_SUCCESS;
}
} // namespace

unsigned long ProveRunningImage(void* file) noexcept
{
    uint8_t* bytes = nullptr;
    DWORD length = 0;
    DWORD error = ReadWhole(file, &bytes, &length);
    if (error != ERROR_SUCCESS) return error;
    error = Prove(bytes, length);
    ::HeapFree(::GetProcessHeap(), 0, bytes);
    return error;
}

unsigned long RunningImageBytes(void* file, uint8_t** out, unsigned long* size) noexcept
{
    *out = nullptr;
    uint8_t* bytes = nullptr;
    DWORD length = 0;
    DWORD error = ReadWhole(file, &bytes, &length);
    if (error != ERROR_SUCCESS) return error;
    error = Prove(bytes, length);
    proof::CImageParts parts;
    if (error == ERROR_SUCCESS && !proof::ImageParts(bytes, length, &parts)) error = kErrorImageNotProven;
    if (error != ERROR_SUCCESS) {
        ::HeapFree(::GetProcessHeap(), 0, bytes);
        return error;
    }
    // The fields the digest leaves out, as the loader mapped them when this
    // program started: the headers are mapped as they were in the file.
    const auto* mapped = reinterpret_cast<const BYTE*>(::GetModuleHandleW(nullptr));
    const auto* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(mapped + reinterpret_cast<const IMAGE_DOS_HEADER*>(mapped)->e_lfanew);
    const DWORD checksum = nt->OptionalHeader.CheckSum;
    std::memcpy(bytes + parts.checksum, &checksum, sizeof checksum);
    if (parts.certEntry) {
        const IMAGE_DATA_DIRECTORY& certificates = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY];
        std::memcpy(bytes + parts.certEntry, &certificates, sizeof certificates);
    }
    size_t offset = 0;
    if (ImageCarriesDigest() && DigestOffset(bytes, length, &offset))
        for (size_t i = 0; i < proof::kDigestSize; ++i) bytes[offset + i] = g_stamp.digest[i];
    *out = bytes;
    *size = static_cast<unsigned long>(parts.end);
    return ERROR_SUCCESS;
}

