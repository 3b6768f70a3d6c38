// What the guard keeps under HKLM\SOFTWARE\Tavik, in the 64-bit view, and
// how its keys are opened and made:
//
// HKLM\SOFTWARE\Tavik             LastOutcome, LastOutcomeTime, LastPort,
//                                 LastPreviousPort, LastDetail,
//                                 LastOpeningsError; Installed while a guard
//                                 or what it left is on the machine;
//                                 Leftover: a copy to delete (and
//                                 LeftoverNotScheduled, when the system would
//                                 not delete it at the next restart)
//                                 LastRemote: who connected, for a change
//                                 confirmed by a connection;
//                                 OldPortOpenings: the port whose rules stay
//                                 until the listener has left it;
//                                 OldPortFilters: the port Tavik's filters
//                                 may be on the machine for, until removed
//   Pending                       Port, PreviousPort, TimeLeft (ms),
//                                 RestartTimeout (ms), Phase, Reason, Reverter
//                                 and ReverterStarted (its process's start);
//                                 Detail while the listener will not restart;
//                                 WaitingFor (1: the listener's next start,
//                                 2: a confirmation) and Window (ms);
//                                 OldPortHeld (the guard's process id) and
//                                 OldPortHolderStarted (its start) while
//                                 the guard holds the old port; Ended: whom
//                                 the guard ended for it;
//                                 Handover: the listener stopped to move,
//                                 HandoverSeen: the guard has looked since;
//                                 Unproven: a connection that stayed without
//                                 an administrator's session; ApplyStep and
//                                 ApplyError: why applying it failed;
//                                 OldPortReserved while the filtering
//                                 platform's filters keep the old port, else
//                                 ReserveWhy and ReserveError: why not
//     Clock (volatile)            Tick: when TimeLeft was recorded, and the
//                                 Deadline (UTC FILETIME) it came to then
//     Boot (volatile)             while the machine has not restarted since
//                                 a change for the next start was armed
//     Snapshot                    what the change replaced
//
// Every key's DACL lets Administrators and SYSTEM write and Users read.
// Changes to this state are made under the guard's lock (GuardLock.h).
#pragma once

#include <windows.h>

#include "Handle.h"

namespace store {
inline constexpr char kRootKey[] = "SOFTWARE\\Tavik";
inline constexpr char kPendingKey[] = "SOFTWARE\\Tavik\\Pending";
inline constexpr char kSnapshotKey[] = "SOFTWARE\\Tavik\\Pending\\Snapshot";
// The program is 32-bit; its state lives where 64-bit tools look for it.
inline constexpr REGSAM kView = KEY_WOW64_64KEY;
inline constexpr char kClockKey[] = "SOFTWARE\\Tavik\\Pending\\Clock";
// Restarting: put back, and waiting for the listener to run on the old port.
inline constexpr DWORD kPhaseArmed = 1, kPhaseReverting = 2, kPhaseRestarting = 3;
// What an armed change waits for: the listener's next start, or a confirmation.
inline constexpr DWORD kWaitRestart = 1, kWaitConfirmation = 2;
inline constexpr char kBootKey[] = "Boot";
// Why going back waits for the old port, in the pending change.
inline constexpr char kHeldUp[] = "HeldUp";
// Set in the pending change while the guard holds the old port: the
// guard's process id, and when that process started.
inline constexpr char kOldPortHeld[] = "OldPortHeld";
inline constexpr char kOldPortHolderStarted[] = "OldPortHolderStarted";
// What the guard ended that had taken the old port, a sentence a line.
inline constexpr char kEnded[] = "Ended";
// Written by whoever stopped the listener to move it, so that the guard
// looks at once.
inline constexpr char kHandover[] = "Handover";
// The guard's answer to it, once it has looked since: the same value.
inline constexpr char kHandoverSeen[] = "HandoverSeen";
// A connection from outside that stayed without an administrator's session.
inline constexpr char kUnproven[] = "Unproven";
// Why applying the change failed (a RestartStep and its error), for the
// event that tells how it went back.
inline constexpr char kApplyStep[] = "ApplyStep";
inline constexpr char kApplyError[] = "ApplyError";
// Set in the pending change while the filtering platform keeps its old
// port (OldPortReservation.h); else why not, and the error.
inline constexpr char kOldPortReserved[] = "OldPortReserved";
inline constexpr char kReserveWhy[] = "ReserveWhy";
inline constexpr char kReserveError[] = "ReserveError";
// Under the root: Tavik's filters may be on the machine, for this port.
inline constexpr char kOldPortFilters[] = "OldPortFilters";

LONG OpenState(const char* path, REGSAM access, CRegKey& key);
// A state key with its own DACL: keys made here inherit none.
LONG CreateState(HKEY parent, const char* name, CRegKey& key);
LONG DeleteStateTree(const char* parentPath, const char* name);
LONG ReadPendingPhase(HKEY pending, DWORD* phase, DWORD* reverter);
} // namespace store
