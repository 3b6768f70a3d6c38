// The gate every change passes: one change at a time, under the guard's
// lock, and armed for the listener's next start before anything is
// written.
#pragma once

#include <windows.h>

#include "GuardSnapshot.h"
#include "PortChange.h"
#include "String.h"
#include "GuardLock.h"

namespace store {
class CGuardLock;
}

// Unsafe: a build without a digest of its own runs from a folder where
// others could have swapped it. Replaced: the copy for the service is not
// the program that runs. NoWayBack: a listener key holds no port to go back to.
// NotListening: the listener listens on no port, so there is nothing to go back to.
// NotElevated: this process has no administrator's rights to the guard's lock.
enum class ArmStep { Done, Pending, Unsafe, Replaced, NoWayBack, NotListening, NotElevated, Read, State, Folder, Copy, Service, Start };
struct CArmResult {
    ArmStep step = ArmStep::Done;
    DWORD error = ERROR_SUCCESS;
    const char* key = nullptr; // Read: the key under HKEY_LOCAL_MACHINE that could not be read, or null for the rules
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
    bool m_lockDenied = false;         // and whether for want of an administrator's rights
};

// What went wrong, in a sentence for the user.
CString DescribeArmFailure(const CArmResult& result);
