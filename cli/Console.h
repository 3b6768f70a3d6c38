// Text for the console tool's output streams. On a console it is written
// as UTF-16 with WriteConsoleW, so it shows right whatever the console's
// code page; redirected, it is converted to the console's output code page
// (the OEM code page when there is no console), which is what PowerShell
// and cmd decode it with. A character that code page cannot hold is written
// as '?', never as a look-alike, and the stream remembers it.
#pragma once

#include <windows.h>

#include "String.h"
#include "Wide.h"

class CConsoleStream {
public:
    explicit CConsoleStream(DWORD stdHandle) noexcept;
    // Writes a text in code page 936; "\n" becomes "\r\n".
    void Write(const char* text);
    void Line(const char* text)
    {
        Write(text);
        Write("\n");
    }

    // Whether a character was written as '?' because the output's code
    // page cannot hold it.
    bool LostCharacters() const noexcept { return m_lost; }
    // Whether a text in code page 936 reaches the output as it is: always
    // on a console, else where the output's code page holds all of it.
    bool Holds(const char* text) const;
    UINT CodePage() const noexcept { return m_codePage; }

private:
    HANDLE m_handle;
    bool m_console;
    bool m_lost = false;
    UINT m_codePage = 0;
};
