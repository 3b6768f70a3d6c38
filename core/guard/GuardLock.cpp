
#include "GuardLock.h"

#include "Security.h"
#include "Wide.h"
#include "GuardPaths.h"

// The lock under which the guard's state changes, and the folder it lives in.
namespace store {
namespace {
constexpr wchar_t kLockName[] = L"guard.lock";
} // namespace

CWidePath LockPath() { return GuardFolder() + L"\\" + kLockName; }

namespace {
// Why a folder that is there cannot serve as it is: a folder of its own (no
// link to another place), which users at large cannot change.
DWORD Unfit(const wchar_t* folder)
{
    const DWORD attributes = ::GetFileAttributesW(folder);
    // Gone again since it was found there: taken away by another program.
    if (attributes == INVALID_FILE_ATTRIBUTES) return static_cast<DWORD>(FolderTaken::Remade);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return static_cast<DWORD>(FolderTaken::File);
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return static_cast<DWORD>(FolderTaken::Link);
    if (UsersMayWriteFolder(folder)) return static_cast<DWORD>(FolderTaken::Open);
    return 0;
}

// Makes folder (security: nullptr for what it inherits), or takes the one
// there where it is fit. Something else there (a folder that others may
// have put things in, or a link) goes when it holds nothing, and is made
// anew; one that holds anything, or a file, stays, and nothing of Tavik's
// ever goes there. Nothing in it is deleted: a name in it could lead
// anywhere by the time it were.
DWORD MakeFitFolder(const wchar_t* folder, SECURITY_ATTRIBUTES* security, bool tavikFolder)
{
    if (!::CreateDirectoryW(folder, security)) {
        if (::GetLastError() != ERROR_ALREADY_EXISTS) return ::GetLastError();
        const DWORD why = Unfit(folder);
        if (!why) return ERROR_SUCCESS;
        if (!::RemoveDirectoryW(folder)) return FolderTakenError(static_cast<FolderTaken>(why), tavikFolder);
        // Made again by someone else meanwhile.
        if (!::CreateDirectoryW(folder, security)) return FolderTakenError(FolderTaken::Remade, tavikFolder);
    }
    // What Tavik's folder inherits, where Program Files lets users write.
    if (!security && UsersMayWriteFolder(folder)) return FolderTakenError(FolderTaken::Inherited, tavikFolder);
    return ERROR_SUCCESS;
}
} // namespace

DWORD MakeGuardFolder()
{
    CSecurity dacl(kFolderDacl);
    if (!dacl.Get()) return ::GetLastError();
    // Tavik's folder under Program Files, where the MSI puts the programs
    // and a portable's event message file goes, keeps what it has or
    // inherits: only the guard's own folder gets a DACL of Tavik's. Both are
    // checked alike, since whoever may change Tavik's may swap the guard's.
    DWORD status = MakeFitFolder(ProgramFolder(), nullptr, true);
    // Made with its DACL, in the one call: never there with another.
    if (status == ERROR_SUCCESS) status = MakeFitFolder(GuardFolder(), dacl.Attributes(), false);
    return status;
}

void RemoveGuardFolder()
{
    // Each goes only where nothing else is in it.
    ::RemoveDirectoryW(GuardFolder());
    ::RemoveDirectoryW(ProgramFolder());
}

CGuardLock::CGuardLock(DWORD waitMs) noexcept
{
    m_error = MakeGuardFolder();
    if (m_error != ERROR_SUCCESS) {
        m_denied = m_error == ERROR_ACCESS_DENIED && !ProcessIsElevated();
        return;
    }
    CSecurity dacl(kLockDacl);
    if (!dacl.Get()) {
        m_error = ::GetLastError();
        return;
    }
    const CWidePath path = LockPath();
    const DWORD started = ::GetTickCount();
    for (int remade = 0;;) {
        m_file = ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, dacl.Attributes(), OPEN_ALWAYS,
                               FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (m_file != INVALID_HANDLE_VALUE) return;
        m_error = ::GetLastError();
        // The last holder took the empty folder away meanwhile: made again.
        if (m_error == ERROR_PATH_NOT_FOUND && ++remade < 5 && MakeGuardFolder() == ERROR_SUCCESS) continue;
        if (m_error != ERROR_SHARING_VIOLATION && m_error != ERROR_ACCESS_DENIED) return;
        // Refused to a process without an administrator's rights: no
        // holder's end changes that. To one with them, it is held by
        // another process, or on its way out after the last holder closed
        // it: both end soon.
        if (m_error == ERROR_ACCESS_DENIED && !ProcessIsElevated()) {
            m_denied = true;
            return;
        }
        if (::GetTickCount() - started >= waitMs) {
            m_busy = true;
            return;
        }
        ::Sleep(20);
    }
}

CGuardLock::~CGuardLock()
{
    if (m_file == INVALID_HANDLE_VALUE) return;
    ::CloseHandle(m_file);
    // The folder goes with the lock where nothing else is in it: a change
    // without a guard leaves nothing behind.
    RemoveGuardFolder();
}
} // namespace store
