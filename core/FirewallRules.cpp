#include <windows.h>
#include <initguid.h> // defines the firewall's class and interface identifiers here
#include <netfw.h>

#include <utility>

#include "Com.h"
#include "FirewallRules.h"

#include "Language.h"
#include "TypedRegistry.h"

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
constexpr wchar_t kGrouping[] = L"Tavik";
constexpr LONG kProtocols[] = {NET_FW_IP_PROTOCOL_TCP, NET_FW_IP_PROTOCOL_UDP};

// Named in the language of whoever makes them; found by their group, which
// is the same in every language.
const wchar_t* RuleName(LONG protocol)
{
    if (AfxSpeaksEnglish())
        return protocol == NET_FW_IP_PROTOCOL_TCP ? L"Remote Desktop port (TCP)" : L"Remote Desktop port (UDP)";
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
        HRESULT hr = ComFunctions()->CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwPolicy2,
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
HRESULT Walkable(INetFwRules* rules)
{
    CComPtr<IUnknown> walk;
    HRESULT hr = rules->get__NewEnum(walk.Put());
    return SUCCEEDED(hr) && !walk ? E_NOTIMPL : hr;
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
    HRESULT hr = ComFunctions()->CoCreateGuid(&id);
    if (FAILED(hr)) return hr;
    wchar_t name[64] = L"Tavik ";
    ComFunctions()->StringFromGUID2(id, name + 6, 58);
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

namespace {
// Each text property of a rule: its name in the snapshot and its accessors,
// in the order of CRuleRecord::Text.
struct CTextProperty {
    const wchar_t* name;
    HRESULT(STDMETHODCALLTYPE INetFwRule::*get)(BSTR*);
    HRESULT(STDMETHODCALLTYPE INetFwRule::*put)(BSTR);
};
const CTextProperty kTextProperties[CRuleRecord::kTexts] = {
    {L"Name", &INetFwRule::get_Name, &INetFwRule::put_Name},
    {L"Description", &INetFwRule::get_Description, &INetFwRule::put_Description},
    {L"Application", &INetFwRule::get_ApplicationName, &INetFwRule::put_ApplicationName},
    {L"Service", &INetFwRule::get_ServiceName, &INetFwRule::put_ServiceName},
    {L"LocalPorts", &INetFwRule::get_LocalPorts, &INetFwRule::put_LocalPorts},
    {L"RemotePorts", &INetFwRule::get_RemotePorts, &INetFwRule::put_RemotePorts},
    {L"LocalAddresses", &INetFwRule::get_LocalAddresses, &INetFwRule::put_LocalAddresses},
    {L"RemoteAddresses", &INetFwRule::get_RemoteAddresses, &INetFwRule::put_RemoteAddresses},
    {L"Icmp", &INetFwRule::get_IcmpTypesAndCodes, &INetFwRule::put_IcmpTypesAndCodes},
    {L"InterfaceTypes", &INetFwRule::get_InterfaceTypes, &INetFwRule::put_InterfaceTypes},
    {L"Grouping", &INetFwRule::get_Grouping, &INetFwRule::put_Grouping},
};

HRESULT Record(INetFwRule* rule, CRuleRecord& r)
{
    HRESULT hr = S_OK;
    for (int i = 0; i < CRuleRecord::kTexts && SUCCEEDED(hr); ++i) hr = (rule->*kTextProperties[i].get)(r.text[i].Put());
    NET_FW_RULE_DIRECTION direction = NET_FW_RULE_DIR_IN;
    NET_FW_ACTION action = NET_FW_ACTION_ALLOW;
    VARIANT_BOOL enabled = VARIANT_FALSE, edge = VARIANT_FALSE;
    if (SUCCEEDED(hr)) hr = rule->get_Protocol(&r.protocol);
    if (SUCCEEDED(hr)) hr = rule->get_Profiles(&r.profiles);
    if (SUCCEEDED(hr)) hr = rule->get_Direction(&direction);
    if (SUCCEEDED(hr)) hr = rule->get_Action(&action);
    if (SUCCEEDED(hr)) hr = rule->get_Enabled(&enabled);
    if (SUCCEEDED(hr)) hr = rule->get_EdgeTraversal(&edge);
    r.direction = direction;
    r.action = action;
    r.enabled = enabled == VARIANT_TRUE;
    r.edge = edge == VARIANT_TRUE;
    return hr;
}

HRESULT Describe(INetFwRule* rule, const CRuleRecord& r)
{
    // The protocol first: ports are refused while it is "any". Texts that
    // are empty are the rule's defaults and are left alone.
    HRESULT hr = rule->put_Protocol(r.protocol);
    for (int i = 0; i < CRuleRecord::kTexts && SUCCEEDED(hr); ++i)
        if (*r.text[i].Text()) hr = (rule->*kTextProperties[i].put)(r.text[i].Get());
    if (SUCCEEDED(hr)) hr = rule->put_Direction(static_cast<NET_FW_RULE_DIRECTION>(r.direction));
    if (SUCCEEDED(hr)) hr = rule->put_Action(static_cast<NET_FW_ACTION>(r.action));
    if (SUCCEEDED(hr)) hr = rule->put_Profiles(r.profiles);
    if (SUCCEEDED(hr)) hr = rule->put_EdgeTraversal(r.edge ? VARIANT_TRUE : VARIANT_FALSE);
    if (SUCCEEDED(hr)) hr = rule->put_Enabled(r.enabled ? VARIANT_TRUE : VARIANT_FALSE);
    return hr;
}

} // namespace

LONG CRuleRecord::Save(HKEY key) const
{
    LONG status = ERROR_SUCCESS;
    for (int i = 0; i < kTexts && status == ERROR_SUCCESS; ++i) {
        const wchar_t* value = text[i].Text();
        status = ::RegSetValueExW(key, kTextProperties[i].name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                                  static_cast<DWORD>((lstrlenW(value) + 1) * sizeof(wchar_t)));
    }
    const struct { const wchar_t* name; DWORD value; } numbers[] = {
        {L"Protocol", static_cast<DWORD>(protocol)}, {L"Profiles", static_cast<DWORD>(profiles)},
        {L"Direction", static_cast<DWORD>(direction)}, {L"Action", static_cast<DWORD>(action)},
        {L"Enabled", enabled}, {L"Edge", edge}};
    for (const auto& n : numbers)
        if (status == ERROR_SUCCESS) status = SetRegDword(key, n.name, n.value);
    return status;
}

LONG CRuleRecord::Load(HKEY key)
{
    if (!ComFunctions()) return ERROR_MOD_NOT_FOUND;
    LONG status = ERROR_SUCCESS;
    for (int i = 0; i < kTexts && status == ERROR_SUCCESS; ++i) {
        DWORD type = 0, size = 0;
        status = ::RegQueryValueExW(key, kTextProperties[i].name, nullptr, &type, nullptr, &size);
        if (status != ERROR_SUCCESS) break;
        if (type != REG_SZ || size > 64 * 1024) {
            status = ERROR_INVALID_DATA;
            break;
        }
        // Room for a NUL that the stored value may lack.
        wchar_t* buffer = static_cast<wchar_t*>(::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, size + sizeof(wchar_t)));
        if (!buffer) return ERROR_NOT_ENOUGH_MEMORY;
        status = ::RegQueryValueExW(key, kTextProperties[i].name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
        if (status == ERROR_SUCCESS) *text[i].Put() = ComFunctions()->SysAllocString(buffer);
        ::HeapFree(::GetProcessHeap(), 0, buffer);
    }
    DWORD values[6] = {};
    const wchar_t* names[6] = {L"Protocol", L"Profiles", L"Direction", L"Action", L"Enabled", L"Edge"};
    for (int i = 0; i < 6 && status == ERROR_SUCCESS; ++i) status = GetRegDword(key, names[i], &values[i]);
    protocol = static_cast<LONG>(values[0]);
    profiles = static_cast<LONG>(values[1]);
    direction = static_cast<LONG>(values[2]);
    action = static_cast<LONG>(values[3]);
    enabled = values[4] != 0;
    edge = values[5] != 0;
    return status;
}

CRulesStatus ReadTavikRules(int port, CRuleRecord* records, int capacity, int* count)
{
    *count = 0;
    CRuleSession session;
    if (!session.Open()) return session.Failure();
    HRESULT hr = Walkable(session.Rules());
    if (FAILED(hr)) return Status(hr);
    // One walk; the accept records each rule and never says yes.
    (void)FindRule(session.Rules(), CPortText(port).text, [&](INetFwRule* rule, LONG) {
        if (*count < capacity && SUCCEEDED(hr)) {
            hr = Record(rule, records[*count]);
            ++*count;
        } else if (*count >= capacity) {
            hr = E_OUTOFMEMORY; // more of our rules than a snapshot keeps
        }
        return false;
    });
    return Status(hr);
}

CRulesStatus PutBackTavikRules(int port, const CRuleRecord* records, int count)
{
    CRuleSession session;
    if (!session.Open()) return session.Failure();
    HRESULT hr = RemoveAll(session.Rules(), CPortText(port).text);
    for (int i = 0; i < count && SUCCEEDED(hr); ++i) {
        CComPtr<INetFwRule> rule;
        hr = ComFunctions()->CoCreateInstance(CLSID_NetFwRule, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwRule, rule.PutVoid());
        if (SUCCEEDED(hr)) hr = Describe(rule.Get(), records[i]);
        if (SUCCEEDED(hr)) hr = session.Rules()->Add(rule.Get());
    }
    return Status(hr);
}
