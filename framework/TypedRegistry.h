// Typed reads and writes of registry values. A read succeeds only for a
// value of exactly the type and size asked for, and never hands on a
// buffer that the call did not fill.
#pragma once

#include <windows.h>

#include "Handle.h"
#include "String.h"

// Opens a key under HKEY_LOCAL_MACHINE.
[[nodiscard]] LONG OpenMachineKey(const char* path, REGSAM access, CRegKey& key);

[[nodiscard]] LONG SetRegDword(HKEY key, const char* name, DWORD value);
[[nodiscard]] LONG SetRegDword(HKEY key, const wchar_t* name, DWORD value);
[[nodiscard]] LONG SetRegQword(HKEY key, const char* name, ULONGLONG value);
[[nodiscard]] LONG SetRegText(HKEY key, const char* name, const char* text);

// ERROR_INVALID_DATA for a value of another type or size.
[[nodiscard]] LONG GetRegDword(HKEY key, const char* name, DWORD* value);
[[nodiscard]] LONG GetRegDword(HKEY key, const wchar_t* name, DWORD* value);
[[nodiscard]] LONG GetRegQword(HKEY key, const char* name, ULONGLONG* value);
// A REG_SZ of at most 32 K characters; *text is "" unless it was read.
[[nodiscard]] LONG GetRegText(HKEY key, const char* name, CString* text);

// Deletes a subkey and everything under it; one that is not there is no failure.
[[nodiscard]] LONG DeleteRegTree(HKEY parent, const char* name);
