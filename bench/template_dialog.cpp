// A second floor for the start-up benchmark: what Tavik must do before its
// own work begins. It starts Windows Sockets, reads the listener key and
// shows Tavik's own main dialog template (its controls and its font), with
// a dialog procedure that does nothing else.
#include <winsock2.h>

#include "resource.h"

namespace {
INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) EndDialog(dialog, IDCANCEL);
    return message == WM_INITDIALOG;
}
} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp", 0,
                      KEY_QUERY_VALUE, &key) == ERROR_SUCCESS)
        RegCloseKey(key);
    return static_cast<int>(DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_MAIN), nullptr, Proc, 0));
}
