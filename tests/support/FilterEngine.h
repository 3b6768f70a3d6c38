// Which filter engine the test prefix offers (fwpuclnt.dll), and what the
// stand-in keeps. Wine's own (the prefix's default) is a stub whose
// FwpmEngineOpen0 fails with RPC_S_CANNOT_SUPPORT; the stand-in
// (tests/wfp/) keeps providers, sublayers and filters in a store, and the
// wineserver's preloaded library enforces its filters on every bind and
// listen in the prefix.
#pragma once

#include <windows.h>

#include <set>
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

// Tavik's keys, and NT SERVICE\TermService as Windows makes it (the SHA-1
// of "TERMSERVICE" in UTF-16LE), worked out apart from the program.
inline constexpr char kProviderKey[] = "{d11b73a2-b5a3-475d-a9e1-b6920924fa2f}";
inline constexpr char kSubLayerKey[] = "{fc317115-4f09-4114-b6a4-ca5c72a0f12f}";
inline constexpr char kTermServiceSid[] = "S-1-5-80-446051430-1559341753-4161941529-1950928533-810483104";
// The bind (ALE resource assignment) and listen layers, IPv4 and IPv6.
extern const char* const kLayers[4];

// The SIDs an SDDL DACL grants FWP_ACTRL_MATCH_FILTER (1) to, and whether it
// denies anything at all.
std::set<std::string> Granted(const std::string& sddl, bool* denies);
// Tavik's set for port, exactly (GoogleTest's expectations): one provider,
// one sublayer, and at each of the four layers a permit for the SIDs given
// over a block for everyone, all persistent.
void ExpectTavikSet(const Store& s, int port, const std::set<std::string>& exempt);

// Another provider's objects, as another product might put them in the
// engine: its provider and sublayer, and a block for everyone of binds to
// port, IPv4 and IPv6 (the keys below). Through the stand-in, which this
// process loads; false when that fails.
inline constexpr char kOthersProviderKey[] = "{00000001-0002-0003-0405-060708090a0b}";
inline constexpr char kOthersFilterKeys[2][39] = {"{00000003-0002-0003-0405-060708090a0b}",
                                                  "{00000004-0002-0003-0405-060708090a0b}"};
bool PlantOthersBlock(int port);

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
