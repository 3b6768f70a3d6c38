#include "Console.h"

#include <cstring>

CWideText::CWideText(const char* text, int length)
{
    int needed = length > 0 ? ::MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0) : 0;
    if (needed <= 0) return;
    m_text = static_cast<wchar_t*>(::HeapAlloc(::GetProcessHeap(), 0, sizeof(wchar_t) * needed));
    if (m_text) m_length = ::MultiByteToWideChar(CP_ACP, 0, text, length, m_text, needed);
}

CWideText::~CWideText()
{
    if (m_text) ::HeapFree(::GetProcessHeap(), 0, m_text);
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

    CWideText text16(crlf, length);
    const wchar_t* wide = text16.Data();
    const int wideLength = text16.Length();
    if (wideLength <= 0) return;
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
}
