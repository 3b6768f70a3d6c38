// The IDs of Tavik's events in the Application log, as Events.mc numbers
// its messages.
#pragma once

namespace event_id {
enum : unsigned long {
    kChangeGuarded = 1000,
    kChangeUnguarded = 1001,
    kGuardArmed = 1002,
    kApplied = 1003,
    kConfirmedByHand = 1010,
    kConfirmedByConnection = 1011,
    kRevertedNoConfirmation = 1020,
    kRevertedOnRequest = 1021,
    kRevertBlocked = 1022,
    kRevertWaits = 1023,
    kRestartFailed = 1024,
    kApplyFailedReverted = 1025,
    kGuardRemoved = 1030,
};
} // namespace event_id
