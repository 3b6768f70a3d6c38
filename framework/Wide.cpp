#include "Wide.h"

CWideText::CWideText(const char* text, int length)
{
    m_inline[0] = L'\0';
    if (!text) return;
    if (length < 0) length = lstrlenA(text);
    if (length == 0) return;
    int needed = ::MultiByteToWideChar(kTextCodePage, 0, text, length, nullptr, 0);
    if (needed <= 0) return;
    if (needed >= static_cast<int>(sizeof m_inline / sizeof m_inline[0])) {
        auto* heap = static_cast<wchar_t*>(::HeapAlloc(::GetProcessHeap(), 0, sizeof(wchar_t) * (needed + 1)));
        if (!heap) return;
        m_text = heap;
    }
    m_length = ::MultiByteToWideChar(kTextCodePage, 0, text, length, m_text, needed);
    if (m_length < 0) m_length = 0;
    m_text[m_length] = L'\0';
}

CWideText::~CWideText()
{
    if (m_text != m_inline) ::HeapFree(::GetProcessHeap(), 0, m_text);
}

CString NarrowText(const wchar_t* text, int length, bool* lost)
{
    if (lost) *lost = false;
    CString out;
    if (!text) return out;
    if (length < 0) length = lstrlenW(text);
    if (length == 0) return out;
    BOOL usedDefault = FALSE;
    int needed = ::WideCharToMultiByte(kTextCodePage, WC_NO_BEST_FIT_CHARS, text, length, nullptr, 0, "?",
                                       &usedDefault);
    if (needed <= 0) return out;
    char* buffer = out.GetBuffer(needed);
    int made = ::WideCharToMultiByte(kTextCodePage, WC_NO_BEST_FIT_CHARS, text, length, buffer, needed, "?",
                                     &usedDefault);
    out.ReleaseBuffer(made > 0 ? made : 0);
    if (lost) *lost = usedDefault != FALSE;
    return out;
}
