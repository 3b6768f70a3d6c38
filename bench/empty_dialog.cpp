// The floor for the start-up benchmark: a Win32 program that only shows an
// empty modal dialog, built the same way as Tavik.
#include <windows.h>

namespace {
INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) EndDialog(dialog, IDCANCEL);
    return message == WM_INITDIALOG;
}
} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    struct {
        DLGTEMPLATE t;
        WORD menu, cls, title;
    } tpl{};
    tpl.t.style = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
    tpl.t.cx = 191;
    tpl.t.cy = 108;
    return static_cast<int>(DialogBoxIndirectParamA(instance, &tpl.t, nullptr, Proc, 0));
}
