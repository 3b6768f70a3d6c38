// Where the guard lives: Tavik's folder under Program Files, taken from the
// machine's own record (which only administrators can change), never from
// an environment that a user controls. Wide all the way: a Program Files
// folder in any language will do.
#pragma once

#include "WidePath.h"

// Tavik's folder under Program Files, where the MSI installs the programs.
CWidePath ProgramFolder();
// The guard's own folder in it: the copy the service runs, and the lock.
CWidePath GuardFolder();

namespace store {
// The copy the guard's service runs, in the guard's folder.
inline constexpr wchar_t kCopyName[] = L"tavik-guard.exe";
CWidePath CopyPath();
// The message file of Tavik's events, in Tavik's folder: it stays when the
// guard goes.
inline constexpr wchar_t kEventsFileName[] = L"tavik-events.exe";
// A path under the system's Windows folder.
CWidePath SystemFolderPath(const wchar_t* name);
} // namespace store
