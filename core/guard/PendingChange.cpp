#include "PendingChange.h"

#include "GuardClock.h"
#include "StateKeys.h"
#include "TypedRegistry.h"

using namespace store;

bool ReadPendingChange(CPendingChange* pending)
{
    CRegKey key;
    if (OpenState(kPendingKey, KEY_QUERY_VALUE, key) != ERROR_SUCCESS) return false;
    DWORD port = 0, previous = 0, phase = 0, reverter = 0, timeout = 0;
    ULONGLONG recorded = 0;
    // Armed only once everything, the phase last, was written.
    if (ReadPendingPhase(key.Get(), &phase, &reverter) != ERROR_SUCCESS ||
        (phase != kPhaseArmed && phase != kPhaseReverting && phase != kPhaseRestarting) ||
        GetRegDword(key.Get(), "Port", &port) != ERROR_SUCCESS ||
        GetRegDword(key.Get(), "PreviousPort", &previous) != ERROR_SUCCESS ||
        GetRegQword(key.Get(), "TimeLeft", &recorded) != ERROR_SUCCESS)
        return false;
    if (GetRegDword(key.Get(), "RestartTimeout", &timeout) != ERROR_SUCCESS || timeout == 0) timeout = 60000;
    pending->port = static_cast<int>(port);
    pending->previousPort = static_cast<int>(previous);
    pending->timeLeftMs = TimeLeftMs(key.Get(), &pending->deadline);
    pending->reverting = phase == kPhaseReverting || phase == kPhaseRestarting;
    pending->restarting = phase == kPhaseRestarting;
    if (!pending->restarting || GetRegText(key.Get(), "Detail", &pending->detail) != ERROR_SUCCESS) pending->detail.Empty();
    if (GetRegText(key.Get(), kHeldUp, &pending->heldUp) != ERROR_SUCCESS) pending->heldUp.Empty();
    if (GetRegText(key.Get(), kEnded, &pending->ended) != ERROR_SUCCESS) pending->ended.Empty();
    if (GetRegText(key.Get(), kUnproven, &pending->unproven) != ERROR_SUCCESS) pending->unproven.Empty();
    DWORD reserved = 0;
    pending->oldPortReserved = GetRegDword(key.Get(), kOldPortReserved, &reserved) == ERROR_SUCCESS && reserved;
    if (GetRegDword(key.Get(), kReserveWhy, &pending->reserveWhy) != ERROR_SUCCESS) pending->reserveWhy = 0;
    if (GetRegDword(key.Get(), kReserveError, &pending->reserveError) != ERROR_SUCCESS) pending->reserveError = 0;
    pending->restartTimeoutMs = timeout;
    DWORD waitingFor = 0, window = 0;
    pending->waitingForRestart =
        GetRegDword(key.Get(), "WaitingFor", &waitingFor) == ERROR_SUCCESS && waitingFor == kWaitRestart;
    pending->windowMs = GetRegDword(key.Get(), "Window", &window) == ERROR_SUCCESS ? window : recorded;
    CRegKey clock;
    // Waiting for the next start, the time counts only from the guard's
    // start after a restart of the machine, which makes the clock.
    pending->counting = !pending->waitingForRestart ||
                        ::RegOpenKeyExA(key.Get(), "Clock", 0, KEY_QUERY_VALUE | kView, clock.Put()) == ERROR_SUCCESS;
    return true;
}

int SecondsLeft(const CPendingChange& p)
{
    return static_cast<int>((p.timeLeftMs + 999) / 1000);
}
