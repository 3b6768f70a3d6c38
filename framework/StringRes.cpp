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
    DWORD size = 0;
    const WORD* words = AfxFindResource(AfxGetInstanceHandle(), 6, (id >> 4) + 1, &size); // RT_STRING
    if (!words) return false;
    const WORD* end = words + size / sizeof(WORD);
    for (unsigned i = 0; i < (id & 15); ++i) {
        if (words >= end) return false;
        words += 1 + *words;
    }
    if (words >= end || *words == 0 || words + 1 + *words > end) return false;
    *this = NarrowText(reinterpret_cast<const wchar_t*>(words + 1), *words);
    return !IsEmpty();
}
