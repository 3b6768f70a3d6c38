// Tavik's own rules in the firewall that Windows enforces since Vista,
// through its COM interface: one inbound allow rule for TCP and one for UDP
// on the listener's port, enabled for all profiles and grouped under
// "Tavik", so that Tavik's rules are never taken for anyone else's. Each
// call initialises COM for itself and releases it before returning.
#pragma once

#include <windows.h>

#include "Com.h"

enum class RulesResult {
    NoFirewall, // no such interface here (before Vista), or one that keeps no rules
    Done,
    Failed,     // the firewall refused; error says why
};

struct CRulesStatus {
    RulesResult result;
    HRESULT error;
};

struct INetFwRule;
struct INetFwRules;

// Walks the rules of a collection in order, each once, until visit returns
// false. S_OK once walked, or why the collection cannot be walked
// (E_NOTIMPL when it gives no enumerator).
HRESULT WalkRules(INetFwRules* rules, bool (*visit)(INetFwRule* rule, void* context), void* context);
template <class Visit>
HRESULT WalkRules(INetFwRules* rules, Visit visit)
{
    return WalkRules(rules, [](INetFwRule* rule, void* context) { return (*static_cast<Visit*>(context))(rule); },
                     &visit);
}

// Replaces Tavik's rules for port by a fresh TCP and UDP pair, and looks
// each up again once it is added.
CRulesStatus AddTavikRules(int port);
// Removes Tavik's rules for port, and nothing else.
CRulesStatus RemoveTavikRules(int port);
// Whether Tavik's rules for port are there, enabled and allowing; NoFirewall
// also when the rules cannot be listed.
CRulesStatus FindTavikRules(int port, bool* tcp, bool* udp);
