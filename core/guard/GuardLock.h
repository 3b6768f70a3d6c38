// Changes to the pending state, from any process, one at a time. The lock
// is a file held open without sharing, in the guard's folder that only
// Administrators and SYSTEM may write, and only they may open it: no other
// user can take it first, hold it, or name it. It goes when it is closed,
// also when its holder dies. A name in the global namespace would not do:
// anyone can create one first.
#pragma once

#include <windows.h>

#include "WidePath.h"

namespace store {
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
    // Not held because someone else holds it, or is closing it: a lock on
    // its way out refuses with ERROR_ACCESS_DENIED too, but only to those
    // who may open it at all.
    bool Busy() const noexcept { return m_busy; }
    // Not held because this process has no administrator's rights: only
    // Administrators and SYSTEM may open the lock.
    bool Denied() const noexcept { return m_denied; }

    static constexpr DWORD kLockWaitMs = 15000;

private:
    HANDLE m_file = INVALID_HANDLE_VALUE;
    DWORD m_error = ERROR_SUCCESS;
    bool m_busy = false;
    bool m_denied = false;
};
// The lock's file, and the DACL it and the folder are made with.
CWidePath LockPath();
inline constexpr char kLockDacl[] = "D:P(A;;FA;;;SY)(A;;FA;;;BA)";
inline constexpr char kFolderDacl[] = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)";
// Why a folder that is there cannot serve, as errors of the program's own
// (bit 29 set, as Windows keeps for them), so that the refusal names the one
// that holds and the folder it holds for: the guard's, or Tavik's above it.
enum class FolderTaken : DWORD {
    File = 1,      // a file where the folder goes
    Link = 2,      // a link to another place
    Open = 3,      // users may change it, and it holds something
    Inherited = 4, // made anew, it inherits users' right to change it
    Remade = 5,    // made again by another program in the moment it was made anew
};
inline constexpr DWORD kFolderTakenError = 0x20000000;
inline constexpr DWORD kTavikFolderTaken = 0x10;
constexpr DWORD FolderTakenError(FolderTaken why, bool tavikFolder)
{
    return kFolderTakenError | (tavikFolder ? kTavikFolderTaken : 0) | static_cast<DWORD>(why);
}
constexpr bool IsFolderTaken(DWORD error) { return (error & 0xFFFFFF00) == kFolderTakenError; }
constexpr FolderTaken TakenWhy(DWORD error) { return static_cast<FolderTaken>(error & 0xF); }
constexpr bool TakenIsTavikFolder(DWORD error) { return (error & kTavikFolderTaken) != 0; }

// The guard's folder, made with its DACL, in Tavik's folder. Each stays as
// it is where it is a folder of its own that users cannot change, and is
// made anew where it holds nothing (Tavik's with what it inherits); else
// FolderTakenError. A portable's event message file lives in Tavik's folder.
DWORD MakeGuardFolder();
// The guard's folder, and Tavik's above it, each where it is empty.
void RemoveGuardFolder();
} // namespace store
