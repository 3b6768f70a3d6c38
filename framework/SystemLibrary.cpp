#include "SystemLibrary.h"

void RestrictDllSearch() noexcept
{
    // Windows 8 and later, and 7 with its update for this; looked up, so
    // that the program still starts on a system without it.
    using SetDirectories = BOOL(WINAPI*)(DWORD);
    HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    auto set = reinterpret_cast<SetDirectories>(
        reinterpret_cast<UINT_PTR>(kernel ? ::GetProcAddress(kernel, "SetDefaultDllDirectories") : nullptr));
    if (set && set(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
    // Elsewhere at least the current folder is left out of the search.
    ::SetDllDirectoryA("");
}

bool CSystemLibrary::Load() noexcept
{
    if (m_module) return true;
    m_module = ::LoadLibraryExA(m_name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (m_module) return true;
    // A system that does not know the flag: by its full path, which is never searched for.
    if (::GetLastError() != ERROR_INVALID_PARAMETER) return false;
    char path[MAX_PATH];
    const int nameLength = lstrlenA(m_name);
    UINT length = ::GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length + 1 + nameLength >= MAX_PATH) return false;
    path[length] = '\\';
    lstrcpyA(path + length + 1, m_name);
    m_module = ::LoadLibraryA(path);
    return m_module != nullptr;
}

FARPROC CSystemLibrary::Proc(const char* function) noexcept
{
    return Load() ? ::GetProcAddress(m_module, function) : nullptr;
}
