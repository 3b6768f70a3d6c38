// The firewall's rule collection for the length of one call, and how
// Tavik's own rules are told from everyone else's in it: by their group,
// their direction, their protocol and their one port. Removing them goes
// through this too, one rule at a time.
#pragma once

#include <windows.h>
#include <netfw.h>

#include <cwchar>

#include "Com.h"
#include "FirewallRules.h"

namespace rule_session {
inline constexpr wchar_t kGrouping[] = L"Tavik";
inline constexpr LONG kProtocols[] = {NET_FW_IP_PROTOCOL_TCP, NET_FW_IP_PROTOCOL_UDP};

struct CPortText {
    explicit CPortText(int port) { ::_snwprintf(text, 12, L"%d", port); }
    wchar_t text[12];
};

// Done, or why not: NoFirewall where the interface is missing or keeps none.
CRulesStatus Status(HRESULT hr);

// COM and the firewall's rule collection for the length of one call. The
// scope is declared first, so the collection is released before COM is.
class CRuleSession {
public:
    CRuleSession() noexcept;
    bool Open() const noexcept { return m_status.result == RulesResult::Done; }
    // Why the collection is not there, when it is not.
    const CRulesStatus& Failure() const noexcept { return m_status; }
    INetFwRules* Rules() const noexcept { return m_rules.Get(); }

private:
    CComScope m_com;
    CComPtr<INetFwRules> m_rules;
    CRulesStatus m_status;
};

// Tavik's rule for port and protocol: our group, inbound, that one port.
bool IsTavikRule(INetFwRule* rule, const wchar_t* port, LONG protocol);

// The first of Tavik's rules for port in the collection for which accept
// says yes, or none. A collection that cannot be walked has none.
template <class Accept>
CComPtr<INetFwRule> FindRule(INetFwRules* rules, const wchar_t* port, Accept accept)
{
    CComPtr<INetFwRule> found;
    (void)WalkRules(rules, [&](INetFwRule* rule) {
        for (LONG protocol : kProtocols)
            if (IsTavikRule(rule, port, protocol) && accept(rule, protocol)) {
                rule->AddRef();
                *found.Put() = rule;
                return false;
            }
        return true;
    });
    return found;
}

// Whether the collection can be walked: one that cannot keeps nothing we could find.
HRESULT Walkable(INetFwRules* rules);

// One at a time, walking the collection afresh after each removal; bounded,
// in case a firewall reports success and keeps the rule.
HRESULT RemoveAll(INetFwRules* rules, const wchar_t* port);
} // namespace rule_session
