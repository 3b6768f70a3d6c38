// Which firewall COM server the test prefix offers, and the rules it keeps.
// Wine's own (the prefix's default) accepts rules and keeps none; the
// stand-in keeps them in the registry as Windows does; or none at all, as
// before Vista.
#pragma once

#include <windows.h>

#include <set>
#include <string>

namespace fw {
// HKEY_LOCAL_MACHINE path of the rules, one REG_SZ value per rule.
extern const char kRulesKey[];

enum class Api { WineStub, StandIn, Absent };
// Registers the two classes (policy and rule) for the API.
void Use(Api api);
// Makes the stand-in's Add, or its Remove, fail with hr; S_OK makes it work again.
void FailAdd(HRESULT hr);
void FailRemove(HRESULT hr);
// Whether the classes are registered other than as Wine's own.
bool OtherThanWinesInUse();

// The rules in the store, as their texts (the value names are the
// firewall's own business).
using Rules = std::multiset<std::wstring>;
Rules ReadRules();
// A rule's text as the firewall stores it: inbound, allowing, enabled, all
// profiles.
std::wstring RuleText(int protocol, int port, const std::wstring& name, const std::wstring& grouping);
// Tavik's two rules for port.
Rules TavikRules(int port);
// Both sets of rules together.
inline Rules operator+(Rules a, const Rules& b)
{
    a.insert(b.begin(), b.end());
    return a;
}
// Stores a rule under a value name of the caller's.
void StoreRule(const char* id, const std::wstring& text);

// Uses an API for as long as the object lives, then Wine's own again.
class CUsing {
public:
    explicit CUsing(Api api) { Use(api); }
    CUsing(const CUsing&) = delete;
    CUsing& operator=(const CUsing&) = delete;
    ~CUsing()
    {
        FailAdd(S_OK);
        FailRemove(S_OK);
        Use(Api::WineStub);
    }
};
} // namespace fw
