// A change applied at once that goes back by itself unless it is confirmed
// in time: the guard.
//
// Arming records what the change replaced (the snapshot) under
// HKLM\SOFTWARE\Tavik in the 64-bit view, copies the running program into a
// folder that only Administrators and SYSTEM may change, and installs that
// copy as a service of its own (LocalSystem, automatic start, "--guard").
// The service control manager keeps it through a closed dialog, a dropped
// session and a restart of the machine. At the deadline it puts the
// snapshot back, restarts the listener, records the outcome and removes
// itself. Confirming, or going back at once, from either front does the
// same without waiting, and removes the guard.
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
//                                 until the listener has left it
//   Pending                       Port, PreviousPort, TimeLeft (ms),
//                                 RestartTimeout (ms), Phase, Reason, Reverter
//                                 and ReverterStarted (its process's start);
//                                 Detail while the listener will not restart;
//                                 WaitingFor (1: the listener's next start,
//                                 2: a confirmation) and Window (ms)
//     Clock (volatile)            Tick: when TimeLeft was recorded, and the
//                                 Deadline (UTC FILETIME) it came to then
//     Boot (volatile)             while the machine has not restarted since
//                                 a change for the next start was armed
//     Snapshot                    what the change replaced
// Every key's DACL lets Administrators and SYSTEM write and Users read.
// Changes to this state are made under %ProgramFiles%\Tavik\guard.lock
// (GuardStore.h).
#pragma once

#include <windows.h>

#include "GuardLimits.h"
#include "GuardSnapshot.h"
#include "OldOpenings.h"
#include "PortChange.h"
#include "PortKeys.h"
#include "ServiceRestart.h"
#include "String.h"
#include "UtcTime.h"

namespace store {
class CGuardLock;
}

inline constexpr char kGuardServiceName[] = "TavikGuard";
inline constexpr char kGuardArgument[] = "--guard";

enum class GuardOutcome : DWORD {
    None = 0,
    Confirmed = 1,
    RevertedNoConfirmation = 2, // the deadline passed
    RevertedOnRequest = 3,
    RevertedRestartFailed = 4,  // applying the change failed, so it went back at once
    RevertBlocked = 5,          // the old port could not be had: the new one was kept, with its openings
    ConfirmedByConnection = 6,  // someone connected through the new port and stayed
};

struct CPendingChange {
    int port = 0;
    int previousPort = 0;
    ULONGLONG timeLeftMs = 0; // counted on the monotonic tick
    UtcTime deadline = 0;     // for people: the wall clock when the time left was recorded, plus it
    bool reverting = false;  // being put back now
    bool restarting = false; // put back; the listener has not run on the old port yet
    CString detail;          // restarting: why the last restart failed
    // The old port was found taken at the deadline or on request: why. The
    // change waits, and the guard keeps trying to go back until it is free.
    CString heldUp;
    DWORD restartTimeoutMs = 60000;
    // Armed for the listener's next start, which has not come: the old port
    // still works, and nothing happens until the listener is on the new one.
    bool waitingForRestart = false;
    // Waiting for it after a restart of the machine: the time left counts,
    // and the change goes back if the listener never gets to the new port.
    bool counting = true;
    ULONGLONG windowMs = 0; // the whole window, from the listener's start on the new port
};

struct CGuardRecord {
    GuardOutcome outcome = GuardOutcome::None;
    UtcTime time = 0;
    int port = 0;         // the change's new port
    int previousPort = 0;
    CString detail;       // why the listener could not be restarted, or why the change could not go back
    LONG openingsError = ERROR_SUCCESS; // the new port's openings could not be put back as they were
    CString remote;       // ConfirmedByConnection: the address that connected
};

// The change waiting for confirmation, if there is one.
bool ReadPendingChange(CPendingChange* pending);
// Whole seconds until its deadline, rounded up; 0 once it has passed.
int SecondsLeft(const CPendingChange& pending);
// Unsafe: a build without a digest of its own runs from a folder where
// others could have swapped it. Replaced: the copy for the service is not
// the program that runs. NoWayBack: a listener key holds no port to go back to.
// NotListening: the listener listens on no port, so there is nothing to go back to.
enum class ArmStep { Done, Pending, Unsafe, Replaced, NoWayBack, NotListening, State, Folder, Copy, Service, Start };
struct CArmResult {
    ArmStep step = ArmStep::Done;
    DWORD error = ERROR_SUCCESS;
};
// For a change: the port of the change that waits, from the guard's state.
class CGuardGate : public CChangeGate {
public:
    CGuardGate() noexcept = default;
    CGuardGate(const CGuardGate&) = delete;
    CGuardGate& operator=(const CGuardGate&) = delete;
    ~CGuardGate() override { Leave(); }
    int WaitingPort() override;
    // Under the guard's lock.
    bool Enter(int* waitingPort) override;
    void Leave() override;
    // Entered: records the snapshot and the time left, and installs and
    // starts the guard, for the change about to be written. On failure
    // nothing of it is left behind. forNextStart: the window begins only
    // once the listener listens on the new port (its next start, by a
    // restart of the machine or of the service).
    CArmResult Arm(const CGuardSnapshot& snapshot, int revertSeconds, DWORD restartTimeoutMs, bool forNextStart);
    // Entered: takes back what Arm did, for a write that failed.
    void Disarm();

private:
    store::CGuardLock* m_lock = nullptr;
    DWORD m_lockError = ERROR_SUCCESS; // why the lock was not held, the last time
};
// The guard's last outcome, if it ever had one.
bool ReadGuardRecord(CGuardRecord* record);
// A newer change has been written: the last outcome, which was an older
// change's, is no longer told.
void ForgetGuardRecord();

// What went wrong, in a sentence for the user.
CString DescribeArmFailure(const CArmResult& result);

enum class ConfirmResult {
    NothingPending,
    Busy,         // another of Tavik's programs is changing the guard's state: try again
    Reverting,    // the guard is putting it back already
    KeysChanged,  // a listener key no longer holds the pending port: nothing confirmed
    NotListening, // the listener does not listen on the new port: nothing confirmed
    Confirmed,
};
// Keeps the pending change and removes the guard.
ConfirmResult ConfirmPendingChange();

struct CRevertResult {
    // Locked: another of Tavik's programs is changing the guard's state;
    // Busy: the change is being put back already, by a process alive.
    // Blocked: the old port is another program's or the system's; the new
    // port stays, with its openings (holder: its process, or 0; detail: the
    // sentence that says so), and the guard keeps trying (retrying).
    enum Kind { NothingPending, Locked, Busy, Reverted, RestartFailed, RestoreFailed, Blocked } kind = NothingPending;
    unsigned long holder = 0;
    bool restarted = true; // Reverted: false when the listener never left the old port, so nothing was restarted
    bool retrying = false; // RestartFailed, Blocked: the guard stays and tries again
    CString detail;
    int port = 0;      // the port put back
    int newPort = 0;   // the change's port, left behind
    CRestartResult restart;
    DWORD restartTimeoutMs = 60000;
    LONG error = ERROR_SUCCESS;
};
// Puts the snapshot back now, restarts the listener, records why and
// removes the guard. A restore that fails is tried again by the guard.
CRevertResult RevertPendingChange(GuardOutcome reason);

// Applies at once the change that waits under the guard for the listener's
// next start (port, previousPort: the one the caller wrote): under the
// lock, it becomes a change that waits for its confirmation, with
// revertSeconds from now, its state and both listener keys flushed to
// disk; then the listener is restarted, and the change goes back at once
// when the restart fails. Gone: that change no longer waits as it did
// (kept, put back, or another one now): nothing is restarted.
struct CApplyResult {
    enum Kind { Applied, Gone, Busy, Failed, RestartFailed } kind = Applied;
    LONG error = ERROR_SUCCESS;        // Failed: why the state could not be changed
    CRestartResult restart;            // RestartFailed: why
    CRevertResult back;                // RestartFailed: going back
    CPendingChange pending;            // Applied: the change that waits now
    // Applied: whether the listener was seen listening on the new port
    // afterwards, and where it was seen when it was not (0: nowhere, or
    // the system cannot say: listenerKnown).
    bool inEffect = false;
    bool listenerKnown = false;
    int listenerPort = 0;
};
CApplyResult ApplyPendingNow(int port, int previousPort, int revertSeconds, DWORD restartTimeoutMs);
// After a restart of the listener for port: whether it listens there,
// looked at for a few seconds, and where it listens when it does not.
void SeeListener(int port, CApplyResult& result);
// Where the listener was seen instead, in a sentence for the user.
CString DescribeListenerSeen(const CApplyResult& result);

// Confirms the pending change by a connection from remote that came in
// through its port; the guard calls this. Removes nothing of the guard's.
ConfirmResult ConfirmByConnection(const char* remote);


// Removes what an earlier guard left behind (a restart of the machine can
// leave its service, its folder or a copy it could not delete), when no
// change is pending. Quick when there is nothing.
void CleanUpGuard();

// Everything Tavik's guard put on the machine, for an uninstall: its
// service, its copy, its folder where nothing else is in it, and its key
// with the outcomes recorded there. Refused while a change is pending, so
// that nobody is left without the way back (*pending: that change). Busy:
// another of Tavik's programs holds the lock; error: what failed.
enum class LeftoversResult { Removed, Pending, Busy, Failed };
LeftoversResult RemoveGuardLeftovers(DWORD* error, CPendingChange* pending);
// The argument that asks tavikctl for that, and for nothing else.
inline constexpr char kRemoveLeftoversArgument[] = "--remove-leftovers";

// Whether the command line is the guard's ("program --guard"); the program
// then runs RunGuard and nothing else.
bool IsGuardCommandLine(const char* commandLine);
int RunGuard();

// Opens this program's own file so that, for as long as it runs, nobody can
// change, rename or delete it: the guard is copied from what is held. Called
// first thing, before anyone could put another program in its place.
void HoldOwnImage();

// Tavik's folder under Program Files, where the MSI installs the programs.
CString ProgramFolder();
// The guard's own folder in it: the copy the service runs, and the lock.
CString GuardFolder();
