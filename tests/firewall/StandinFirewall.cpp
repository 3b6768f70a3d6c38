// A stand-in for the firewall's COM server, for the test prefix: Wine's own
// accepts rules and keeps none. It implements what Tavik uses of
// INetFwPolicy2 (the rule collection), INetFwRules and INetFwRule, and keeps
// the rules where Windows keeps them: one REG_SZ value per rule under
// HKLM\...\FirewallPolicy\FirewallRules, in the firewall's rule format.
//
// Rules taken from the collection are live, as on Windows: setting one of
// their properties rewrites the stored rule. Remove(name) removes every rule
// of that name, so a caller that removes by a shared name is caught.
// A nonzero DWORD "AddFails" under HKLM\SOFTWARE\Tavik Tests\Firewall makes
// Add fail with that HRESULT, and "RemoveFails" Remove. The same key holds the policy's state: DWORDs
// ProfilesInForce (the profile bits, Private unless set), FirewallOff and
// BlockAllInbound (profile bits), ModifyState (NET_FW_MODIFY_STATE) and
// ModifyStateFalse (nonzero: the call answers S_FALSE); and Products, a
// REG_MULTI_SZ of registered products that take over the firewall's rules.
#include <windows.h>
#include <initguid.h>
#include <netfw.h>
#include <oleauto.h>

#include "RuleFormat.h"

#include <cwchar>
#include <string>
#include <type_traits>
#include <vector>

namespace {
const wchar_t kRulesKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\FirewallRules";
const wchar_t kSwitchKey[] = L"SOFTWARE\\Tavik Tests\\Firewall";

LONG g_objects = 0;
using rule_format::kAnyProtocol;
using rule_format::Format;
using rule_format::Parse;
using rule_format::RuleData;

HKEY OpenRules()
{
    HKEY key = nullptr;
    ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRulesKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    return key;
}

struct StoredRule {
    std::wstring id;
    RuleData data;
};

std::vector<StoredRule> ReadAll()
{
    std::vector<StoredRule> all;
    HKEY key = OpenRules();
    if (!key) return all;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLength = 256, type = 0, size = 0;
        std::vector<wchar_t> data(4096);
        size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        LONG status = ::RegEnumValueW(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS || type != REG_SZ) continue;
        data.resize(size / sizeof(wchar_t));
        std::wstring text(data.data(), data.size());
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        all.push_back({name, Parse(text)});
    }
    ::RegCloseKey(key);
    return all;
}

HRESULT Store(const std::wstring& id, const RuleData& r)
{
    HKEY key = OpenRules();
    if (!key) return E_ACCESSDENIED;
    std::wstring text = Format(r);
    LONG status = ::RegSetValueExW(key, id.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    return HRESULT_FROM_WIN32(status);
}

HRESULT AddSwitch()
{
    DWORD value = 0, size = sizeof value;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, kSwitchKey, L"AddFails", RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS)
        return S_OK;
    return static_cast<HRESULT>(value);
}

DWORD Switch(const wchar_t* name, DWORD fallback)
{
    DWORD value = 0, size = sizeof value;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, kSwitchKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return fallback;
    return value;
}

std::vector<std::wstring> Products()
{
    std::vector<std::wstring> names;
    std::vector<wchar_t> data(4096);
    DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, kSwitchKey, L"Products", RRF_RT_REG_MULTI_SZ, nullptr, data.data(), &size) !=
        ERROR_SUCCESS)
        return names;
    for (const wchar_t* p = data.data(); *p; p += std::wcslen(p) + 1) names.emplace_back(p);
    return names;
}

HRESULT Out(BSTR* to, const std::wstring& from)
{
    if (!to) return E_POINTER;
    *to = ::SysAllocStringLen(from.c_str(), static_cast<UINT>(from.size()));
    return *to ? S_OK : E_OUTOFMEMORY;
}

// IUnknown for each object here, counted so that the DLL knows when it may
// be unloaded.
template <class Interface>
class CUnknown : public Interface {
public:
    CUnknown() { ::InterlockedIncrement(&g_objects); }
    virtual ~CUnknown() { ::InterlockedDecrement(&g_objects); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == __uuidof(Interface) ||
            (std::is_base_of<IDispatch, Interface>::value && iid == IID_IDispatch)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ::InterlockedIncrement(&m_refs); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG refs = ::InterlockedDecrement(&m_refs);
        if (!refs) delete this;
        return refs;
    }

private:
    LONG m_refs = 1;
};

// And IDispatch, for the firewall's interfaces; nothing is scriptable.
template <class Interface>
class CObject : public CUnknown<Interface> {
public:
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override
    {
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
};

class CRule : public CObject<INetFwRule> {
public:
    CRule() = default;
    CRule(std::wstring id, RuleData data) : m_id(std::move(id)), m_data(std::move(data)) {}

#define TEXT_PROPERTY(Name, member)                                                                  \
    HRESULT STDMETHODCALLTYPE get_##Name(BSTR* v) override { return Out(v, m_data.member); }         \
    HRESULT STDMETHODCALLTYPE put_##Name(BSTR v) override                                            \
    {                                                                                                \
        m_data.member = v ? v : L"";                                                                 \
        return Changed();                                                                            \
    }
    TEXT_PROPERTY(Name, name)
    TEXT_PROPERTY(Description, description)
    TEXT_PROPERTY(ApplicationName, application)
    TEXT_PROPERTY(ServiceName, service)
    TEXT_PROPERTY(RemotePorts, remotePorts)
    TEXT_PROPERTY(LocalAddresses, localAddresses)
    TEXT_PROPERTY(RemoteAddresses, remoteAddresses)
    TEXT_PROPERTY(IcmpTypesAndCodes, icmp)
    TEXT_PROPERTY(InterfaceTypes, interfaceTypes)
    TEXT_PROPERTY(Grouping, grouping)
#undef TEXT_PROPERTY

    HRESULT STDMETHODCALLTYPE get_LocalPorts(BSTR* v) override { return Out(v, m_data.localPorts); }
    HRESULT STDMETHODCALLTYPE put_LocalPorts(BSTR v) override
    {
        // As on Windows: ports only for TCP and UDP.
        if (m_data.protocol != NET_FW_IP_PROTOCOL_TCP && m_data.protocol != NET_FW_IP_PROTOCOL_UDP)
            return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
        m_data.localPorts = v ? v : L"";
        return Changed();
    }
    HRESULT STDMETHODCALLTYPE get_Protocol(LONG* v) override { return *v = m_data.protocol, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Protocol(LONG v) override { return m_data.protocol = v, Changed(); }
    HRESULT STDMETHODCALLTYPE get_Direction(NET_FW_RULE_DIRECTION* v) override { return *v = m_data.direction, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Direction(NET_FW_RULE_DIRECTION v) override { return m_data.direction = v, Changed(); }
    HRESULT STDMETHODCALLTYPE get_Interfaces(VARIANT* v) override { return ::VariantInit(v), S_OK; }
    HRESULT STDMETHODCALLTYPE put_Interfaces(VARIANT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* v) override
    {
        return *v = m_data.enabled ? VARIANT_TRUE : VARIANT_FALSE, S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL v) override { return m_data.enabled = v != VARIANT_FALSE, Changed(); }
    HRESULT STDMETHODCALLTYPE get_Profiles(LONG* v) override { return *v = m_data.profiles, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Profiles(LONG v) override { return m_data.profiles = v, Changed(); }
    HRESULT STDMETHODCALLTYPE get_EdgeTraversal(VARIANT_BOOL* v) override
    {
        return *v = m_data.edge ? VARIANT_TRUE : VARIANT_FALSE, S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_EdgeTraversal(VARIANT_BOOL v) override { return m_data.edge = v != VARIANT_FALSE, Changed(); }
    HRESULT STDMETHODCALLTYPE get_Action(NET_FW_ACTION* v) override { return *v = m_data.action, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Action(NET_FW_ACTION v) override { return m_data.action = v, Changed(); }

private:
    // A rule from the collection is stored again at every change.
    HRESULT Changed() { return m_id.empty() ? S_OK : Store(m_id, m_data); }

    std::wstring m_id;
    RuleData m_data;
};

// What Add stores of any rule, read through its interface.
RuleData Read(INetFwRule* rule)
{
    RuleData r;
    auto text = [](HRESULT (STDMETHODCALLTYPE INetFwRule::*get)(BSTR*), INetFwRule* from, std::wstring& to) {
        BSTR b = nullptr;
        if (SUCCEEDED((from->*get)(&b)) && b) to = b;
        ::SysFreeString(b);
    };
    text(&INetFwRule::get_Name, rule, r.name);
    text(&INetFwRule::get_Description, rule, r.description);
    text(&INetFwRule::get_ApplicationName, rule, r.application);
    text(&INetFwRule::get_ServiceName, rule, r.service);
    text(&INetFwRule::get_LocalPorts, rule, r.localPorts);
    text(&INetFwRule::get_RemotePorts, rule, r.remotePorts);
    text(&INetFwRule::get_LocalAddresses, rule, r.localAddresses);
    text(&INetFwRule::get_RemoteAddresses, rule, r.remoteAddresses);
    text(&INetFwRule::get_IcmpTypesAndCodes, rule, r.icmp);
    text(&INetFwRule::get_InterfaceTypes, rule, r.interfaceTypes);
    text(&INetFwRule::get_Grouping, rule, r.grouping);
    rule->get_Protocol(&r.protocol);
    rule->get_Profiles(&r.profiles);
    rule->get_Direction(&r.direction);
    rule->get_Action(&r.action);
    VARIANT_BOOL b = VARIANT_FALSE;
    if (SUCCEEDED(rule->get_Enabled(&b))) r.enabled = b != VARIANT_FALSE;
    b = VARIANT_FALSE;
    if (SUCCEEDED(rule->get_EdgeTraversal(&b))) r.edge = b != VARIANT_FALSE;
    return r;
}

class CEnum : public CUnknown<IEnumVARIANT> {
public:
    explicit CEnum(std::vector<StoredRule> rules) : m_rules(std::move(rules)) {}

    HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* items, ULONG* fetched) override
    {
        ULONG n = 0;
        for (; n < count && m_next < m_rules.size(); ++n, ++m_next) {
            ::VariantInit(&items[n]);
            items[n].vt = VT_DISPATCH;
            items[n].pdispVal = new CRule(m_rules[m_next].id, m_rules[m_next].data);
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override
    {
        m_next += count;
        return m_next <= m_rules.size() ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override { return m_next = 0, S_OK; }
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT**) override { return E_NOTIMPL; }

private:
    std::vector<StoredRule> m_rules;
    size_t m_next = 0;
};

class CRules : public CObject<INetFwRules> {
public:
    HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override
    {
        *count = static_cast<LONG>(ReadAll().size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Add(INetFwRule* rule) override
    {
        if (!rule) return E_POINTER;
        if (HRESULT fails = AddSwitch()) return fails;
        GUID id;
        wchar_t name[40];
        if (FAILED(::CoCreateGuid(&id)) || !::StringFromGUID2(id, name, 40)) return E_FAIL;
        return Store(name, Read(rule));
    }
    HRESULT STDMETHODCALLTYPE Remove(BSTR name) override
    {
        if (HRESULT fails = static_cast<HRESULT>(Switch(L"RemoveFails", S_OK))) return fails;
        HKEY key = OpenRules();
        if (!key) return E_ACCESSDENIED;
        for (const StoredRule& r : ReadAll())
            if (r.data.name == (name ? name : L"")) ::RegDeleteValueW(key, r.id.c_str());
        ::RegCloseKey(key);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Item(BSTR name, INetFwRule** rule) override
    {
        for (StoredRule& r : ReadAll())
            if (r.data.name == (name ? name : L"")) {
                *rule = new CRule(r.id, r.data);
                return S_OK;
            }
        *rule = nullptr;
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** items) override
    {
        *items = new CEnum(ReadAll());
        return S_OK;
    }
};

class CPolicy : public CObject<INetFwPolicy2> {
public:
    HRESULT STDMETHODCALLTYPE get_Rules(INetFwRules** rules) override
    {
        *rules = new CRules;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_CurrentProfileTypes(LONG* v) override
    {
        *v = static_cast<LONG>(Switch(L"ProfilesInForce", NET_FW_PROFILE2_PRIVATE));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_FirewallEnabled(NET_FW_PROFILE_TYPE2 p, VARIANT_BOOL* v) override
    {
        *v = Switch(L"FirewallOff", 0) & p ? VARIANT_FALSE : VARIANT_TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_FirewallEnabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ExcludedInterfaces(NET_FW_PROFILE_TYPE2, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ExcludedInterfaces(NET_FW_PROFILE_TYPE2, VARIANT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_BlockAllInboundTraffic(NET_FW_PROFILE_TYPE2 p, VARIANT_BOOL* v) override
    {
        *v = Switch(L"BlockAllInbound", 0) & p ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_BlockAllInboundTraffic(NET_FW_PROFILE_TYPE2, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_NotificationsDisabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_NotificationsDisabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_UnicastResponsesToMulticastBroadcastDisabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_UnicastResponsesToMulticastBroadcastDisabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_ServiceRestriction(INetFwServiceRestriction**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnableRuleGroup(LONG, BSTR, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsRuleGroupEnabled(LONG, BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RestoreLocalFirewallDefaults() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_DefaultInboundAction(NET_FW_PROFILE_TYPE2, NET_FW_ACTION*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_DefaultInboundAction(NET_FW_PROFILE_TYPE2, NET_FW_ACTION) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_DefaultOutboundAction(NET_FW_PROFILE_TYPE2, NET_FW_ACTION*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_DefaultOutboundAction(NET_FW_PROFILE_TYPE2, NET_FW_ACTION) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsRuleGroupCurrentlyEnabled(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_LocalPolicyModifyState(NET_FW_MODIFY_STATE* state) override
    {
        *state = static_cast<NET_FW_MODIFY_STATE>(Switch(L"ModifyState", NET_FW_MODIFY_STATE_OK));
        return Switch(L"ModifyStateFalse", 0) ? S_FALSE : S_OK;
    }
};

// A registered product that takes over the firewall's rules.
class CProduct : public CObject<INetFwProduct> {
public:
    explicit CProduct(std::wstring name) : m_name(std::move(name)) {}
    HRESULT STDMETHODCALLTYPE get_RuleCategories(VARIANT* v) override
    {
        SAFEARRAY* a = ::SafeArrayCreateVector(VT_VARIANT, 0, 1);
        if (!a) return E_OUTOFMEMORY;
        LONG at = 0;
        VARIANT category;
        ::VariantInit(&category);
        category.vt = VT_I4;
        category.lVal = 2; // NET_FW_RULE_CATEGORY_FIREWALL
        ::SafeArrayPutElement(a, &at, &category);
        ::VariantInit(v);
        v->vt = VT_ARRAY | VT_VARIANT;
        v->parray = a;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_RuleCategories(VARIANT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_DisplayName(BSTR* v) override { return Out(v, m_name); }
    HRESULT STDMETHODCALLTYPE put_DisplayName(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_PathToSignedProductExe(BSTR* v) override { return Out(v, L""); }

private:
    std::wstring m_name;
};

class CProducts : public CObject<INetFwProducts> {
public:
    HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override
    {
        *count = static_cast<LONG>(Products().size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Register(INetFwProduct*, IUnknown**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Item(LONG index, INetFwProduct** product) override
    {
        const std::vector<std::wstring> names = Products();
        if (index < 0 || static_cast<size_t>(index) >= names.size()) return E_INVALIDARG;
        *product = new CProduct(names[index]);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown**) override { return E_NOTIMPL; }
};

class CFactory : public IClassFactory {
public:
    enum Kind { Policy, Rule, Products };
    explicit CFactory(Kind kind) : m_kind(kind) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; } // static objects
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        IUnknown* object = m_kind == Policy  ? static_cast<IUnknown*>(new CPolicy)
                           : m_kind == Rule ? static_cast<IUnknown*>(new CRule)
                                            : static_cast<IUnknown*>(new CProducts);
        HRESULT hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    Kind m_kind;
};

CFactory g_policyFactory(CFactory::Policy), g_ruleFactory(CFactory::Rule), g_productsFactory(CFactory::Products);
} // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    if (clsid == CLSID_NetFwPolicy2) return g_policyFactory.QueryInterface(iid, out);
    if (clsid == CLSID_NetFwRule) return g_ruleFactory.QueryInterface(iid, out);
    if (clsid == CLSID_NetFwProducts) return g_productsFactory.QueryInterface(iid, out);
    *out = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    return g_objects ? S_FALSE : S_OK;
}
