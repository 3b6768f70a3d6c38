// Tavik's rules for the port that the listener is on, kept after a change
// away from it until the listener has left it.

#include "OldOpenings.h"

#include "FirewallRules.h"
#include "PortProbe.h"
#include "TypedRegistry.h"
#include "StateKeys.h"
#include "PortKeys.h"
#include "PortOwners.h"
#include "PortRecords.h"

using namespace store;

namespace {
constexpr char kOldPortOpenings[] = "OldPortOpenings";

int ConfiguredPort()
{
    DWORD value = 0;
    return QueryListenerPort(DecipheredPortKeys().listener, &value).Ok() ? static_cast<int>(value) : 0;
}

void Forget()
{
    CRegKey root;
    if (OpenState(kRootKey, KEY_SET_VALUE, root) == ERROR_SUCCESS) ::RegDeleteValueA(root.Get(), kOldPortOpenings);
}
} // namespace

int WaitingOpeningsPort()
{
    CRegKey root;
    DWORD port = 0;
    if (OpenState(kRootKey, KEY_QUERY_VALUE, root) != ERROR_SUCCESS ||
        GetRegDword(root.Get(), kOldPortOpenings, &port) != ERROR_SUCCESS)
        return 0;
    return static_cast<int>(port);
}

void LeaveOldOpenings(int oldPort, int newPort, bool listenerThere)
{
    const int waiting = WaitingOpeningsPort();
    // The listener is on the port the change leaves: a session that drops
    // comes back through it until the listener moves.
    if (oldPort > 0 && (listenerThere || ListenerListensOn(oldPort))) {
        CRegKey root;
        if (CreateState(HKEY_LOCAL_MACHINE, kRootKey, root) == ERROR_SUCCESS &&
            SetRegDword(root.Get(), kOldPortOpenings, static_cast<DWORD>(oldPort)) == ERROR_SUCCESS) {
            // Only one port is the listener's: one kept from before goes.
            if (waiting && waiting != oldPort && waiting != newPort) (void)RemoveTavikRules(waiting);
            return;
        }
    }
    (void)RemoveTavikRules(oldPort);
    // The port kept from an earlier change is the new one now, or still
    // the listener's: its rules stay, and only the new port's are no longer
    // waited on.
    if (waiting == newPort) Forget();
    else if (waiting) SettleOldOpenings();
}

void SettleOldOpenings()
{
    const int waiting = WaitingOpeningsPort();
    if (!waiting) return;
    const int configured = ConfiguredPort();
    if (configured == waiting) {
        Forget();
        return;
    }
    // Only once the listener is seen on the port the keys hold.
    if (!configured || ListenerListensOn(waiting) || !ListenerListensOn(configured)) return;
    (void)RemoveTavikRules(waiting);
    Forget();
}
