// What Tavik writes to the Application log: an event for each thing that
// changes the machine or decides a change's fate. Its insertion strings
// carry only what has no language (ports, addresses, users, programs,
// paths, error codes); a reason is a message of its own, inserted by
// reference, which the viewer reads in the reader's language.
#pragma once

#include <windows.h>

#include "GuardGate.h"
#include "GuardRecords.h"
#include "PendingChange.h"
#include "ServiceRestart.h"
#include "WidePath.h"

namespace events {
// Why, as an event gives it: a reason of the message table's own (0: none),
// and what it is about, language-free ("" for nothing).
struct CWhy {
    DWORD reason = 0;
    CWidePath object; // a key, a folder, a file, a service, or a program
    CWidePath number; // an error code, a process, or seconds
    CWidePath second; // a second number: a restart's time limit
};
CWhy ArmFailure(const CArmResult& result);
CWhy RestartFailure(const CRestartResult& result, DWORD timeoutSeconds);
// The old port is held: by holder (0: nobody the system names), whose
// program is image where it is the admin's own or the system's.
CWhy HeldBy(DWORD holder, const CString& image);
CWhy Reason(DWORD reason);

// The change is in the listener keys: guarded, or not and why.
void ChangeWritten(int port, int previousPort, bool guarded, const CWhy& unguardedWhy);
void Armed(int port, int previousPort, int windowSeconds);
void Applied(const CPendingChange& pending);
// The change's end, as the guard's record has it; why: the restart or the
// old port that stood in the way, where there is one.
void Outcome(GuardOutcome outcome, const CPendingChange& pending, const CWhy* why, const char* remote,
             const char* user);
// Going back waits for the old port (why), or for the listener to start.
void RevertWaits(const CPendingChange& pending, const CWhy& why);
void RestartFailed(const CPendingChange& pending, const CWhy& why);
// The guard ended a process of a user without an administrator's rights
// that had taken the old port (user: its token's user, null where unknown).
void TakerEnded(DWORD pid, const wchar_t* image, PSID user, int port);
void GuardRemoved();
// The source, registered where no readable one is: its message file is a
// copy of the guard's program (from, proven already) in Tavik's folder,
// which stays when the guard goes, so that the events written stay
// readable. The folder is the one the guard's lock made fit.
void RegisterSource(const wchar_t* from);
} // namespace events
