#include <windows.h>
// COM's own interfaces first, declared only: their identifiers come from
// the system's libraries, and only the firewall's are defined here.
#include <ole2.h>
#include <oaidl.h>
#include <ocidl.h>
#include <initguid.h> // defines the firewall's class and interface identifiers here
#include <netfw.h>

#include "Com.h"
#include "FirewallRules.h"

#include "Language.h"
#include "RuleSession.h"

using namespace rule_session;

HRESULT WalkRules(INetFwRules* rules, bool (*visit)(INetFwRule* rule, void* context), void* context)
{
    CComPtr<IUnknown> unknown;
    CComPtr<IEnumVARIANT> items;
    HRESULT hr = rules->get__NewEnum(unknown.Put());
    if (SUCCEEDED(hr) && !unknown) hr = E_NOTIMPL;
    if (SUCCEEDED(hr)) hr = unknown->QueryInterface(IID_IEnumVARIANT, items.PutVoid());
    if (FAILED(hr)) return hr;
    for (bool more = true; more;) {
        VARIANT item;
        ComFunctions()->VariantInit(&item);
        ULONG fetched = 0;
        if (items->Next(1, &item, &fetched) != S_OK || fetched != 1) break;
        CComPtr<INetFwRule> rule;
        if (item.vt == VT_DISPATCH && item.pdispVal &&
            SUCCEEDED(item.pdispVal->QueryInterface(IID_INetFwRule, rule.PutVoid())))
            more = visit(rule.Get(), context);
        ComFunctions()->VariantClear(&item);
    }
    return S_OK;
}

namespace {
// Named in the language of whoever makes them; found by their group, which
// is the same in every language.
const wchar_t* RuleName(LONG protocol)
{
    if (AfxSpeaksEnglish())
        return protocol == NET_FW_IP_PROTOCOL_TCP ? L"Remote Desktop port (TCP)" : L"Remote Desktop port (UDP)";
    return protocol == NET_FW_IP_PROTOCOL_TCP ? L"远程桌面端口 (TCP)" : L"远程桌面端口 (UDP)";
}

bool Allows(INetFwRule* rule)
{
    VARIANT_BOOL enabled = VARIANT_FALSE;
    NET_FW_ACTION action = NET_FW_ACTION_BLOCK;
    return SUCCEEDED(rule->get_Enabled(&enabled)) && enabled == VARIANT_TRUE &&
           SUCCEEDED(rule->get_Action(&action)) && action == NET_FW_ACTION_ALLOW;
}

bool HasAllowingRule(INetFwRules* rules, const wchar_t* port, LONG protocol)
{
    return bool(FindRule(rules, port, [protocol](INetFwRule* rule, LONG p) { return p == protocol && Allows(rule); }));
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
        HRESULT hr = ComFunctions()->CoCreateInstance(CLSID_NetFwRule, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwRule,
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
    HRESULT hr = Walkable(session.Rules());
    if (FAILED(hr)) return Status(hr);
    // One walk for both protocols: the accept never says yes.
    (void)FindRule(session.Rules(), CPortText(port).text, [tcp, udp](INetFwRule* rule, LONG protocol) {
        if (Allows(rule)) *(protocol == NET_FW_IP_PROTOCOL_TCP ? tcp : udp) = true;
        return false;
    });
    return {RulesResult::Done, S_OK};
}
