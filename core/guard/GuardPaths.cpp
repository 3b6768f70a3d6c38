#include "GuardPaths.h"

#include <windows.h>

#include "StateKeys.h"
#include "TypedRegistry.h"

CString ProgramFolder()
{
    // From the machine's own record, which only administrators can change,
    // not from an environment that a user controls.
    CRegKey key;
    CString folder;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0, KEY_QUERY_VALUE | store::kView,
                        key.Put()) == ERROR_SUCCESS)
        (void)GetRegText(key.Get(), "ProgramFilesDir", &folder);
    if (folder.IsEmpty()) folder = store::SystemFolderPath("..\\Program Files");
    folder += "\\Tavik";
    return folder;
}

CString GuardFolder() { return ProgramFolder() + "\\Guard"; }

namespace store {
CString CopyPath() { return GuardFolder() + "\\" + kCopyName; }

CString SystemFolderPath(const char* name)
{
    char path[MAX_PATH];
    UINT n = ::GetSystemWindowsDirectoryA(path, MAX_PATH);
    CString result;
    if (n == 0 || n >= MAX_PATH) return result;
    result = path;
    result += "\\";
    result += name;
    return result;
}
} // namespace store
