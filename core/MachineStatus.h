// Everything tavikctl status reports, read in one place: the listener keys,
// the firewall's openings for the configured port, whether it can be bound,
// and the guard's pending change and last outcome. Reads only.
#pragma once

#include <windows.h>

#include "FirewallRules.h"
#include "PortMessages.h"
#include "PortProbe.h"
#include "String.h"
#include "GuardRecords.h"
#include "PendingChange.h"

struct CListenerStatus {
    CString key;
    bool read = false;   // a port was read
    int port = 0;
    bool found = false;  // a value is there, port or not: type and size say what it is
    DWORD type = REG_NONE;
    DWORD size = 0;
    const CPortMessage* failure = nullptr; // why no port was read
};

struct CMachineStatus {
    CListenerStatus listeners[2];
    bool agreeKnown = false; // both keys could be read, so whether they agree is known
    bool agree = false;  // both keys hold the same port
    // The rest is for the first key's port, and only known when it was read.
    bool listed = false; // the legacy list has its entry
    CString entry;
    CRulesStatus rules{RulesResult::Failed, S_OK};
    bool tcpRule = false, udpRule = false;
    PortState tcp = PortState::Unknown, udp = PortState::Unknown;
    bool isPending = false;
    CPendingChange pending;
    bool hasLast = false;
    CGuardRecord last;

    bool Read() const noexcept { return listeners[0].read; }
    int Port() const noexcept { return listeners[0].port; }
};

CMachineStatus ReadMachineStatus();
