#include "Wnd.h"

#include "WinApp.h"
#include "Wide.h"

void CWnd::SetWindowText(const char* text) { ::SetWindowTextW(m_hWnd, CWideText(text)); }

void CWnd::SetDlgItemText(int id, const char* text) { ::SetDlgItemTextW(m_hWnd, id, CWideText(text)); }

void CWnd::GetWindowText(CString& text) const
{
    text.Empty();
    int length = ::GetWindowTextLengthW(m_hWnd);
    if (length <= 0) return;
    auto* wide = static_cast<wchar_t*>(::HeapAlloc(::GetProcessHeap(), 0, sizeof(wchar_t) * (length + 1)));
    if (!wide) return;
    int copied = ::GetWindowTextW(m_hWnd, wide, length + 1);
    if (copied > 0) text = NarrowText(wide, copied);
    ::HeapFree(::GetProcessHeap(), 0, wide);
}

CString CWnd::GetWindowText() const
{
    CString text;
    GetWindowText(text);
    return text;
}

int CWnd::MessageBox(const char* text, const char* caption, UINT style)
{
    if (!caption) caption = AfxGetAppName();
    return ::MessageBoxW(m_hWnd, CWideText(text), CWideText(caption), style);
}
