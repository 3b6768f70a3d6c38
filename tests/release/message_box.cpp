// Waits up to the given milliseconds for a message box of another process,
// prints its caption and its text as UTF-8, a line each, and answers it
// with OK. Exit code 1 when none came. For the MSI's test: what an
// uninstall tells the user.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "MessageBoxWatcher.h"

int main(int argc, char** argv)
{
    const DWORD limit = argc > 1 ? static_cast<DWORD>(std::atoi(argv[1])) : 60000;
    // A box of another process: msiexec's.
    auto others = [](HWND window) {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(window, &pid);
        return pid != ::GetCurrentProcessId() && IsMessageBox(window);
    };
    HWND box = nullptr;
    for (DWORD waited = 0; !box && waited < limit; waited += 100) {
        box = FindVisibleWindow(others);
        if (!box) ::Sleep(100);
    }
    if (!box) return 1;
    const SeenBox seen = ReadMessageBox(box);
    std::printf("%s\n%s\n", MultiByteText(CP_UTF8, seen.caption).c_str(), MultiByteText(CP_UTF8, seen.text).c_str());
    std::fflush(stdout);
    return PressButton(box, IDOK) ? 0 : 1;
}
