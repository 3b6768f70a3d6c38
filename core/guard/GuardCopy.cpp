#include "GuardCopy.h"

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
// copy to be the program that runs; one that is not is deleted again.
DWORD CopyImageTo(const CString& copy)
{
    if (g_image == INVALID_HANDLE_VALUE) HoldOwnImage();
    if (g_image == INVALID_HANDLE_VALUE) return ::GetLastError();
    CSecurity dacl(kFileDacl);
    if (!dacl.Get()) return ::GetLastError();
    HANDLE out = ::CreateFileW(CWideText(copy), GENERIC_WRITE, 0, dacl.Attributes(), CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return ::GetLastError();
    DWORD error = ::SetFilePointer(g_image, 0, nullptr, FILE_BEGIN) == 0 ? ERROR_SUCCESS : ::GetLastError();
    static BYTE buffer[32 * 1024];
    for (DWORD read = 0; error == ERROR_SUCCESS;) {
        if (!::ReadFile(g_image, buffer, sizeof buffer, &read, nullptr)) error = ::GetLastError();
        else if (read == 0) break;
        DWORD written = 0;
        if (error != ERROR_SUCCESS) break;
        if (!::WriteFile(out, buffer, read, &written, nullptr)) error = ::GetLastError();
        else if (written != read) error = ERROR_WRITE_FAULT;
    }
    if (error == ERROR_SUCCESS && !::FlushFileBuffers(out)) error = ::GetLastError();
    ::CloseHandle(out);
    // A copy that was there already keeps its own DACL through CREATE_ALWAYS: it gets ours.
    if (error == ERROR_SUCCESS && !::SetFileSecurityW(CWideText(copy), DACL_SECURITY_INFORMATION, dacl.Get())) error = ::GetLastError();
    if (error != ERROR_SUCCESS) return error;
    // What the service will run, read back with writers shut out.
    HANDLE written = ::CreateFileW(CWideText(copy), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (written == INVALID_HANDLE_VALUE) return ::GetLastError();
    error = ProveRunningImage(written);
    ::CloseHandle(written);
    if (error != ERROR_SUCCESS) ::DeleteFileW(CWideText(copy));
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

DWORD CopyRunningImage(const CString& copy) { return CopyImageTo(copy); }
} // namespace store
