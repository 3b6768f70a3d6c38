// The old port, held by the guard from the moment the listener has left it
// until the change is confirmed or goes back: once the listener is off a
// port, binding it needs no rights, and a program that took it would stop
// the way back. TCP and UDP, IPv4 and IPv6, each with exclusive use, bound
// and never listening, so that nothing can connect to it.
#pragma once
#include "PendingChange.h"

#include <winsock2.h>

class COldPortHold {
public:
    COldPortHold() noexcept = default;
    COldPortHold(const COldPortHold&) = delete;
    COldPortHold& operator=(const COldPortHold&) = delete;
    ~COldPortHold();

    // Takes what it can of port, and keeps it; true once all of it is held
    // (an address family that the machine lacks has nothing to hold).
    bool Hold(int port) noexcept;
    void Release() noexcept;
    bool HoldsAny() const noexcept;
    int Port() const noexcept { return m_port; }

private:
    static constexpr int kSockets = 4; // TCP and UDP, each IPv4 and IPv6
    SOCKET m_sockets[kSockets] = {INVALID_SOCKET, INVALID_SOCKET, INVALID_SOCKET, INVALID_SOCKET};
    bool m_absent[kSockets] = {};
    int m_port = 0;
};

// How soon the guard tries again to take what it could not of the old port
// (held by the admin's own programs, say): every 50 ms for the first five
// seconds, then once a second.
class CRetakePace {
public:
    // The pause before the next try; 0 once all of it is held.
    DWORD Next(bool allHeld) noexcept;

    static constexpr DWORD kRetakeMs = 50, kSlowRetakeMs = 1000;
    static constexpr int kQuickRetakes = 100;

private:
    int m_misses = 0;
};

struct CPendingChange;

namespace store {
// The pending change's mark that the guard holds the old port: whoever goes
// back waits for the guard to let go of it first. It names the guard's
// process, whose sockets go with it.
void MarkOldPortHeld(bool held);
// Whether the mark is there and its process may still run: a mark left by
// a guard that ended without taking it away holds nothing.
bool OldPortMarkedHeld();
} // namespace store

// The guard's hold of a pending change's old port, and the change's mark
// of it, together.
class CGuardsHold {
public:
    CGuardsHold() noexcept = default;
    CGuardsHold(const CGuardsHold&) = delete;
    CGuardsHold& operator=(const CGuardsHold&) = delete;
    // A guard that stops lets go, and says so: its mark would hold up the
    // next going back while nothing holds the port.
    ~CGuardsHold() { LetGo(); }
    // Held while the listener is off it and both keys name the pending
    // port; true when all of it is held, or none needs to be.
    bool Keep(const CPendingChange& pending);
    // Just before going back, or once nothing is pending.
    void LetGo();
    // Every socket of port bound by the guard, exclusively: nobody else can
    // hold any of it, the listener included.
    bool HoldsAll(int port) const noexcept { return m_all && m_hold.Port() == port; }

private:
    void Mark(bool held);
    COldPortHold m_hold;
    bool m_all = false, m_marked = false;
};
