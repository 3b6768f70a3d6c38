// CWnd: a window this code talks to. It never owns the window; dialogs end
// their own windows through EndDialog.
#pragma once

#include <windows.h>

#include "Gdi.h"
#include "String.h"

class CWnd {
public:
    CWnd() noexcept = default;
    explicit CWnd(HWND hwnd) noexcept : m_hWnd(hwnd) {}
    virtual ~CWnd() = default;
    CWnd(const CWnd&) = default;
    CWnd& operator=(const CWnd&) = default;

    HWND GetSafeHwnd() const noexcept { return m_hWnd; }
    operator HWND() const noexcept { return m_hWnd; }

    CWnd GetDlgItem(int id) const { return CWnd(::GetDlgItem(m_hWnd, id)); }
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    void SetWindowText(const char* text);
    void GetWindowText(CString& text) const;
    CString GetWindowText() const;
    void SetDlgItemText(int id, const char* text);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return ::SendMessageW(m_hWnd, message, wParam, lParam);
    }
    int MessageBox(const char* text, const char* caption = nullptr, UINT style = MB_OK);
    BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
    void GetClientRect(RECT* rect) const { ::GetClientRect(m_hWnd, rect); }
    HWND SetFocus() { return ::SetFocus(m_hWnd); }
    CMenu GetSystemMenu(BOOL revert) const { return CMenu::FromHandle(::GetSystemMenu(m_hWnd, revert)); }

    // Inside a message handler: let the message have its default processing
    // once the handler returns.
    void Default() noexcept { m_bDefaultRequested = true; }
    bool DefaultRequested() const noexcept { return m_bDefaultRequested; }
    void ClearDefaultRequest() noexcept { m_bDefaultRequested = false; }
    void RestoreDefaultRequest(bool requested) noexcept { m_bDefaultRequested = requested; }

protected:
    HWND m_hWnd = nullptr;
    bool m_bDefaultRequested = false;
};
