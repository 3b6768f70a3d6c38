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
    kTakerEnded = 1026,
    kGuardRemoved = 1030,
};

// The reasons an event gives, inserted by reference ("%%2008"): messages of
// the same table, which the source also names as its ParameterMessageFile.
namespace reason {
enum : unsigned long {
    kNoGuardAsked = 2000,
    kListenerThere = 2001,
    kUnsafe = 2002,
    kReplaced = 2003,
    kPending = 2004,
    kNoWayBack = 2005,
    kNotListening = 2006,
    kNotElevated = 2007,
    kReadKey = 2008,
    kReadRules = 2009,
    kState = 2010,
    kFolder = 2011,
    kFolderFile = 2012,
    kFolderLink = 2013,
    kFolderOpen = 2014,
    kFolderInherited = 2015,
    kFolderRemade = 2016,
    kCopy = 2017,
    kService = 2018,
    kStart = 2019,
    kHeldByProcess = 2030,
    kHeldByAdminsOwn = 2031,
    kHeldByUnknown = 2032,
    kOpenManager = 2040,
    kOpenService = 2041,
    kStopRefused = 2042,
    kStopTimeout = 2043,
    kStartRefused = 2044,
    kStartTimeout = 2045,
    kRestartFailed = 2046,
};
} // namespace reason
} // namespace event_id
