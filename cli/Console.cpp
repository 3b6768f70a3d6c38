/*
 * Sends narrow text to one standard handle, as UTF-16 or as bytes. The constructor settles once
 * whether the handle is a console, and Write then takes either WriteConsoleW or a conversion to a
 * code page followed by WriteFile. Only the second route sets the code page and the lost flag, so
 * on a console both keep their initial values.
 */
#include "Console.h"

#include <cstring>

CConsoleStream::CConsoleStream(DWORD stdHandle) noexcept : m_handle(::GetStdHandle(stdHandle))
{
    DWORD mode = 0;
    // GetConsoleMode succeeds only for a console, so a file or a pipe gives false here.
    m_console = m_handle && m_handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(m_handle, &mode);
}

void CConsoleStream::Write(const char* text)
{
    if (!m_handle || m_handle == INVALID_HANDLE_VALUE) return;
    // Line ends first, in the narrow text: "\n" is never a trail byte in 936.
    CString crlf;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') crlf += '\r';
        crlf += *p;
    }
    const int length = crlf.GetLength();
    if (length == 0) return;

    CWideText text16(crlf, length);
    const wchar_t* wide = text16.Data();
    const int wideLength = text16.Length();
    if (wideLength <= 0) return;
    DWORD written = 0;
    if (m_console) {
        ::WriteConsoleW(m_handle, wide, static_cast<DWORD>(wideLength), &written, nullptr);
    } else {
        UINT codePage = ::GetConsoleOutputCP();
        if (codePage == 0) codePage = ::GetOEMCP();
        m_codePage = codePage;
        // UTF-8 and the other code pages that take no default character hold
        // every character anyway.
        const bool takesDefault = codePage != CP_UTF8 && codePage != CP_UTF7 && codePage != 54936;
        const DWORD flags = takesDefault ? WC_NO_BEST_FIT_CHARS : 0;
        BOOL used = FALSE;
        BOOL* usedDefault = takesDefault ? &used : nullptr;
        const char* fill = takesDefault ? "?" : nullptr;
        // This first call only measures. The length excludes a terminator, so the buffer is not
        // terminated and WriteFile needs the byte count.
        int bytes = ::WideCharToMultiByte(codePage, flags, wide, wideLength, nullptr, 0, fill, usedDefault);
        char* out = bytes > 0 ? static_cast<char*>(::HeapAlloc(::GetProcessHeap(), 0, bytes)) : nullptr;
        if (out) {
            ::WideCharToMultiByte(codePage, flags, wide, wideLength, out, bytes, fill, usedDefault);
            if (used) m_lost = true;
            ::WriteFile(m_handle, out, static_cast<DWORD>(bytes), &written, nullptr);
            ::HeapFree(::GetProcessHeap(), 0, out);
        }
    }
}
