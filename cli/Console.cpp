/*
 * Sends text to a standard handle, choosing between two paths that the constructor settles once by
 * testing for a console. Write expands line ends, converts to UTF-16, then either passes that to
 * the console or encodes it in the output code page. Only the encoding path updates m_codePage and
 * m_lost, so both keep their initial values on a console. Holds runs the same conversion without
 * output and changes no state.
 */
#include "Console.h"

#include <cstring>

namespace {
UINT OutputCodePage()
{
    const UINT codePage = ::GetConsoleOutputCP();
    return codePage ? codePage : ::GetOEMCP();
}

// UTF-8 and the other code pages that take no default character hold
// every character anyway.
bool TakesDefault(UINT codePage) { return codePage != CP_UTF8 && codePage != CP_UTF7 && codePage != 54936; }
} // namespace

bool CConsoleStream::Holds(const char* text) const
{
    if (m_console) return true;
    const UINT codePage = OutputCodePage();
    if (!TakesDefault(codePage)) return true;
    CWideText wide(text);
    // WideCharToMultiByte fails on a length of zero, and an empty text has nothing to lose.
    if (wide.Length() <= 0) return true;
    BOOL used = FALSE;
    ::WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.Data(), wide.Length(), nullptr, 0, "?", &used);
    return !used;
}

CConsoleStream::CConsoleStream(DWORD stdHandle) noexcept : m_handle(::GetStdHandle(stdHandle))
{
    DWORD mode = 0;
    // GetConsoleMode fails for files and pipes, which sends them down the encoding path.
    m_console = m_handle && m_handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(m_handle, &mode);
}

void CConsoleStream::Write(const char* text)
{
    if (!m_handle || m_handle == INVALID_HANDLE_VALUE) return;
    // Line ends first, in the narrow text: "\n" is never a trail byte in 936.
    CString crlf;
    for (const char* p = text; *p; ++p) {
        // "a\nb" becomes four characters; a '\r' already in the text is kept, so "\r\n" would come
        // out as "\r\r\n".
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
        const UINT codePage = OutputCodePage();
        m_codePage = codePage;
        const bool takesDefault = TakesDefault(codePage);
        const DWORD flags = takesDefault ? WC_NO_BEST_FIT_CHARS : 0;
        BOOL used = FALSE;
        // WideCharToMultiByte fails for UTF-8 and UTF-7 if either the default character or this
        // pointer is set, so both must be null there.
        BOOL* usedDefault = takesDefault ? &used : nullptr;
        const char* fill = takesDefault ? "?" : nullptr;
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
