// Start-up time: from CreateProcess to the first visible top-level window
// of the new process, for Tavik.exe and for an empty dialog (the floor).
// Prints the medians and their ratio. Figures, not a pass/fail test.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {
struct Find {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK Visible(HWND w, LPARAM p)
{
    auto* f = reinterpret_cast<Find*>(p);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == f->pid && IsWindowVisible(w)) {
        f->found = w;
        return FALSE;
    }
    return TRUE;
}

double StartOnce(const std::string& exe)
{
    LARGE_INTEGER freq, start, now;
    QueryPerformanceFrequency(&freq);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::string cmd = "\"" + exe + "\"";
    QueryPerformanceCounter(&start);
    if (!CreateProcessA(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
    Find f{pi.dwProcessId, nullptr};
    for (;;) {
        EnumWindows(Visible, reinterpret_cast<LPARAM>(&f));
        if (f.found) break;
        Sleep(1);
    }
    QueryPerformanceCounter(&now);
    PostMessageA(f.found, WM_COMMAND, IDCANCEL, 0);
    if (WaitForSingleObject(pi.hProcess, 5000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 1000.0 * static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(freq.QuadPart);
}

double Median(const std::string& exe, int runs)
{
    StartOnce(exe); // warm the file cache
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) t.push_back(StartOnce(exe));
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: startup_bench TAVIK.EXE FLOOR.EXE [RUNS]\n");
        return 2;
    }
    int runs = argc > 3 ? std::atoi(argv[3]) : 15;
    // Interleave the two so that a slow moment of the machine hits both.
    double tavik = 0, floor = 0;
    for (int round = 0; round < 3; ++round) {
        tavik += Median(argv[1], runs) / 3;
        floor += Median(argv[2], runs) / 3;
    }
    std::printf("start-up to first window, median of %d runs x 3 rounds:\n", runs);
    std::printf("  Tavik.exe         %8.1f ms\n", tavik);
    std::printf("  empty dialog      %8.1f ms\n", floor);
    std::printf("  ratio             %8.2f (target <= 1.05)\n", tavik / floor);
    return 0;
}
