// Starts a real program of the project's, optionally with import_fault.dll
// injected before its main runs, so that the system fails inside it where
// the test asks (the faults' form is in tests/fault/import_fault.cpp).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Like CreateProcessA on exe with commandLine; with faults not empty, the
// program starts with them in force; with a token, as that token's user.
// The program inherits the handles in handed and no other, whatever else
// of this process's may be inheritable.
bool LaunchProgram(const std::string& exe, std::string commandLine, DWORD flags, STARTUPINFOA& startup,
                   PROCESS_INFORMATION& info, const std::vector<HANDLE>& handed, const std::string& faults,
                   HANDLE token = nullptr);

// The same administrator's filtered token, as Windows gives to a program
// that was not elevated (the token linked to this process's elevated one);
// nullptr where there is none. The caller closes it.
HANDLE LimitedToken();

// A program of a user without an administrator's rights (the filtered
// token) that races for port from now on: it binds what it can of it, TCP
// and UDP, IPv4 and IPv6, every millisecond, and keeps it. It ends with the
// object, or when something ends it.
class CPortRacer {
public:
    // limited false: the same program with this process's own, elevated token.
    CPortRacer(int port, bool limited = true);
    CPortRacer(const CPortRacer&) = delete;
    CPortRacer& operator=(const CPortRacer&) = delete;
    ~CPortRacer();
    bool Started() const { return m_info.hProcess != nullptr; }
    DWORD Pid() const { return m_info.dwProcessId; }
    // Whether it has ended, within waitMs.
    bool Ended(DWORD waitMs) const;
    // What it got so far: "racing\n", then "held tcp4\n" and the like.
    std::string Log() const;
    // Its program, as the system names it.
    std::wstring Image() const;

private:
    PROCESS_INFORMATION m_info{};
    std::string m_log;
};
