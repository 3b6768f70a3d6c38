/*
 * Starts the built Tavik.exe and drives its dialog with window messages from outside. The
 * constructor launches the process; WaitForMainWindow must then succeed before Item, Text, Type,
 * PressKey or Click are used, because they look controls up under the m_main it stores. Most input
 * is posted, so a call can return while Tavik is still busy or showing a box. The destructor kills
 * a process that is still running and closes both handles.
 */
#include "TavikProcess.h"

#include <cstring>
#include <stdexcept>

#include "Launch.h"
#include "MessageBoxWatcher.h"

std::string ModuleDir()
{
    char path[MAX_PATH];
    DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, n);
    return dir.substr(0, dir.find_last_of('\\'));
}

HWND FindDialogWith(DWORD pid, int controlId, HWND exclude)
{
    return FindWindowOf(pid, [&](HWND w) { return w != exclude && !IsMessageBox(w) && ::GetDlgItem(w, controlId); });
}

TavikProcess::TavikProcess(const std::string& faults)
{
    // build/tests/e2e -> build/ui/Tavik.exe
    std::string dir = ModuleDir();
    // The inner rfind finds the last backslash and the outer one searches from just before it, so
    // two folders go: C:\w\build\tests\e2e becomes C:\w\build.
    std::string build = dir.substr(0, dir.rfind('\\', dir.rfind('\\') - 1));
    std::string exe = build + "\\ui\\Tavik.exe";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    std::string cmd = "\"" + exe + "\"";
    if (!LaunchProgram(exe, cmd, 0, si, m_info, {}, faults))
        throw std::runtime_error("cannot start " + exe);
}

TavikProcess::~TavikProcess()
{
    if (!WaitForExit(0)) {
        ::TerminateProcess(m_info.hProcess, 1);
        ::WaitForSingleObject(m_info.hProcess, 5000);
    }
    ::CloseHandle(m_info.hThread);
    ::CloseHandle(m_info.hProcess);
}

HWND TavikProcess::WaitForMainWindow(DWORD timeoutMs)
{
    DWORD start = ::GetTickCount();
    while (!(m_main = FindDialogWith(Pid(), 1002)) && ::GetTickCount() - start < timeoutMs) ::Sleep(20);
    if (m_main) Sync();
    return m_main;
}

std::wstring TavikProcess::Text(int id) const { return WindowText(id ? Item(id) : m_main); }

bool TavikProcess::WaitForExit(DWORD timeoutMs)
{
    return ::WaitForSingleObject(m_info.hProcess, timeoutMs) == WAIT_OBJECT_0;
}

DWORD TavikProcess::ExitCode() const
{
    DWORD code = STILL_ACTIVE;
    ::GetExitCodeProcess(m_info.hProcess, &code);
    return code;
}

void TavikProcess::Type(int id, const char* text)
{
    // The selection is sent, so it is in place before the posted backspace deletes it. The wait
    // ends once the box shows exactly this text; text the box filters uses up the full 5 seconds
    // without an error.
    HWND edit = Item(id);
    ::SendMessageA(edit, EM_SETSEL, 0, -1);
    ::PostMessageA(edit, WM_CHAR, VK_BACK, 0);
    for (const char* p = text; *p; ++p) ::PostMessageA(edit, WM_CHAR, static_cast<unsigned char>(*p), 0);
    std::wstring expected(text, text + strlen(text));
    DWORD start = ::GetTickCount();
    while (WindowText(edit) != expected && ::GetTickCount() - start < 5000) ::Sleep(10);
}

void TavikProcess::PressKey(int id, UINT vk)
{
    HWND target = Item(id);
    ::PostMessageA(target, WM_KEYDOWN, vk, 1);
    ::PostMessageA(target, WM_KEYUP, vk, 0xC0000001);
}

// Posted, because a sent click would not return until a modal box it opens is closed.
void TavikProcess::Click(int id) { ::PostMessageA(Item(id), BM_CLICK, 0, 0); }

void TavikProcess::Sync() const { ::WaitForInputIdle(m_info.hProcess, 5000); }
