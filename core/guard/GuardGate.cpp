#include "GuardGate.h"

#include <new>

#include "GuardEvents.h"
#include "FolderTrust.h"
#include "GuardInstall.h"
#include "GuardLock.h"
#include "GuardPaths.h"
#include "GuardService.h"
#include "GuardTexts.h"
#include "PendingChange.h"
#include "StateKeys.h"
#include "Wide.h"
#include "GuardSnapshot.h"

using namespace store;

int CGuardGate::WaitingPort()
{
    CPendingChange pending;
    return ReadPendingChange(&pending) ? pending.port : 0;
}

bool CGuardGate::Enter(int* waitingPort)
{
    *waitingPort = 0;
    Leave();
    m_lockError = ERROR_SUCCESS;
    m_lockDenied = false;
    // From the process heap, not operator new: that would bring the C++
    // library's exception machinery into both programs for one allocation.
    void* place = ::HeapAlloc(::GetProcessHeap(), 0, sizeof(store::CGuardLock));
    if (!place) return false;
    m_lock = ::new (place) store::CGuardLock;
    CPendingChange pending;
    const bool waiting = ReadPendingChange(&pending);
    if (waiting) *waitingPort = pending.port;
    if (m_lock->Held() && !waiting) return true;
    // A lock that cannot be made at all (no program folder) leaves nobody
    // able to arm a change meanwhile: only one held elsewhere stops this one.
    const bool busy = !m_lock->Held() && m_lock->Busy();
    m_lockError = m_lock->Error();
    m_lockDenied = m_lock->Denied();
    Leave();
    return !waiting && !busy;
}

void CGuardGate::Leave()
{
    if (!m_lock) return;
    m_lock->~CGuardLock();
    ::HeapFree(::GetProcessHeap(), 0, m_lock);
    m_lock = nullptr;
}

CArmResult CGuardGate::Arm(const CGuardSnapshot& snapshot, int revertSeconds, DWORD restartTimeoutMs, bool forNextStart)
{
    // No lock, because its folder could not be made: a failure of its own.
    if (!m_lock || !m_lock->Held()) {
        if (m_lock ? m_lock->Denied() : m_lockDenied) return {ArmStep::NotElevated, ERROR_ACCESS_DENIED};
        return {ArmStep::Folder, m_lock ? m_lock->Error() : m_lockError};
    }
    const CArmResult armed = ArmHeld(snapshot, revertSeconds, restartTimeoutMs, forNextStart);
    if (armed.step == ArmStep::Done) events::Armed(snapshot.Port(), snapshot.PreviousPort(), revertSeconds);
    return armed;
}

void CGuardGate::Disarm()
{
    if (m_lock && m_lock->Held()) store::Disarm();
}

CString DescribeArmFailure(const CArmResult& r)
{
    CString text;
    switch (r.step) {
    case ArmStep::Unsafe: {
        wchar_t folder[MAX_PATH] = L"";
        if (!RunningFolder(folder, MAX_PATH)) folder[0] = L'\0';
        text.Format(guard_msg::kArmUnsafe, static_cast<const char*>(NarrowText(folder)));
        break;
    }
    case ArmStep::Replaced: text = guard_msg::kArmReplaced; break;
    case ArmStep::Pending: text = guard_msg::kArmPending; break;
    case ArmStep::NoWayBack: text = guard_msg::kArmNoWayBack; break;
    case ArmStep::NotListening: text = guard_msg::kArmNotListening; break;
    case ArmStep::NotElevated: text = guard_msg::kArmNotElevated; break;
    case ArmStep::Read:
        if (r.key) text.Format(guard_msg::kArmReadKey, r.key, r.error);
        else text.Format(guard_msg::kArmReadRules, r.error);
        break;
    case ArmStep::State: text.Format(guard_msg::kArmState, kRootKey, r.error); break;
    case ArmStep::Folder: {
        const bool tavikFolder = IsFolderTaken(r.error) && TakenIsTavikFolder(r.error);
        const CString folder = NarrowText(tavikFolder ? ProgramFolder() : GuardFolder());
        if (!IsFolderTaken(r.error)) {
            text.Format(guard_msg::kArmFolder, static_cast<const char*>(folder), r.error);
            break;
        }
        const char* why = guard_msg::kTakenRemade;
        switch (TakenWhy(r.error)) {
        case FolderTaken::File: why = guard_msg::kTakenFile; break;
        case FolderTaken::Link: why = guard_msg::kTakenLink; break;
        case FolderTaken::Open: why = guard_msg::kTakenOpen; break;
        case FolderTaken::Inherited: why = guard_msg::kTakenInherited; break;
        case FolderTaken::Remade: break;
        }
        text.Format(guard_msg::kArmFolderTaken, static_cast<const char*>(folder), why);
        break;
    }
    case ArmStep::Copy: text.Format(guard_msg::kArmCopy, static_cast<const char*>(NarrowText(store::CopyPath())), r.error); break;
    case ArmStep::Service: text.Format(guard_msg::kArmService, kGuardServiceName, r.error); break;
    case ArmStep::Start: text.Format(guard_msg::kArmStart, kGuardServiceName, r.error); break;
    case ArmStep::Done: break;
    }
    return text;
}
