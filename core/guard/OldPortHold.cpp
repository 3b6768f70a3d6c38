#include "OldPortHold.h"
#include "Trace.h"

#include "OldPortTakers.h"

#include "PortProbe.h"
#include "GuardLock.h"
#include "StateKeys.h"
#include "PendingChange.h"
#include "PortOwners.h"
#include "PortRecords.h"
#include "ProcessStart.h"
#include "TypedRegistry.h"

bool COldPortHold::Hold(int port) noexcept
{
    if (port != m_port) Release();
    m_port = port;
    bool all = true;
    for (int i = 0; i < kSockets; ++i) {
        if (m_sockets[i] == INVALID_SOCKET && !m_absent[i]) {
            const int family = i % 2 ? AF_INET6 : AF_INET;
            int error = 0;
            m_sockets[i] = BindExclusively(port, i < 2 ? PortProtocol::Tcp : PortProtocol::Udp, family, &error);
            // A machine without IPv6 has nothing there to hold.
            m_absent[i] = m_sockets[i] == INVALID_SOCKET && family == AF_INET6 && error == WSAEAFNOSUPPORT;
        }
        all = all && (m_sockets[i] != INVALID_SOCKET || m_absent[i]);
    }
    return all;
}

COldPortHold::~COldPortHold() { Release(); }

void COldPortHold::Release() noexcept
{
    for (int i = 0; i < kSockets; ++i) {
        if (m_sockets[i] != INVALID_SOCKET) ::closesocket(m_sockets[i]);
        m_sockets[i] = INVALID_SOCKET;
        m_absent[i] = false;
    }
    m_port = 0;
}

bool COldPortHold::HoldsAny() const noexcept
{
    for (SOCKET s : m_sockets)
        if (s != INVALID_SOCKET) return true;
    return false;
}

// GCC 12's link-time optimiser stops with an internal error when it inlines
// these two into the guard's loop.
#if defined(__GNUC__)
#define TAVIK_NOT_INLINED __attribute__((noinline))
#else
#define TAVIK_NOT_INLINED
#endif

namespace {
// The listener has left the old port for the pending one. Until the keys
// name another port again (a revert, Tavik's or anyone's, which the listener
// then starts on), nobody needs the old port but the way back.
bool MayHold(const CPendingChange& pending)
{
    return !pending.restarting && KeysHold(pending.port) && !ListenerListensOn(pending.previousPort);
}
} // namespace

TAVIK_NOT_INLINED bool CGuardsHold::Keep(const CPendingChange& pending)
{
    // Held already, every socket of it bound exclusively: the listener
    // cannot be on it, and the keys say whether it is still ours to hold.
    if (HoldsAll(pending.previousPort) && !pending.restarting && KeysHold(pending.port)) return true;
    if (!MayHold(pending)) {
        LetGo();
        return true;
    }
    if (m_all) return true;
    // Taken and marked under the lock, against the state read again there:
    // a revert claimed meanwhile finds either the mark, and waits for the
    // guard to let go, or no hold at all.
    store::CGuardLock lock(1000);
    if (!lock.Held()) return false;
    CPendingChange now;
    if (!ReadPendingChange(&now) || !MayHold(now)) {
        LetGo();
        return true;
    }
    m_all = m_hold.Hold(now.previousPort);
    // Taken before the guard could hold it: a program without an
    // administrator's rights is ended, and the port taken at once.
    if (!m_all && !EndHostileTakers(now.previousPort, ListenerProcessId()).ended.IsEmpty())
        m_all = m_hold.Hold(now.previousPort);
    Mark(m_hold.HoldsAny());
    if (m_all) trace::Step("guard: old port held");
    return m_all;
}

DWORD CRetakePace::Next(bool allHeld) noexcept
{
    if (allHeld) {
        m_misses = 0;
        return 0;
    }
    return m_misses++ < kQuickRetakes ? kRetakeMs : kSlowRetakeMs;
}

TAVIK_NOT_INLINED void CGuardsHold::LetGo()
{
    m_hold.Release();
    m_all = false;
    Mark(false);
}

void CGuardsHold::Mark(bool held)
{
    if (held == m_marked) return;
    store::MarkOldPortHeld(held);
    m_marked = held;
}

void store::MarkOldPortHeld(bool held)
{
    CRegKey key;
    if (OpenState(kPendingKey, KEY_SET_VALUE, key) != ERROR_SUCCESS) return;
    if (held) {
        // The start first: the process id is the mark.
        (void)SetRegQword(key.Get(), kOldPortHolderStarted, ProcessStarted(::GetCurrentProcess()));
        (void)SetRegDword(key.Get(), kOldPortHeld, ::GetCurrentProcessId());
    } else {
        ::RegDeleteValueA(key.Get(), kOldPortHeld);
        ::RegDeleteValueA(key.Get(), kOldPortHolderStarted);
    }
}

bool store::OldPortMarkedHeld()
{
    CRegKey key;
    DWORD holder = 0;
    ULONGLONG started = 0;
    if (OpenState(kPendingKey, KEY_QUERY_VALUE, key) != ERROR_SUCCESS ||
        GetRegDword(key.Get(), kOldPortHeld, &holder) != ERROR_SUCCESS || holder == 0)
        return false;
    // Believed unless its process is proven gone: a guard that still holds
    // the port must be waited for.
    if (GetRegQword(key.Get(), kOldPortHolderStarted, &started) != ERROR_SUCCESS) return true;
    return !ProcessGone(holder, started);
}
