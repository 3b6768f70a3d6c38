#include "FolderTrust.h"

#include <windows.h>

#include "Security.h"

bool RunningFolder(wchar_t* folder, unsigned long size) noexcept
{
    DWORD length = ::GetModuleFileNameW(nullptr, folder, size);
    if (length == 0 || length >= size) return false;
    while (length > 0 && folder[length - 1] != L'\\') --length;
    if (length == 0) return false;
    folder[length - 1] = L'\0';
    return true;
}

bool FolderMayBeSwapped() noexcept
{
    wchar_t path[MAX_PATH];
    if (!RunningFolder(path, MAX_PATH)) return true;
    // The folder itself: nobody else may add, replace or delete what is in it.
    DWORD error = ERROR_SUCCESS;
    if (OthersMayWriteFolder(path, FolderRights::Contents, &error) || error != ERROR_SUCCESS) return true;
    // Its parents: nobody else may rename one of them, and put a folder of
    // their own in its place. The drive's root is never renamed.
    for (DWORD i = static_cast<DWORD>(::lstrlenW(path)); i > 0; --i) {
        if (path[i - 1] != L'\\') continue;
        path[i - 1] = L'\0';
        if (i >= 2 && path[i - 2] == L':') {
            // C: itself: its DACL is what counts, "C:\\" names it.
            path[i - 1] = L'\\';
            path[i] = L'\0';
            if (OthersMayWriteFolder(path, FolderRights::Children, &error) || error != ERROR_SUCCESS) return true;
            break;
        }
        if (OthersMayWriteFolder(path, FolderRights::Rename, &error) || error != ERROR_SUCCESS) return true;
    }
    return false;
}
