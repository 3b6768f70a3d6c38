// Waits up to the given milliseconds for a message box of another process,
// prints its caption and its text as UTF-8, a line each, and answers it
// with OK. Exit code 1 when none came. For the MSI's test: what an
// uninstall tells the user.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "MessageBoxWatcher.h"

namespace {
BOOL CALLBACK FindBox(HWND window, LPARAM found)
{
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    if (pid == ::GetCurrentProcessId() || !::IsWindowVisible(window) || !IsMessageBox(window)) return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

void PrintUtf8(const std::wstring& text)
{
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                        nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    std::printf("%s\n", out.c_str());
}
} // namespace

int main(int argc, char** argv)
{
    const DWORD limit = argc > 1 ? static_cast<DWORD>(std::atoi(argv[1])) : 60000;
    HWND box = nullptr;
    for (DWORD waited = 0; !box && waited < limit; waited += 100) {
        ::EnumWindows(FindBox, reinterpret_cast<LPARAM>(&box));
        if (!box) ::Sleep(100);
    }
    if (!box) return 1;
    const SeenBox seen = ReadMessageBox(box);
    PrintUtf8(seen.caption);
    PrintUtf8(seen.text);
    std::fflush(stdout);
    return PressButton(box, IDOK) ? 0 : 1;
}
