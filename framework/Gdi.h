// Device contexts, fonts and menus.
#pragma once

#include <windows.h>

#include "Handle.h"

class CWnd;

// A device context that someone else opened (a WM_CTLCOLOR* message, say).
class CDC {
public:
    explicit CDC(HDC hdc = nullptr) noexcept : m_hDC(hdc) {}
    COLORREF SetTextColor(COLORREF color) { return ::SetTextColor(m_hDC, color); }
    COLORREF GetTextColor() const { return ::GetTextColor(m_hDC); }
    BOOL DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }
    HDC GetSafeHdc() const noexcept { return m_hDC; }

    HDC m_hDC;
};

// Opens painting on a window when constructed and ends it when destroyed.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* window);
    ~CPaintDC();
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;

    PAINTSTRUCT m_ps{};

private:
    HWND m_hWnd;
};

// Owns one GDI object and deletes it when destroyed.
class CGdiObject {
public:
    CGdiObject() noexcept = default;
    BOOL Attach(HGDIOBJ object) noexcept;
    HGDIOBJ Detach() noexcept { return m_object.Detach(); }
    HGDIOBJ GetSafeHandle() const noexcept { return m_object.Get(); }

private:
    CUniqueHandle<GdiObjectTraits> m_object;
};

class CFont : public CGdiObject {
public:
    operator HFONT() const noexcept { return static_cast<HFONT>(GetSafeHandle()); }
};

// A menu that belongs to a window or to the system; never destroyed here.
class CMenu {
public:
    // A menu object for a handle, or a null one (IsNull) when there is none.
    static CMenu FromHandle(HMENU menu) noexcept { return CMenu(menu); }
    bool IsNull() const noexcept { return m_hMenu == nullptr; }
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, const char* text = nullptr);
    HMENU GetSafeHmenu() const noexcept { return m_hMenu; }

private:
    explicit CMenu(HMENU menu) noexcept : m_hMenu(menu) {}
    HMENU m_hMenu;
};
