// Text for the console tool's output streams. On a console it is written
// as UTF-16 with WriteConsoleW, so it shows right whatever the console's
// code page; redirected, it is converted to the console's output code page
// (the ANSI code page when there is no console), which is what PowerShell
// and cmd decode it with.
#pragma once

#include <windows.h>

#include "String.h"

class CConsoleStream {
public:
    explicit CConsoleStream(DWORD stdHandle) noexcept;
    // Writes a text in the ANSI code page; "\n" becomes "\r\n".
    void Write(const char* text);
    void Line(const char* text)
    {
        Write(text);
        Write("\n");
    }

private:
    HANDLE m_handle;
    bool m_console;
};

// A text in the ANSI code page as UTF-16, in a buffer of its own.
class CWideText {
public:
    CWideText(const char* text, int length);
    ~CWideText();
    CWideText(const CWideText&) = delete;
    CWideText& operator=(const CWideText&) = delete;

    const wchar_t* Data() const noexcept { return m_text; }
    int Length() const noexcept { return m_length; }

private:
    wchar_t* m_text = nullptr;
    int m_length = 0;
};
