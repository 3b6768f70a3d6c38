// What Tavik writes to the Application log: an event for each thing that
// changes the machine or decides a change's fate, in the language of the
// program that writes it, with the ports, the peer and the user as its
// insertion strings.
#pragma once

#include "GuardRecords.h"
#include "PendingChange.h"

namespace events {
// The change is in the listener keys: guarded, or not and why (null: it
// was asked for without a guard).
void ChangeWritten(int port, int previousPort, bool guarded, const char* unguardedWhy);
void Armed(int port, int previousPort, int windowSeconds);
void Applied(const CPendingChange& pending);
// The change's end, as the guard's record has it.
void Outcome(GuardOutcome outcome, const CPendingChange& pending, const char* detail, const char* remote,
             const char* user);
// Going back waits for the old port (why), or for the listener to start.
void RevertWaits(const CPendingChange& pending, const char* why);
void RestartFailed(const CPendingChange& pending, const char* why);
void GuardRemoved();
// The source, registered where no readable one is: its message file is a
// copy of the guard's program (from, proven already) beside the guard's
// folder, which stays when the guard goes, so that the events written
// stay readable.
void RegisterSource(const wchar_t* from);
} // namespace events
