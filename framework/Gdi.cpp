#include "Gdi.h"

#include "Wide.h"
#include "Wnd.h"

CPaintDC::CPaintDC(CWnd* window) : CDC(nullptr), m_hWnd(window->GetSafeHwnd())
{
    m_hDC = ::BeginPaint(m_hWnd, &m_ps);
}

CPaintDC::~CPaintDC() { ::EndPaint(m_hWnd, &m_ps); }

BOOL CGdiObject::Attach(HGDIOBJ object) noexcept
{
    if (!object) return FALSE;
    m_object.Reset(object);
    return TRUE;
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, const char* text)
{
    if (!text) return ::AppendMenuW(m_hMenu, flags, id, nullptr);
    return ::AppendMenuW(m_hMenu, flags, id, CWideText(text));
}
