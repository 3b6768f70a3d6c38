// Which filter engine the test prefix offers (fwpuclnt.dll), and what the
// stand-in keeps. Wine's own (the prefix's default) is a stub whose
// FwpmEngineOpen0 fails with RPC_S_CANNOT_SUPPORT; the stand-in
// (tests/wfp/) keeps providers, sublayers and filters in a store, and the
// wineserver's preloaded library enforces its filters on every bind and
// listen in the prefix.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace wfp_test {
enum class Engine { WineStub, StandIn };
// Puts the stand-in in the prefix's system folder and has the loader take
// it (DllOverrides), or Wine's own again.
void Use(Engine engine);
bool StandInInUse();

// The stand-in's switches (StoreFormat.h): a nonzero error makes the call
// fail with it; 0 takes the switch away.
void Fail(const char* what, DWORD error);
// Its store and its decisions emptied, its switches gone.
void Clear();

struct Provider {
    std::string key, name;
    unsigned flags = 0;
};
struct SubLayer {
    std::string key, provider, name;
    unsigned weight = 0, flags = 0;
};
struct Filter {
    std::string key, layer, sublayer, provider, weight, action, port, user, name;
    unsigned long long id = 0;
    unsigned flags = 0;
};
struct Store {
    std::vector<Provider> providers;
    std::vector<SubLayer> sublayers;
    std::vector<Filter> filters;
    bool Empty() const { return providers.empty() && sublayers.empty() && filters.empty(); }
};
Store Read();
// What the wineserver's library decided on filtered ports, a line each
// ("refused bind4 3389 PROGRAM").
std::string Decisions();
// The stand-in's calls from the shared log of the stand-in services, a line
// each ("wfp PID FwpmFilterAdd0 KEY 0 txn").
std::vector<std::string> Calls(const std::string& sharedLog);

// Uses the stand-in for as long as the object lives, then Wine's own again,
// with the store emptied.
class CUsing {
public:
    explicit CUsing(Engine engine)
    {
        Clear();
        Use(engine);
    }
    CUsing(const CUsing&) = delete;
    CUsing& operator=(const CUsing&) = delete;
    ~CUsing()
    {
        Use(Engine::WineStub);
        Clear();
    }
};
} // namespace wfp_test
