#include <windows.h>
#include <netfw.h>

#include "RuleRecords.h"

#include "RuleSession.h"
#include "TypedRegistry.h"

using namespace rule_session;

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
