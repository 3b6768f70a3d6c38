#include "SystemLibrary.h"

bool CSystemLibrary::Load() noexcept
{
    if (m_module) return true;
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
