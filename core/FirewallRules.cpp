#include <windows.h>
#include <initguid.h> // defines the firewall's class and interface identifiers here
#include <netfw.h>

#include <utility>

#include "Com.h"
#include "FirewallRules.h"

namespace {
constexpr wchar_t kGrouping[] = L"Tavik";
constexpr LONG kProtocols[] = {NET_FW_IP_PROTOCOL_TCP, NET_FW_IP_PROTOCOL_UDP};

const wchar_t* RuleName(LONG protocol)
{
    return protocol == NET_FW_IP_PROTOCOL_TCP ? L"远程桌面端口 (TCP)" : L"远程桌面端口 (UDP)";
}

struct CPortText {
    explicit CPortText(int port) { ::wsprintfW(text, L"%d", port); }
    wchar_t text[12];
};

bool Absent(HRESULT hr) { return hr == REGDB_E_CLASSNOTREG || hr == E_NOINTERFACE || hr == E_NOTIMPL; }

CRulesStatus Status(HRESULT hr)
{
    if (SUCCEEDED(hr)) return {RulesResult::Done, S_OK};
    return {Absent(hr) ? RulesResult::NoFirewall : RulesResult::Failed, hr};
}

// COM and the firewall's rule collection for the length of one call. The
// scope is declared first, so the collection is released before COM is.
class CRuleSession {
public:
    CRuleSession() noexcept : m_status{RulesResult::Failed, m_com.Result()}
    {
        if (!m_com.Ok()) return;
        CComPtr<INetFwPolicy2> policy;
        HRESULT hr = ::CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwPolicy2,
                                        policy.PutVoid());
        if (SUCCEEDED(hr)) hr = policy->get_Rules(m_rules.Put());
        if (SUCCEEDED(hr) && !m_rules) hr = E_NOTIMPL;
        m_status = Status(hr);
    }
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
bool IsTavikRule(INetFwRule* rule, const wchar_t* port, LONG protocol)
{
    CBstr grouping, ports;
    LONG ruleProtocol = 0;
    NET_FW_RULE_DIRECTION direction = NET_FW_RULE_DIR_OUT;
    return SUCCEEDED(rule->get_Grouping(grouping.Put())) && grouping.Is(kGrouping) &&
           SUCCEEDED(rule->get_Protocol(&ruleProtocol)) && ruleProtocol == protocol &&
           SUCCEEDED(rule->get_LocalPorts(ports.Put())) && ports.Is(port) &&
           SUCCEEDED(rule->get_Direction(&direction)) && direction == NET_FW_RULE_DIR_IN;
}

bool Allows(INetFwRule* rule)
{
    VARIANT_BOOL enabled = VARIANT_FALSE;
    NET_FW_ACTION action = NET_FW_ACTION_BLOCK;
    return SUCCEEDED(rule->get_Enabled(&enabled)) && enabled == VARIANT_TRUE &&
           SUCCEEDED(rule->get_Action(&action)) && action == NET_FW_ACTION_ALLOW;
}

// The first of Tavik's rules for port in the collection for which accept
// says yes, or none. A collection that cannot be walked has none.
template <class Accept>
CComPtr<INetFwRule> FindRule(INetFwRules* rules, const wchar_t* port, Accept accept)
{
    CComPtr<INetFwRule> found;
    CComPtr<IUnknown> unknown;
    CComPtr<IEnumVARIANT> items;
    if (FAILED(rules->get__NewEnum(unknown.Put())) || !unknown ||
        FAILED(unknown->QueryInterface(IID_IEnumVARIANT, items.PutVoid())))
        return found;
    while (!found) {
        VARIANT item;
        ::VariantInit(&item);
        ULONG fetched = 0;
        if (items->Next(1, &item, &fetched) != S_OK || fetched != 1) break;
        CComPtr<INetFwRule> rule;
        if (item.vt == VT_DISPATCH && item.pdispVal &&
            SUCCEEDED(item.pdispVal->QueryInterface(IID_INetFwRule, rule.PutVoid())))
            for (LONG protocol : kProtocols)
                if (IsTavikRule(rule.Get(), port, protocol) && accept(rule.Get(), protocol)) {
                    found = std::move(rule);
                    break;
                }
        ::VariantClear(&item);
    }
    return found;
}

bool HasAllowingRule(INetFwRules* rules, const wchar_t* port, LONG protocol)
{
    return bool(FindRule(rules, port, [protocol](INetFwRule* rule, LONG p) { return p == protocol && Allows(rule); }));
}

// The collection removes by name only, and names need not be unique: each
// rule is first given a name nobody else has, so that exactly it goes.
HRESULT RemoveOne(INetFwRules* rules, INetFwRule* rule)
{
    GUID id;
    HRESULT hr = ::CoCreateGuid(&id);
    if (FAILED(hr)) return hr;
    wchar_t name[64] = L"Tavik ";
    ::StringFromGUID2(id, name + 6, 58);
    CBstr unique(name);
    hr = rule->put_Name(unique.Get());
    if (SUCCEEDED(hr)) hr = rules->Remove(unique.Get());
    return hr;
}

// One at a time, walking the collection afresh after each removal; bounded,
// in case a firewall reports success and keeps the rule.
HRESULT RemoveAll(INetFwRules* rules, const wchar_t* port)
{
    for (int i = 0; i < 64; ++i) {
        CComPtr<INetFwRule> rule = FindRule(rules, port, [](INetFwRule*, LONG) { return true; });
        if (!rule) return S_OK;
        HRESULT hr = RemoveOne(rules, rule.Get());
        if (FAILED(hr)) return hr;
    }
    return E_FAIL;
}

HRESULT Describe(INetFwRule* rule, const wchar_t* port, LONG protocol)
{
    CBstr name(RuleName(protocol)), ports(port), grouping(kGrouping);
    HRESULT hr = rule->put_Name(name.Get());
    // The protocol first: ports are refused while it is "any".
    if (SUCCEEDED(hr)) hr = rule->put_Protocol(protocol);
    if (SUCCEEDED(hr)) hr = rule->put_LocalPorts(ports.Get());
    if (SUCCEEDED(hr)) hr = rule->put_Direction(NET_FW_RULE_DIR_IN);
    if (SUCCEEDED(hr)) hr = rule->put_Action(NET_FW_ACTION_ALLOW);
    if (SUCCEEDED(hr)) hr = rule->put_Profiles(NET_FW_PROFILE2_ALL);
    if (SUCCEEDED(hr)) hr = rule->put_Grouping(grouping.Get());
    if (SUCCEEDED(hr)) hr = rule->put_Enabled(VARIANT_TRUE);
    return hr;
}
} // namespace

CRulesStatus AddTavikRules(int port)
{
    CRuleSession session;
    if (!session.Open()) return session.Failure();
    INetFwRules* rules = session.Rules();
    const CPortText text(port);

    // Adding the same port again replaces our rules; a failure here shows
    // up when the new ones are added or looked up.
    (void)RemoveAll(rules, text.text);
    for (LONG protocol : kProtocols) {
        CComPtr<INetFwRule> rule;
        HRESULT hr = ::CoCreateInstance(CLSID_NetFwRule, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwRule,
                                        rule.PutVoid());
        if (FAILED(hr)) return Status(hr);
        hr = Describe(rule.Get(), text.text, protocol);
        if (SUCCEEDED(hr)) hr = rules->Add(rule.Get());
        if (FAILED(hr)) return {RulesResult::Failed, hr};
        if (!HasAllowingRule(rules, text.text, protocol)) {
            // Accepted but not kept: a firewall that keeps nothing is none.
            if (protocol == NET_FW_IP_PROTOCOL_TCP) return {RulesResult::NoFirewall, S_OK};
            return {RulesResult::Failed, E_FAIL};
        }
    }
    return {RulesResult::Done, S_OK};
}

CRulesStatus RemoveTavikRules(int port)
{
    CRuleSession session;
    if (!session.Open()) return session.Failure();
    return Status(RemoveAll(session.Rules(), CPortText(port).text));
}

CRulesStatus FindTavikRules(int port, bool* tcp, bool* udp)
{
    *tcp = *udp = false;
    CRuleSession session;
    if (!session.Open()) return session.Failure();
    // A collection that cannot be walked keeps nothing we could find.
    CComPtr<IUnknown> walk;
    HRESULT hr = session.Rules()->get__NewEnum(walk.Put());
    if (SUCCEEDED(hr) && !walk) hr = E_NOTIMPL;
    if (FAILED(hr)) return Status(hr);
    // One walk for both protocols: the accept never says yes.
    (void)FindRule(session.Rules(), CPortText(port).text, [tcp, udp](INetFwRule* rule, LONG protocol) {
        if (Allows(rule)) *(protocol == NET_FW_IP_PROTOCOL_TCP ? tcp : udp) = true;
        return false;
    });
    return {RulesResult::Done, S_OK};
}
