// Tavik's objects in the Windows Filtering Platform: one provider, one
// sublayer, and for one port a pair of filters at each of four layers (the
// bind, which is the ALE resource assignment, and the listen, each for IPv4
// and IPv6). At each layer the higher filter permits the bind or listen to
// the accounts given (a security descriptor on the binder's token), the
// lower one blocks it to everyone else: TCP and UDP, any local address,
// whatever socket options the binder set. Every object is persistent and has
// a key of its own, fixed here, so that removing them, or replacing a set
// that an earlier run left, finds exactly these.
//
// The filter engine is reached through GetProcAddress: where fwpuclnt.dll is
// a stub (Wine's), FwpmEngineOpen0 fails and nothing else is ever called.
#pragma once

#include <windows.h>

namespace wfp {
// Where a reservation or a removal stopped.
enum class FilterStep { Done, Library, Open, Begin, Provider, SubLayer, Filter, Delete, Commit };
struct CFilterResult {
    FilterStep step = FilterStep::Done;
    DWORD error = ERROR_SUCCESS;
    bool Ok() const noexcept { return step == FilterStep::Done; }
};

extern const GUID kProviderKey;
extern const GUID kSubLayerKey;
// The filters' keys: permit then block, for the IPv4 bind, the IPv6 bind,
// the IPv4 listen and the IPv6 listen.
constexpr int kFilterCount = 8;
extern const GUID kFilterKeys[kFilterCount];

// In one transaction: whatever of Tavik's set is there goes, and the set for
// port comes, permitting only the SIDs given (string SIDs). On failure the
// transaction is aborted and the engine holds what it held before.
CFilterResult ReservePort(int port, const char* const* exempt, int exemptCount);
// In one transaction: every filter, the sublayer and the provider of
// Tavik's, whichever are there. Done when none was.
CFilterResult RemovePortFilters();
} // namespace wfp
