#include "GuardPaths.h"

#include <windows.h>

#include "Handle.h"
#include "StateKeys.h"

CWidePath ProgramFolder()
{
    // From the machine's own record, which only administrators can change,
    // not from an environment that a user controls.
    CRegKey key;
    wchar_t folder[CWidePath::kMax] = L"";
    DWORD size = sizeof folder - sizeof(wchar_t), type = 0;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                        KEY_QUERY_VALUE | store::kView, key.Put()) != ERROR_SUCCESS ||
        ::RegQueryValueExW(key.Get(), L"ProgramFilesDir", nullptr, &type, reinterpret_cast<BYTE*>(folder), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        size = 0;
    // The value need not end with its NUL.
    folder[size / sizeof(wchar_t)] = L'\0';
    CWidePath path = folder[0] ? CWidePath(folder) : store::SystemFolderPath(L"..\\Program Files");
    path += L"\\Tavik";
    return path;
}

CWidePath GuardFolder() { return ProgramFolder() + L"\\Guard"; }

namespace store {
CWidePath CopyPath() { return GuardFolder() + L"\\" + kCopyName; }

CWidePath SystemFolderPath(const wchar_t* name)
{
    wchar_t path[MAX_PATH];
    const UINT n = ::GetSystemWindowsDirectoryW(path, MAX_PATH);
    CWidePath result;
    if (n == 0 || n >= MAX_PATH) return result;
    result += path;
    result += L"\\";
    result += name;
    return result;
}
} // namespace store
