#include "TypedRegistry.h"

#include "Wide.h"

namespace {
template <class Char, class Query>
LONG GetFixed(HKEY key, const Char* name, DWORD wantedType, void* value, DWORD wantedSize, Query query)
{
    DWORD type = 0, size = wantedSize;
    LONG status = query(key, name, nullptr, &type, static_cast<BYTE*>(value), &size);
    if (status == ERROR_SUCCESS && (type != wantedType || size != wantedSize)) return ERROR_INVALID_DATA;
    return status;
}
} // namespace

LONG OpenMachineKey(const char* path, REGSAM access, CRegKey& key)
{
    return ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, access, key.Put());
}

LONG SetRegDword(HKEY key, const char* name, DWORD value)
{
    return ::RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LONG SetRegDword(HKEY key, const wchar_t* name, DWORD value)
{
    return ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LONG SetRegQword(HKEY key, const char* name, ULONGLONG value)
{
    return ::RegSetValueExA(key, name, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LONG SetRegText(HKEY key, const char* name, const char* text)
{
    // UTF-16, so that what lands in the registry is the same whatever the
    // machine's code page.
    CWideText wide(text);
    return ::RegSetValueExW(key, CWideText(name), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.Data()),
                            static_cast<DWORD>(sizeof(wchar_t) * (wide.Length() + 1)));
}

LONG GetRegDword(HKEY key, const char* name, DWORD* value)
{
    return GetFixed(key, name, REG_DWORD, value, sizeof *value, ::RegQueryValueExA);
}

LONG GetRegDword(HKEY key, const wchar_t* name, DWORD* value)
{
    return GetFixed(key, name, REG_DWORD, value, sizeof *value, ::RegQueryValueExW);
}

LONG GetRegQword(HKEY key, const char* name, ULONGLONG* value)
{
    return GetFixed(key, name, REG_QWORD, value, sizeof *value, ::RegQueryValueExA);
}

LONG GetRegText(HKEY key, const char* name, CString* text)
{
    text->Empty();
    CWideText wideName(name);
    DWORD type = 0, size = 0;
    LONG status = ::RegQueryValueExW(key, wideName, nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) return status;
    if (type != REG_SZ || size > 64 * 1024) return ERROR_INVALID_DATA;
    // Rounded up: a value of an odd size is read whole, its last byte ignored.
    const DWORD units = (size + 1) / sizeof(wchar_t);
    auto* buffer = static_cast<wchar_t*>(::HeapAlloc(::GetProcessHeap(), 0, sizeof(wchar_t) * (units + 1)));
    if (!buffer) return ERROR_NOT_ENOUGH_MEMORY;
    DWORD filled = units * sizeof(wchar_t);
    status = ::RegQueryValueExW(key, wideName, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &filled);
    // The data need not end in a NUL; the text ends at the first one.
    DWORD length = status == ERROR_SUCCESS && filled <= units * sizeof(wchar_t) ? filled / sizeof(wchar_t) : 0;
    buffer[length] = L'\0';
    if (status == ERROR_SUCCESS) *text = NarrowText(buffer);
    ::HeapFree(::GetProcessHeap(), 0, buffer);
    return status;
}

LONG DeleteRegTree(HKEY parent, const char* name)
{
    LONG status = ::RegDeleteTreeA(parent, name);
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}
