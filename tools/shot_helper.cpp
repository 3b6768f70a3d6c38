// For tools/screenshots.sh: finds Tavik's windows and prints their screen
// rectangles as "x y width height".
//   shot_helper main    waits for the main dialog
//   shot_helper about   opens the About box from the system menu and waits for it
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {
struct Find {
    int controlId;
    HWND found;
};

BOOL CALLBACK Look(HWND w, LPARAM p)
{
    auto* f = reinterpret_cast<Find*>(p);
    char cls[16] = {};
    GetClassNameA(w, cls, sizeof cls);
    if (IsWindowVisible(w) && std::strcmp(cls, "#32770") == 0 && GetDlgItem(w, f->controlId)) {
        f->found = w;
        return FALSE;
    }
    return TRUE;
}

HWND WaitFor(int controlId)
{
    for (int i = 0; i < 1000; ++i) {
        Find f{controlId, nullptr};
        EnumWindows(Look, reinterpret_cast<LPARAM>(&f));
        if (f.found) return f.found;
        Sleep(10);
    }
    return nullptr;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    HWND main = WaitFor(1002);
    if (!main) return 1;
    HWND target = main;
    if (std::strcmp(argv[1], "about") == 0) {
        PostMessageA(main, WM_SYSCOMMAND, 0x0010, 0);
        target = WaitFor(1014);
        if (!target) return 1;
    }
    Sleep(500);
    RECT r;
    GetWindowRect(target, &r);
    std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    return 0;
}
