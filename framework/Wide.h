// The program's texts are narrow, in code page 936, whatever the machine's
// ANSI code page is. Win32 gets them as UTF-16, converted here and nowhere
// else, so that they read the same on every Windows.
#pragma once

#include <windows.h>

#include "String.h"

// The code page every narrow text of this program is in.
constexpr UINT kTextCodePage = 936;

// A narrow text as UTF-16, NUL-terminated, in a buffer of its own. Short
// texts stay on the stack.
class CWideText {
public:
    // length < 0: up to the NUL. A null text is "".
    explicit CWideText(const char* text, int length = -1);
    ~CWideText();
    CWideText(const CWideText&) = delete;
    CWideText& operator=(const CWideText&) = delete;

    const wchar_t* Data() const noexcept { return m_text; }
    operator const wchar_t*() const noexcept { return m_text; }
    // In UTF-16 code units, without the NUL.
    int Length() const noexcept { return m_length; }

private:
    wchar_t m_inline[128];
    wchar_t* m_text = m_inline;
    int m_length = 0;
};

// A UTF-16 text in code page 936. length < 0: up to the NUL. A character
// that 936 cannot hold becomes '?', and *lost (when given) says so.
CString NarrowText(const wchar_t* text, int length = -1, bool* lost = nullptr);
