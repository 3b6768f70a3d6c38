// The part of CString that needs the program's resources.
#include <windows.h>

#include "Language.h"
#include "String.h"
#include "Wide.h"
#include "WinApp.h"

bool CString::LoadString(unsigned id)
{
    // The string table comes in blocks of 16 counted UTF-16 texts; block n
    // holds the identifiers 16 (n - 1) to 16 n - 1. FindResourceEx picks the
    // chosen language's block, which LoadString itself would not.
    Empty();
    HINSTANCE instance = AfxGetInstanceHandle();
    LPCWSTR block = MAKEINTRESOURCEW((id >> 4) + 1);
    HRSRC found = ::FindResourceExW(instance, MAKEINTRESOURCEW(6), block, AfxResourceLanguage()); // RT_STRING
    if (!found) found = ::FindResourceW(instance, block, MAKEINTRESOURCEW(6));
    HGLOBAL loaded = found ? ::LoadResource(instance, found) : nullptr;
    const WORD* words = loaded ? static_cast<const WORD*>(::LockResource(loaded)) : nullptr;
    if (!words) return false;
    const WORD* end = words + ::SizeofResource(instance, found) / sizeof(WORD);
    for (unsigned i = 0; i < (id & 15); ++i) {
        if (words >= end) return false;
        words += 1 + *words;
    }
    if (words >= end || *words == 0 || words + 1 + *words > end) return false;
    *this = NarrowText(reinterpret_cast<const wchar_t*>(words + 1), *words);
    return !IsEmpty();
}
