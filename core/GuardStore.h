// What the guard keeps under HKLM\SOFTWARE\Tavik, and the lock under which
// it changes: shared by arming, confirming, going back and the guard's
// service. Only core's guard files include this.
#pragma once

#include "Guard.h"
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

// The time left is counted on the system's monotonic tick, never on the
// wall clock, which time sync, a restored snapshot or a reset clock may move
// by hours. Pending\TimeLeft holds the milliseconds left when last recorded;
// the volatile Pending\Clock\Tick, the tick then. A restart of the machine
// takes the volatile key away, and the count resumes from the time left
// last recorded: the time the machine was off does not count.
// *deadline, when asked for: the wall clock's moment it comes to, as recorded.
ULONGLONG TimeLeftMs(HKEY pending, UtcTime* deadline = nullptr);
// Records the time left now (the guard does so at least every 10 s).
LONG RecordTimeLeft(HKEY pending, ULONGLONG timeLeftMs);
// Under the lock, records the armed change's time left as it is now; false
// when that could not be done this time. A change that waits for the
// listener's next start counts no time before the machine has restarted;
// after that, the first record starts the count.
bool RefreshTimeLeft();
// Under the lock: the listener is on the pending port, so a change that
// waited for its next start now waits for a confirmation, with its whole
// window. True when that is what it waits for now.
bool BeginWindow();

LONG OpenState(const char* path, REGSAM access, CRegKey& key);
// A state key with its own DACL: keys made here inherit none.
LONG CreateState(HKEY parent, const char* name, CRegKey& key);
LONG DeleteStateTree(const char* parentPath, const char* name);
LONG ReadPendingPhase(HKEY pending, DWORD* phase, DWORD* reverter);
// False when the record could not be written.
bool RecordOutcome(GuardOutcome outcome, int port, int previousPort, const char* detail,
                   LONG openingsError = ERROR_SUCCESS, const char* remote = nullptr);

// Changes to the pending state, from any process, one at a time. The lock
// is a file held open without sharing, in the program folder that only
// Administrators and SYSTEM may write, and only they may open it: no other
// user can take it first, hold it, or name it. It goes when it is closed,
// also when its holder dies.
class CGuardLock {
public:
    // Waits up to waitMs for another holder to finish.
    explicit CGuardLock(DWORD waitMs = kLockWaitMs) noexcept;
    CGuardLock(const CGuardLock&) = delete;
    CGuardLock& operator=(const CGuardLock&) = delete;
    ~CGuardLock();
    bool Held() const noexcept { return m_file != INVALID_HANDLE_VALUE; }
    // Why it is not held.
    DWORD Error() const noexcept { return m_error; }
    // Not held because someone else holds it.
    bool Busy() const noexcept { return m_error == ERROR_SHARING_VIOLATION || m_error == ERROR_ACCESS_DENIED; }

    static constexpr DWORD kLockWaitMs = 15000;

private:
    HANDLE m_file = INVALID_HANDLE_VALUE;
    DWORD m_error = ERROR_SUCCESS;
};
// The lock's file, and the DACL it and the folder are made with.
CString LockPath();
inline constexpr char kLockDacl[] = "D:P(A;;FA;;;SY)(A;;FA;;;BA)";
inline constexpr char kFolderDacl[] = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)";
// The guard's folder, made with its DACL; one that is there is left as it is.
DWORD MakeGuardFolder();
// The guard's folder, and Tavik's above it, each where it is empty.
void RemoveGuardFolder();

// Both listener keys hold port: the change to keep is the one in force.
bool KeysHold(int port);
// Why going back waits for the old port, in the pending change.
inline constexpr char kHeldUp[] = "HeldUp";
// Set in the pending change while the guard holds the old port.
inline constexpr char kOldPortHeld[] = "OldPortHeld";
void MarkOldPortHeld(bool held);

// Under the lock: the pending change becomes ours to put back, unless
// someone alive is doing that already.
CRevertResult::Kind Claim(GuardOutcome reason, CPendingChange* pending);
// Puts the claimed change back. attempts: how often the listener's restart
// is tried. A restart that fails but may work later leaves the change in
// the restarting phase (retrying), for the guard to try again.
CRevertResult FinishRevert(const CPendingChange& pending, int attempts);
// The guard's next try at restarting the listener on the old port.
CRevertResult RetryRestart(const CPendingChange& pending);

// Removes the guard's service and its copy (the guard, stopped, leaves the
// state as it is); the error of a stop or delete that was refused.
DWORD RemoveGuardService();
// Copies the running program, as held since start-up, to copy, which only
// Administrators and SYSTEM may change and Users may read and run, and
// proves the copy to be it (kErrorImageNotProven, and no copy, when not).
DWORD CopyRunningImage(const CString& copy);
// The copy the guard's service runs, in the guard's folder.
inline constexpr char kCopyName[] = "tavik-guard.exe";
CString CopyPath();
// Arms the guard (CGuardGate::Arm), for a caller that holds the lock.
CArmResult ArmHeld(const CGuardSnapshot& snapshot, int revertSeconds, DWORD restartTimeoutMs, bool forNextStart);
// Takes back an arming that cannot go on: the guard and its state go, and
// no outcome is recorded, because nothing happened.
void Disarm();
// A file that cannot go now goes when the machine restarts, and the next
// start of Tavik or tavikctl tries again.
void DeleteLater(const char* path);
// A path under the system's Windows folder.
CString SystemFolderPath(const char* name);
} // namespace store
