// What the guard last did, kept for tavikctl status and the dialog until a
// newer change is written.
#pragma once

#include <windows.h>

#include "ServiceRestart.h"
#include "String.h"
#include "UtcTime.h"

enum class GuardOutcome : DWORD {
    None = 0,
    Confirmed = 1,
    RevertedNoConfirmation = 2, // the deadline passed
    RevertedOnRequest = 3,
    RevertedRestartFailed = 4,  // applying the change failed, so it went back at once
    RevertBlocked = 5,          // the old port could not be had: the new one was kept, with its openings
    ConfirmedByConnection = 6,  // someone connected through the new port and stayed
};

struct CGuardRecord {
    GuardOutcome outcome = GuardOutcome::None;
    UtcTime time = 0;
    int port = 0;         // the change's new port
    int previousPort = 0;
    CString detail;       // why the listener could not be restarted, or why the change could not go back
    LONG openingsError = ERROR_SUCCESS; // the new port's openings could not be put back as they were
    CString remote;       // ConfirmedByConnection: the address that connected
    CString user;         // ConfirmedByConnection: the administrator whose session came in through it
    CString ended;        // what the guard ended that had taken the old port, a sentence a line
    bool restarted = true; // gone back: false when the listener never left the old port, so nothing was restarted
};

// The guard's last outcome, if it ever had one.
bool ReadGuardRecord(CGuardRecord* record);
// A newer change has been written: the last outcome, which was an older
// change's, is no longer told.
void ForgetGuardRecord();

struct CPendingChange;
namespace events {
struct CWhy;
}

namespace store {
// The outcome of the pending change: its ports and what the guard ended for
// it. False when the record could not be written. The details first and the
// outcome last: a record cut short names no outcome. restarted: false for a
// change that went back without a restart of the listener. why: the detail
// as the event gives it, language-free; a change that went back because
// applying it failed gives that failure, as recorded with it.
bool RecordOutcome(GuardOutcome outcome, const CPendingChange& pending, const char* detail,
                   LONG openingsError = ERROR_SUCCESS, const char* remote = nullptr, const char* user = nullptr,
                   bool restarted = true, const events::CWhy* why = nullptr);
// Applying the pending change failed in its restart: recorded with it, for
// the event that tells how it ended.
void RecordApplyFailure(const CRestartResult& restart);
} // namespace store
