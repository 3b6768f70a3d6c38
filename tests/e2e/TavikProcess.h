// The real Tavik.exe, started in its own process and driven through its
// windows the way a person would: typing, keys, clicks, the system menu.
#pragma once

#include <windows.h>

#include <string>

class TavikProcess {
public:
    // With faults (see tests/fault/import_fault.cpp), the system fails inside
    // Tavik as they say.
    explicit TavikProcess(const std::string& faults = "");
    ~TavikProcess(); // ends the process if it is still running
    TavikProcess(const TavikProcess&) = delete;
    TavikProcess& operator=(const TavikProcess&) = delete;

    DWORD Pid() const { return m_info.dwProcessId; }
    // The main dialog once it is on screen, or nullptr after the timeout.
    HWND WaitForMainWindow(DWORD timeoutMs = 15000);
    HWND Main() const { return m_main; }
    HWND Item(int id) const { return ::GetDlgItem(m_main, id); }
    std::wstring Text(int id) const;
    // True once the process has ended, within the timeout.
    bool WaitForExit(DWORD timeoutMs);
    DWORD ExitCode() const;

    // Replaces the new-port box's text by typing, character by character.
    void Type(int id, const char* text);
    void PressKey(int id, UINT vk);
    void Click(int id);
    // Waits until the program has handled everything sent so far.
    void Sync() const;

private:
    PROCESS_INFORMATION m_info{};
    HWND m_main = nullptr;
};

// Finds a visible dialog of the process (not a message box) that has a
// control with this identifier.
HWND FindDialogWith(DWORD pid, int controlId, HWND exclude = nullptr);
// This test program's folder.
std::string ModuleDir();
