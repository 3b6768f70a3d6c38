// The part of CString that needs the program's resources.
#include <windows.h>

#include "String.h"
#include "WinApp.h"

bool CString::LoadString(unsigned id)
{
    // LoadStringW with a zero length hands back a pointer to the text in the
    // resource itself, so any length fits without guessing a buffer size.
    const wchar_t* wide = nullptr;
    int wideLength = ::LoadStringW(AfxGetInstanceHandle(), id, reinterpret_cast<LPWSTR>(&wide), 0);
    if (wideLength <= 0 || !wide) {
        Empty();
        return false;
    }
    int length = ::WideCharToMultiByte(CP_ACP, 0, wide, wideLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        Empty();
        return false;
    }
    char* buffer = GetBuffer(length);
    ::WideCharToMultiByte(CP_ACP, 0, wide, wideLength, buffer, length, nullptr, nullptr);
    ReleaseBuffer(length);
    return true;
}
