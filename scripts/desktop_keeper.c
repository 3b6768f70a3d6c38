/* Keeps the prefix's desktop in use from its boot on.
 *
 *   desktop_keeper.exe READY-FILE
 *
 * Wine ends the desktop process (explorer.exe /desktop) a moment after the
 * last program that used the desktop ends, and starts it again for the next
 * one that needs it. The program that starts it is then its parent, and a
 * test's child that did so would hand the desktop process whatever it
 * inherited (a test's output pipe, which then never closes). This program
 * holds the desktop from the boot until the wineserver ends, so the desktop
 * process is started once, by it, with nothing to inherit. It makes
 * READY-FILE once the desktop is there. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command, int show)
{
    (void)instance;
    (void)previous;
    (void)show;
    /* The first call that needs the desktop starts its process and waits
     * until it is up. */
    if (!GetDesktopWindow()) return 1;
    HWND window = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 0, 0, NULL, NULL, NULL, NULL);
    if (!window) return 1;
    HANDLE ready = CreateFileA(command, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (ready == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(ready);
    MSG message;
    while (GetMessageA(&message, NULL, 0, 0) > 0) DispatchMessageA(&message);
    return 0;
}
