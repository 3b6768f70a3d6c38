// The processes that hold a port, each one proven: a row of the system's
// socket tables that names it, or, where the tables name no owner (Wine
// never does, nor does Windows for a socket bound and not listening), a
// socket among its own handles that is bound to the port.
#pragma once

#include <windows.h>

class CSocketTable;

struct CPortHolders {
    static constexpr int kMax = 16;
    DWORD pids[kMax] = {};
    int count = 0;
    bool Has(DWORD pid) const noexcept;
    void Add(DWORD pid) noexcept;
};

// Every process but this one that holds port, TCP or UDP, IPv4 or IPv6.
CPortHolders HoldersOf(int port);
// The same, with the TCP tables the caller has just read.
CPortHolders HoldersOf(int port, const CSocketTable& tcp4, const CSocketTable& tcp6);

// The first TCP port that process pid listens on, found among its own
// handles; false, with *port 0, where none is found (which proves nothing:
// it may listen where its handles cannot be looked at).
bool ListeningPortOf(DWORD pid, int* port);
