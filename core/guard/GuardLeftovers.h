// Removing the guard: its service, its copy and its folder, and what a
// restart of the machine left of them.
#pragma once

#include <windows.h>

#include "PendingChange.h"

namespace store {
// Removes the guard's service and its copy (the guard, stopped, leaves the
// state as it is); the error of a stop or delete that was refused.
DWORD RemoveGuardService();
// A file that cannot go now goes when the machine restarts, and the next
// start of Tavik or tavikctl tries again.
void DeleteLater(const wchar_t* path);
} // namespace store

// Removes what an earlier guard left behind (a restart of the machine can
// leave its service, its folder or a copy it could not delete), when no
// change is pending. Quick when there is nothing.
void CleanUpGuard();

// Everything Tavik's guard put on the machine, for an uninstall: its
// service, its copy, its folder where nothing else is in it, its filters in
// the filtering platform, and its key with the outcomes recorded there. Refused while a change is pending, so
// that nobody is left without the way back (*pending: that change). Busy:
// another of Tavik's programs holds the lock; error: what failed.
// FiltersFailed: Tavik's filters could not be removed (error), and the
// rest stays for the next try.
enum class LeftoversResult { Removed, Pending, Busy, Failed, FiltersFailed };
LeftoversResult RemoveGuardLeftovers(DWORD* error, CPendingChange* pending);
// The argument that asks tavikctl for that, and for nothing else.
inline constexpr char kRemoveLeftoversArgument[] = "--remove-leftovers";
