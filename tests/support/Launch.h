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
