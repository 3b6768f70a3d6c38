
#include "GuardClock.h"

#include "TypedRegistry.h"
#include "GuardLock.h"
#include "StateKeys.h"

// The time left, counted on the monotonic tick, and the window's start.
namespace store {
ULONGLONG TimeLeftMs(HKEY pending, UtcTime* deadline)
{
    ULONGLONG left = 0, tick = 0;
    if (GetRegQword(pending, "TimeLeft", &left) != ERROR_SUCCESS) left = 0;
    CRegKey clock;
    const bool thisBoot = ::RegOpenKeyExA(pending, "Clock", 0, KEY_QUERY_VALUE | kView, clock.Put()) == ERROR_SUCCESS &&
                          GetRegQword(clock.Get(), "Tick", &tick) == ERROR_SUCCESS;
    const ULONGLONG now = ::GetTickCount64();
    // Recorded before the machine restarted: nothing has passed since.
    if (thisBoot && tick <= now) left = now - tick < left ? left - (now - tick) : 0;
    // As recorded with the time left; after a restart of the machine, from now.
    if (deadline && (!thisBoot || GetRegQword(clock.Get(), "Deadline", deadline) != ERROR_SUCCESS))
        *deadline = NowUtc() + left * (kUtcSecond / 1000);
    return left;
}

LONG RecordTimeLeft(HKEY pending, ULONGLONG timeLeftMs)
{
    CRegKey clock;
    LONG status = ::RegCreateKeyExA(pending, "Clock", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS | kView, nullptr,
                                    clock.Put(), nullptr);
    // The tick first: a record cut short after it counts the time since the
    // last record not at all (the deadline comes that much later), never
    // twice (it would come that much early).
    if (status == ERROR_SUCCESS) status = SetRegQword(clock.Get(), "Tick", ::GetTickCount64());
    if (status == ERROR_SUCCESS) status = SetRegQword(pending, "TimeLeft", timeLeftMs);
    // For people, the same moment on the wall clock: every reader until the
    // next record shows the same deadline.
    if (status == ERROR_SUCCESS)
        status = SetRegQword(clock.Get(), "Deadline", NowUtc() + timeLeftMs * (kUtcSecond / 1000));
    return status;
}

bool RefreshTimeLeft()
{
    CGuardLock lock(1000);
    CRegKey key;
    DWORD phase = 0, reverter = 0, waitingFor = 0;
    if (!lock.Held() || OpenState(kPendingKey, KEY_ALL_ACCESS, key) != ERROR_SUCCESS ||
        ReadPendingPhase(key.Get(), &phase, &reverter) != ERROR_SUCCESS || phase != kPhaseArmed)
        return false;
    CRegKey boot;
    // The machine has not restarted since the change was armed for the next
    // start: no time counts, whatever restarts the service meanwhile.
    if (GetRegDword(key.Get(), "WaitingFor", &waitingFor) == ERROR_SUCCESS && waitingFor == kWaitRestart &&
        ::RegOpenKeyExA(key.Get(), kBootKey, 0, KEY_QUERY_VALUE | kView, boot.Put()) == ERROR_SUCCESS)
        return true;
    return RecordTimeLeft(key.Get(), TimeLeftMs(key.Get())) == ERROR_SUCCESS;
}

bool BeginWindow()
{
    CGuardLock lock(1000);
    CRegKey key;
    DWORD phase = 0, reverter = 0, waitingFor = 0, window = 0;
    if (!lock.Held() || OpenState(kPendingKey, KEY_ALL_ACCESS, key) != ERROR_SUCCESS ||
        ReadPendingPhase(key.Get(), &phase, &reverter) != ERROR_SUCCESS || phase != kPhaseArmed)
        return false;
    if (GetRegDword(key.Get(), "WaitingFor", &waitingFor) != ERROR_SUCCESS || waitingFor != kWaitRestart) return true;
    if (GetRegDword(key.Get(), "Window", &window) != ERROR_SUCCESS) window = 0;
    // The whole window from now, then what it waits for: a reader never
    // sees a confirmation waited for with the time of the boot's count.
    if (RecordTimeLeft(key.Get(), window) != ERROR_SUCCESS ||
        SetRegDword(key.Get(), "WaitingFor", kWaitConfirmation) != ERROR_SUCCESS)
        return false;
    ::RegDeleteKeyExA(key.Get(), kBootKey, kView, 0);
    return true;
}
} // namespace store
