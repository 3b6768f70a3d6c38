/* Waits up to the given milliseconds for a message box of another process
 * (a dialog of class #32770 on the desktop), prints its caption and its
 * text as UTF-8, a line each, and answers it with OK. Exit code 1 when none
 * came. For the release test: what an uninstall tells the user. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

static HWND g_box;
static wchar_t g_text[4096];

static BOOL CALLBACK FindStatic(HWND child, LPARAM unused)
{
    wchar_t name[32];
    (void)unused;
    if (GetClassNameW(child, name, 32) && !lstrcmpiW(name, L"Static") && GetWindowTextW(child, g_text, 4096) > 0)
        return FALSE;
    return TRUE;
}

static BOOL CALLBACK FindBox(HWND window, LPARAM unused)
{
    wchar_t name[32];
    DWORD pid = 0;
    (void)unused;
    GetWindowThreadProcessId(window, &pid);
    if (pid != GetCurrentProcessId() && IsWindowVisible(window) && GetClassNameW(window, name, 32) &&
        !lstrcmpW(name, L"#32770")) {
        g_box = window;
        return FALSE;
    }
    return TRUE;
}

static void PrintUtf8(const wchar_t* text)
{
    char out[16384];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, NULL, NULL);
    if (n > 0) fwrite(out, 1, (size_t)(n - 1), stdout);
    fputc('\n', stdout);
}

int wmain(int argc, wchar_t** argv)
{
    DWORD waited = 0, limit = argc > 1 ? (DWORD)_wtoi(argv[1]) : 60000;
    wchar_t caption[512] = L"";
    for (; !g_box && waited < limit; waited += 100) {
        EnumWindows(FindBox, 0);
        if (!g_box) Sleep(100);
    }
    if (!g_box) return 1;
    /* Its controls may come a moment after the window. */
    for (waited = 0; !g_text[0] && waited < 5000; waited += 100) {
        EnumChildWindows(g_box, FindStatic, 0);
        if (!g_text[0]) Sleep(100);
    }
    GetWindowTextW(g_box, caption, 512);
    PrintUtf8(caption);
    PrintUtf8(g_text);
    fflush(stdout);
    PostMessageW(g_box, WM_COMMAND, IDOK, 0);
    return 0;
}
