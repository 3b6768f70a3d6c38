#include "TypedRegistry.h"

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
    return ::RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                            static_cast<DWORD>(lstrlenA(text) + 1));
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
    DWORD type = 0, size = 0;
    LONG status = ::RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) return status;
    if (type != REG_SZ || size > 32 * 1024) return ERROR_INVALID_DATA;
    char* buffer = text->GetBuffer(static_cast<int>(size) + 1);
    DWORD filled = size;
    status = ::RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &filled);
    buffer[status == ERROR_SUCCESS && filled <= size ? filled : 0] = '\0';
    text->ReleaseBuffer();
    return status;
}

LONG DeleteRegTree(HKEY parent, const char* name)
{
    LONG status = ::RegDeleteTreeA(parent, name);
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}
