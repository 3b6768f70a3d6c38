// Static message maps: one table per window class, one row per message or
// control notification, looked up in order. The adapters below turn the raw
// WPARAM/LPARAM into each handler's own parameters.
#pragma once

#include <windows.h>

#include "Gdi.h"
#include "Wnd.h"

// Stands in a table row for all the WM_CTLCOLOR* messages; the handler gets
// the kind (CTLCOLOR_EDIT, CTLCOLOR_STATIC, ...).
#ifndef WM_CTLCOLOR
#define WM_CTLCOLOR 0x0019
#endif

enum class MsgResult {
    NotMine,  // no row of this table takes the message
    Handled,  // a handler took it; the result stands
    Default,  // a handler asked for the message's default processing
};

struct CMessageEntry {
    UINT message;  // window message; WM_COMMAND for control notifications
    UINT code;     // notification code (BN_CLICKED, STN_CLICKED) for WM_COMMAND
    UINT id;       // control identifier for WM_COMMAND
    LRESULT (*invoke)(CWnd& self, UINT message, WPARAM wParam, LPARAM lParam);
};

// Looks the message up in one table and runs the first matching handler.
MsgResult DispatchMessageMap(const CMessageEntry* first, const CMessageEntry* last, CWnd& self,
                             UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

template <size_t N>
MsgResult DispatchMessageMap(const CMessageEntry (&map)[N], CWnd& self, UINT message,
                             WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    return DispatchMessageMap(map, map + N, self, message, wParam, lParam, result);
}

namespace msgmap_detail {
template <class F> struct ClassOf;
template <class T, class R, class... A> struct ClassOf<R (T::*)(A...)> { using type = T; };
template <auto F> using Class = typename ClassOf<decltype(F)>::type;
template <auto F> Class<F>& Self(CWnd& w) { return static_cast<Class<F>&>(w); }
} // namespace msgmap_detail

// void OnX(): control notifications and plain messages such as WM_PAINT.
template <auto F>
LRESULT MsgVoid(CWnd& w, UINT, WPARAM, LPARAM)
{
    (msgmap_detail::Self<F>(w).*F)();
    return 0;
}

// void OnSysCommand(UINT id, LPARAM param)
template <auto F>
LRESULT MsgSysCommand(CWnd& w, UINT, WPARAM wParam, LPARAM lParam)
{
    (msgmap_detail::Self<F>(w).*F)(static_cast<UINT>(wParam), lParam);
    return 0;
}

// HCURSOR OnQueryDragIcon()
template <auto F>
LRESULT MsgQueryDragIcon(CWnd& w, UINT, WPARAM, LPARAM)
{
    return reinterpret_cast<LRESULT>((msgmap_detail::Self<F>(w).*F)());
}

// HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT kind)
template <auto F>
LRESULT MsgCtlColor(CWnd& w, UINT message, WPARAM wParam, LPARAM lParam)
{
    CDC dc(reinterpret_cast<HDC>(wParam));
    CWnd control(reinterpret_cast<HWND>(lParam));
    return reinterpret_cast<LRESULT>(
        (msgmap_detail::Self<F>(w).*F)(&dc, &control, message - WM_CTLCOLORMSGBOX));
}

// BOOL OnSetCursor(CWnd* window, UINT hitTest, UINT message)
template <auto F>
LRESULT MsgSetCursor(CWnd& w, UINT, WPARAM wParam, LPARAM lParam)
{
    CWnd window(reinterpret_cast<HWND>(wParam));
    return (msgmap_detail::Self<F>(w).*F)(&window, LOWORD(lParam), HIWORD(lParam));
}

// void OnTimer(UINT_PTR id)
template <auto F>
LRESULT MsgTimer(CWnd& w, UINT, WPARAM wParam, LPARAM)
{
    (msgmap_detail::Self<F>(w).*F)(static_cast<UINT_PTR>(wParam));
    return 0;
}
