// The guard's service process: it waits for the pending change's deadline
// and puts the change back unless it was confirmed meanwhile.
#pragma once

inline constexpr char kGuardServiceName[] = "TavikGuard";
inline constexpr char kGuardArgument[] = "--guard";

// Whether the command line is the guard's ("program --guard"); the program
// then runs RunGuard and nothing else.
bool IsGuardCommandLine(const char* commandLine);
int RunGuard();

// The guard's process while its service runs, else 0.
unsigned long GuardProcessId();
