// What a test that was killed, or that failed before its clean-up, may have
// left in the prefix for the next one: the guard (service, state, folder),
// the stand-in services, the stand-in firewall and filter engine (with its
// filters), the project's programs still running (and the ports and
// windows they hold), and any other program's window on the desktop.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Clears all of it; what it found, a line each (nothing when the prefix was clean).
std::vector<std::string> ClearLeftovers();

// Ends a process and waits until it has; false when it could not.
bool EndProcess(DWORD pid);
