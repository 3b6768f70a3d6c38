#include "Console.h"

#include <cstring>

int ToWide(const char* text, int length, wchar_t* out, int capacity)
{
    return ::MultiByteToWideChar(CP_ACP, 0, text, length, out, capacity);
}

CConsoleStream::CConsoleStream(DWORD stdHandle) noexcept : m_handle(::GetStdHandle(stdHandle))
{
    DWORD mode = 0;
    m_console = m_handle && m_handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(m_handle, &mode);
}

void CConsoleStream::Write(const char* text)
{
    if (!m_handle || m_handle == INVALID_HANDLE_VALUE) return;
    // Line ends first, in the ANSI text: "\n" is never a trail byte in 936.
    CString crlf;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') crlf += '\r';
        crlf += *p;
    }
    const int length = crlf.GetLength();
    if (length == 0) return;

    int wideLength = ToWide(crlf, length, nullptr, 0);
    if (wideLength <= 0) return;
    wchar_t* wide = static_cast<wchar_t*>(::HeapAlloc(::GetProcessHeap(), 0, sizeof(wchar_t) * wideLength));
    if (!wide) return;
    ToWide(crlf, length, wide, wideLength);
    DWORD written = 0;
    if (m_console) {
        ::WriteConsoleW(m_handle, wide, static_cast<DWORD>(wideLength), &written, nullptr);
    } else {
        UINT codePage = ::GetConsoleOutputCP();
        if (codePage == 0) codePage = ::GetACP();
        int bytes = ::WideCharToMultiByte(codePage, 0, wide, wideLength, nullptr, 0, nullptr, nullptr);
        char* out = bytes > 0 ? static_cast<char*>(::HeapAlloc(::GetProcessHeap(), 0, bytes)) : nullptr;
        if (out) {
            ::WideCharToMultiByte(codePage, 0, wide, wideLength, out, bytes, nullptr, nullptr);
            ::WriteFile(m_handle, out, static_cast<DWORD>(bytes), &written, nullptr);
            ::HeapFree(::GetProcessHeap(), 0, out);
        }
    }
    ::HeapFree(::GetProcessHeap(), 0, wide);
}
