// Where the guard lives: Tavik's folder under Program Files, taken from the
// machine's own record (which only administrators can change), never from
// an environment that a user controls.
#pragma once

#include "String.h"

// Tavik's folder under Program Files, where the MSI installs the programs.
CString ProgramFolder();
// The guard's own folder in it: the copy the service runs, and the lock.
CString GuardFolder();

namespace store {
// The copy the guard's service runs, in the guard's folder.
inline constexpr char kCopyName[] = "tavik-guard.exe";
CString CopyPath();
// A path under the system's Windows folder.
CString SystemFolderPath(const char* name);
} // namespace store
