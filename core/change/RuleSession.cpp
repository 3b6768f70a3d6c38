#include "RuleSession.h"

namespace rule_session {
namespace {
bool Absent(HRESULT hr) { return hr == REGDB_E_CLASSNOTREG || hr == E_NOINTERFACE || hr == E_NOTIMPL; }

// The collection removes by name only, and names need not be unique: each
// rule is first given a name nobody else has, so that exactly it goes.
HRESULT RemoveOne(INetFwRules* rules, INetFwRule* rule)
{
    GUID id;
    HRESULT hr = ComFunctions()->CoCreateGuid(&id);
    if (FAILED(hr)) return hr;
    wchar_t name[64] = L"Tavik ";
    ComFunctions()->StringFromGUID2(id, name + 6, 58);
    CBstr was;
    hr = rule->get_Name(was.Put());
    if (FAILED(hr)) return hr;
    CBstr unique(name);
    hr = rule->put_Name(unique.Get());
    if (FAILED(hr)) return hr;
    hr = rules->Remove(unique.Get());
    // A rule that stays keeps the name it had.
    if (FAILED(hr)) (void)rule->put_Name(was.Get());
    return hr;
}
} // namespace

CRulesStatus Status(HRESULT hr)
{
    if (SUCCEEDED(hr)) return {RulesResult::Done, S_OK};
    return {Absent(hr) ? RulesResult::NoFirewall : RulesResult::Failed, hr};
}

CRuleSession::CRuleSession() noexcept : m_status{RulesResult::Failed, m_com.Result()}
{
    if (!m_com.Ok()) return;
    CComPtr<INetFwPolicy2> policy;
    HRESULT hr = ComFunctions()->CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwPolicy2,
                                                  policy.PutVoid());
    if (SUCCEEDED(hr)) hr = policy->get_Rules(m_rules.Put());
    if (SUCCEEDED(hr) && !m_rules) hr = E_NOTIMPL;
    m_status = Status(hr);
}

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

// Whether the collection can be walked: one that cannot keeps nothing we could find.
HRESULT Walkable(INetFwRules* rules)
{
    CComPtr<IUnknown> walk;
    HRESULT hr = rules->get__NewEnum(walk.Put());
    return SUCCEEDED(hr) && !walk ? E_NOTIMPL : hr;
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
} // namespace rule_session
