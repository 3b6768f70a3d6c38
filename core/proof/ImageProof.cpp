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

unsigned long ProveRunningImage(void* file) noexcept
{
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size)) return ::GetLastError();
    if (size.QuadPart <= 0 || size.QuadPart > kLargestImage) return kErrorImageNotProven;
    const DWORD length = static_cast<DWORD>(size.QuadPart);
    auto* bytes = static_cast<uint8_t*>(::HeapAlloc(::GetProcessHeap(), 0, length));
    if (!bytes) return ERROR_NOT_ENOUGH_MEMORY;
    DWORD error = ::SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0 ? ERROR_SUCCESS : ::GetLastError();
    for (DWORD done = 0, read = 0; error == ERROR_SUCCESS && done < length; done += read) {
        if (!::ReadFile(file, bytes + done, length - done, &read, nullptr)) error = ::GetLastError();
        else if (read == 0) error = ERROR_HANDLE_EOF;
    }
    if (error == ERROR_SUCCESS && !ImageCarriesDigest()) {
        // Not the running program's headers: not the program that runs.
        if (!SameHeaders(bytes, length)) error = kErrorImageNotProven;
    } else if (error == ERROR_SUCCESS) {
        const auto* base = reinterpret_cast<const uint8_t*>(::GetModuleHandleW(nullptr));
        const auto rva = static_cast<uint32_t>(reinterpret_cast<const volatile uint8_t*>(&g_stamp.digest) - base);
        size_t offset = 0;
        uint8_t digest[proof::kDigestSize] = {};
        uint8_t differs = 0;
        if (!proof::FileOffsetOf(bytes, length, rva, proof::kDigestSize, &offset) ||
            !proof::ImageDigest(bytes, length, offset, digest))
            differs = 1;
        for (size_t i = 0; i < proof::kDigestSize; ++i) differs |= digest[i] ^ g_stamp.digest[i];
        if (differs) error = kErrorImageNotProven;
    }
    ::HeapFree(::GetProcessHeap(), 0, bytes);
    return error;
}
