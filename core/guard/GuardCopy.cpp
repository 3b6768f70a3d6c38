#include "GuardCopy.h"

#include <cstdint>

#include "ImageProof.h"
#include "Security.h"
#include "Wide.h"

// The program the guard's service runs: a copy of the one that runs now,
// taken from the file held since start-up and proven to be it.
using namespace store;

namespace {
constexpr char kFileDacl[] = "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FRFX;;;BU)";

// This program's own file, held from start-up so that nobody can change,
// rename or delete it while it runs: the guard is copied from this handle.
HANDLE g_image = INVALID_HANDLE_VALUE;

// Copies the running program, from the handle held since start-up, to a
// new file that only Administrators and SYSTEM may change, and proves the
// copy to be the program that runs; one that is not is deleted again. The
// copy holds the proven bytes alone: nothing appended to the file, and the
// checksum, certificate entry and digest as the running image holds them.
DWORD CopyImageTo(const wchar_t* copy)
{
    if (g_image == INVALID_HANDLE_VALUE) HoldOwnImage();
    if (g_image == INVALID_HANDLE_VALUE) return ::GetLastError();
    CSecurity dacl(kFileDacl);
    if (!dacl.Get()) return ::GetLastError();
    uint8_t* bytes = nullptr;
    unsigned long size = 0;
    DWORD error = RunningImageBytes(g_image, &bytes, &size);
    if (error != ERROR_SUCCESS) return error;
    HANDLE out = ::CreateFileW(copy, GENERIC_WRITE, 0, dacl.Attributes(), CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        error = ::GetLastError();
        ::HeapFree(::GetProcessHeap(), 0, bytes);
        return error;
    }
    DWORD written = 0;
    if (!::WriteFile(out, bytes, size, &written, nullptr)) error = ::GetLastError();
    else if (written != size) error = ERROR_WRITE_FAULT;
    ::HeapFree(::GetProcessHeap(), 0, bytes);
    if (error == ERROR_SUCCESS && !::FlushFileBuffers(out)) error = ::GetLastError();
    ::CloseHandle(out);
    // A copy that was there already keeps its own DACL through CREATE_ALWAYS: it gets ours.
    if (error == ERROR_SUCCESS && !::SetFileSecurityW(copy, DACL_SECURITY_INFORMATION, dacl.Get())) error = ::GetLastError();
    if (error != ERROR_SUCCESS) return error;
    // What the service will run, read back with writers shut out.
    HANDLE back = ::CreateFileW(copy, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (back == INVALID_HANDLE_VALUE) return ::GetLastError();
    error = ProveRunningImage(back);
    ::CloseHandle(back);
    if (error != ERROR_SUCCESS) ::DeleteFileW(copy);
    return error;
}

} // namespace

void HoldOwnImage()
{
    if (g_image != INVALID_HANDLE_VALUE) return;
    // Wide, so that any folder name will do.
    wchar_t path[MAX_PATH];
    DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    // Readers may share it; writers, renames and deletes are refused while it is held.
    g_image = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

namespace store {

DWORD CopyRunningImage(const wchar_t* copy) { return CopyImageTo(copy); }
} // namespace store
