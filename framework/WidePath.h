// A path as the machine names it, in UTF-16 and in a buffer of its own:
// for the paths that code page 936 may not hold (a Program Files folder in
// any language, the program's own folder), which must never go through it.
#pragma once

#include <windows.h>

#include "String.h"

class CWidePath {
public:
    CWidePath() noexcept = default;
    explicit CWidePath(const wchar_t* text) noexcept { Append(text); }
    // Appends; a path that would not fit is cut there, and Fits() says so.
    CWidePath& operator+=(const wchar_t* more) noexcept { return Append(more); }
    CWidePath operator+(const wchar_t* more) const noexcept
    {
        CWidePath joined(*this);
        return joined.Append(more);
    }
    const wchar_t* Get() const noexcept { return m_text; }
    operator const wchar_t*() const noexcept { return m_text; }
    bool Empty() const noexcept { return m_length == 0; }
    bool Fits() const noexcept { return m_fits; }
    // For people: in code page 936, with '?' for what it cannot hold.
    CString Narrow() const;

    static constexpr int kMax = 1024;

private:
    CWidePath& Append(const wchar_t* more) noexcept;
    wchar_t m_text[kMax] = L"";
    int m_length = 0;
    bool m_fits = true;
};
