/*
 * Gathers what could keep a new Remote Desktop port from being reached and turns it into a list of
 * findings, reading the firewall through COM, the registry and WMI without writing to any of them.
 * Run drives it: ReadFirewall goes first because it sets the mask of profiles in force that
 * ReadPolicyRules filters by, then come Remote Desktop's settings and the dynamic port range. The
 * readers share the object's findings array through Add, which hands back an entry for the caller
 * to fill. A source that fails mostly becomes an Unknown finding, so that silence is not taken for
 * a good result. Callers then ask Risky or Blocked and print with FindingLine.
 */
#include "LockoutCheck.h"

#include <netfw.h>
#include <wbemcli.h>

#include "BlockRules.h"
#include "Com.h"
#include "FirewallRules.h"
#include "PortKeys.h"
#include "LockoutTexts.h"
#include "TypedRegistry.h"
#include "Wide.h"

namespace {
// Index i means the same profile here, in kPolicyProfileKeys and in the words of ProfileNames:
// domain, private, public. Changing the order in one of them would report a setting under another
// profile's name.
constexpr long kProfiles[3] = {kProfileDomain, kProfilePrivate, kProfilePublic};
constexpr const char* kPolicyProfileKeys[3] = {"SOFTWARE\\Policies\\Microsoft\\WindowsFirewall\\DomainProfile",
                                               "SOFTWARE\\Policies\\Microsoft\\WindowsFirewall\\PrivateProfile",
                                               "SOFTWARE\\Policies\\Microsoft\\WindowsFirewall\\PublicProfile"};
constexpr char kPolicyRulesKey[] = "SOFTWARE\\Policies\\Microsoft\\WindowsFirewall\\FirewallRules";
constexpr char kTerminalServicesPolicy[] = "SOFTWARE\\Policies\\Microsoft\\Windows NT\\Terminal Services";
// The documented default of the dynamic range since Windows Vista.
constexpr int kDynamicFirst = 49152, kDynamicLast = 65535;
constexpr int kCategoryFirewall = 2; // NET_FW_RULE_CATEGORY_FIREWALL

// Policy keys are read where 64-bit tools write them.
LONG OpenPolicy(const char* path, CRegKey& key)
{
    // KEY_WOW64_64KEY makes a 32-bit process open the 64-bit view where Windows keeps two; on a
    // key that has one view only it changes nothing.
    return ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WOW64_64KEY, key.Put());
}

// A DWORD of a machine key: ERROR_SUCCESS and its value, or why not.
LONG ReadDword(const char* path, const char* name, DWORD* value)
{
    // When the key cannot be opened, value is left as the caller set it, so callers preset it and
    // use it according to the status.
    CRegKey key;
    LONG status = OpenPolicy(path, key);
    return status == ERROR_SUCCESS ? GetRegDword(key.Get(), name, value) : status;
}

// Either code means that nothing is configured there, which is an ordinary state and not a failed
// read.
bool Missing(LONG status) { return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND; }

// The path up to its last few parts ("a\\b\\c", 1 is "a\\b"), or from them on.
CString Parent(const CString& path, int parts)
{
    // Each round moves end back onto a separator, which is then left out. For "a\b\c" and 1, end
    // goes from 5 to 3 and "a\b" remains; with 2 it goes on to 1 and "a" remains. A path with too
    // few separators gives an empty string.
    int end = path.GetLength();
    for (; parts > 0 && end > 0; --parts)
        while (end > 0 && path[--end] != '\\') {
        }
    return CString(path, end);
}
CString Tail(const CString& path, int parts)
{
    // Parent's result is the part to skip, plus one for the separator after it: "a\b\c" with 1
    // skips 3 + 1 characters and gives "c". When Parent has nothing left there is no separator to
    // skip, and the whole path comes back.
    const CString head = Parent(path, parts);
    return CString(static_cast<const char*>(path) + head.GetLength() + (head.IsEmpty() ? 0 : 1));
}

// The keys the check reads beside the listener's, and the names it gives
// them, made from the deciphered paths: the Remote Desktop key is the
// listener key's grandparent, and the legacy list's key names the policy's.
struct CCheckedKeys {
    CString listener;       // the listener's own key
    CString terminalServer; // SYSTEM\...\<the Remote Desktop key>
    CString openPorts;      // the legacy list's own key name
    CString listenerTail;   // the listener key's last two parts
};
// Takes the paths apart by position only. A listener path "a\b\c" gives "a" for terminalServer and
// "b\c" for listenerTail; a firewallList path "x\y\z" gives "y" for openPorts.
CCheckedKeys CheckedKeys()
{
    const CPortKeys keys = DecipheredPortKeys();
    CCheckedKeys checked;
    checked.listener = keys.listener;
    checked.terminalServer = Parent(keys.listener, 2);
    checked.openPorts = Tail(Parent(keys.firewallList, 1), 1);
    checked.listenerTail = Tail(keys.listener, 2);
    return checked;
}


// A rule of the collection, as facts.
CRuleFacts FactsOf(INetFwRule* rule)
{
    // A getter that fails leaves its fact at the negative or at CRuleFacts' own default. A rule
    // whose state, direction or action cannot be read is thus not described as an enabled, inbound
    // or block rule.
    CRuleFacts facts;
    VARIANT_BOOL enabled = VARIANT_FALSE;
    NET_FW_RULE_DIRECTION direction = NET_FW_RULE_DIR_OUT;
    NET_FW_ACTION action = NET_FW_ACTION_ALLOW;
    LONG protocol = kAnyProtocol, profiles = kProfilesAll;
    CBstr name, ports, remote, types;
    facts.enabled = SUCCEEDED(rule->get_Enabled(&enabled)) && enabled == VARIANT_TRUE;
    facts.inbound = SUCCEEDED(rule->get_Direction(&direction)) && direction == NET_FW_RULE_DIR_IN;
    facts.block = SUCCEEDED(rule->get_Action(&action)) && action == NET_FW_ACTION_BLOCK;
    // The local starting values of protocol and profiles are not copied on failure; only a
    // successful read replaces what CRuleFacts starts with.
    if (SUCCEEDED(rule->get_Protocol(&protocol))) facts.protocol = protocol;
    if (SUCCEEDED(rule->get_Profiles(&profiles))) facts.profiles = profiles;
    if (SUCCEEDED(rule->get_LocalPorts(ports.Put()))) facts.localPorts = NarrowText(ports.Text());
    if (SUCCEEDED(rule->get_Name(name.Put()))) facts.name = NarrowText(name.Text());
    // Narrowed: remote addresses other than all, some interfaces, or some kinds of them.
    const bool someRemote = SUCCEEDED(rule->get_RemoteAddresses(remote.Put())) && remote.Get() && *remote.Text() &&
                            !remote.Is(L"*");
    // An empty text and "All" both mean that the rule is not limited to kinds of interfaces, just
    // as an empty text and "*" do for the remote addresses.
    const bool someTypes = SUCCEEDED(rule->get_InterfaceTypes(types.Put())) && types.Get() && *types.Text() &&
                           !types.Is(L"All");
    // The VARIANT must be initialised before the call, since it is cleared afterwards even when
    // get_Interfaces fails and writes nothing.
    VARIANT interfaces;
    ComFunctions()->VariantInit(&interfaces);
    const bool someInterfaces = SUCCEEDED(rule->get_Interfaces(&interfaces)) && interfaces.vt != VT_EMPTY &&
                                interfaces.vt != VT_NULL;
    // Clearing frees the array of interface names that a successful call may have returned, so vt
    // has to be tested before this.
    ComFunctions()->VariantClear(&interfaces);
    facts.narrowed = someRemote || someTypes || someInterfaces;
    return facts;
}

// Whether a product's rule categories, an array of numbers in a VARIANT,
// hold the firewall's.
bool TakesFirewall(const VARIANT& categories)
{
    // Only a one-dimensional array is accepted, because the loop takes its length from the first
    // bound alone and walks pvData from the start. The array's lower bound therefore does not
    // matter.
    if (!(categories.vt & VT_ARRAY) || !categories.parray || categories.parray->cDims != 1) return false;
    const SAFEARRAY* a = categories.parray;
    const ULONG n = a->rgsabound[0].cElements;
    for (ULONG i = 0; i < n; ++i) {
        // Set anew for each element, so that an element of a type not handled below cannot match
        // through the number of the one before it.
        LONG value = -1;
        // The mask takes VT_ARRAY off and leaves the element type, which decides how pvData is
        // laid out: whole VARIANTs or bare LONGs.
        if ((categories.vt & VT_TYPEMASK) == VT_VARIANT) {
            const VARIANT& v = static_cast<const VARIANT*>(a->pvData)[i];
            if (v.vt == VT_I4) value = v.lVal;
            else if (v.vt == VT_I2) value = v.iVal;
        } else if ((categories.vt & VT_TYPEMASK) == VT_I4) {
            value = static_cast<const LONG*>(a->pvData)[i];
        }
        if (value == kCategoryFirewall) return true;
    }
    return false;
}
long VariantLong(const VARIANT& v)
{
    // The signed and unsigned types are kept apart because the ports are large: 49152 held as
    // VT_UI2 reads as 49152, while the same bits read as VT_I2 would be -16384. Any other type,
    // VT_NULL included, gives 0, which ReadDynamicRange rejects.
    switch (v.vt) {
    case VT_I4: return v.lVal;
    case VT_UI4: return static_cast<long>(v.ulVal);
    case VT_I2: return v.iVal;
    case VT_UI2: return v.uiVal;
    default: return 0;
    }
}

// The TCP dynamic range as the machine sets it: WMI's MSFT_NetTCPSetting,
// whose settings all share one range. false where it cannot be read.
bool ReadDynamicRange(int* first, int* count)
{
    // Must run while a CComScope is alive on this thread, as in Run. The outputs are written only
    // just before true is returned, so after a false the caller's own defaults still stand.
    const CComFunctions* com = ComFunctions();
    CComPtr<IWbemLocator> locator;
    if (!com || FAILED(com->CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                             locator.PutVoid())))
        return false;
    // ConnectServer and ExecQuery take BSTRs, which carry their length in front of the text, so a
    // plain wide literal would not do.
    CBstr space(L"ROOT\\StandardCimv2");
    CComPtr<IWbemServices> services;
    if (FAILED(locator->ConnectServer(space.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.Put())) ||
        !services)
        return false;
    // WMI acts on behalf of the caller and needs the impersonation level on the proxy. The step is
    // skipped when the function is not available, and its result is ignored because a refusal
    // shows up in the query itself.
    if (com->CoSetProxyBlanket)
        (void)com->CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                     RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    CBstr language(L"WQL"),
        query(L"SELECT DynamicPortRangeStartPort, DynamicPortRangeNumberOfPorts FROM MSFT_NetTCPSetting");
    CComPtr<IEnumWbemClassObject> rows;
    if (FAILED(services->ExecQuery(language.Get(), query.Get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                   nullptr, rows.Put())) ||
        !rows)
        return false;
    // The query returns immediately, so errors and waiting show up in Next. A wait of 5000 ms
    // without a row ends the loop instead of being repeated, and at most 16 rows are looked at.
    for (int tries = 0; tries < 16; ++tries) {
        CComPtr<IWbemClassObject> row;
        ULONG returned = 0;
        if (rows->Next(5000, 1, row.Put(), &returned) != WBEM_S_NO_ERROR || returned != 1 || !row) break;
        VARIANT start, number;
        com->VariantInit(&start);
        com->VariantInit(&number);
        long s = 0, n = 0;
        // Both properties must be readable; otherwise s and n stay 0 and the row is passed over
        // for the next one.
        if (SUCCEEDED(row->Get(L"DynamicPortRangeStartPort", 0, &start, nullptr, nullptr)) &&
            SUCCEEDED(row->Get(L"DynamicPortRangeNumberOfPorts", 0, &number, nullptr, nullptr))) {
            s = VariantLong(start);
            n = VariantLong(number);
        }
        // Cleared before the range test, so that the return inside it cannot skip the release.
        com->VariantClear(&start);
        com->VariantClear(&number);
        // The first row with usable numbers decides. The count is not held against the end of the
        // port range here; Run cuts the range at 65535.
        if (s > 0 && s <= 65535 && n > 0) {
            *first = static_cast<int>(s);
            *count = static_cast<int>(n);
            return true;
        }
    }
    return false;
}
} // namespace

// Bits other than the three in kProfiles are ignored, so kProfilesAll gives just three names and 0
// gives an empty text. The joiner goes in front of each name but the first: domain and public give
// "domain, public" in English.
CString ProfileNames(long profiles)
{
    CString names;
    const char* words[3] = {lockout_msg::kDomain, lockout_msg::kPrivate, lockout_msg::kPublic};
    for (int i = 0; i < 3; ++i) {
        if (!(profiles & kProfiles[i])) continue;
        if (!names.IsEmpty()) names += lockout_msg::kAnd;
        names += words[i];
    }
    return names;
}

// The DNS host name is preferred because the NetBIOS name that GetComputerNameW returns is limited
// to 15 characters.
CString MachineName()
{
    wchar_t name[256];
    DWORD size = 256;
    if (::GetComputerNameExW(ComputerNameDnsHostname, name, &size) && size > 0) return NarrowText(name);
    // The first call may have overwritten size, so the buffer's length is set again before the
    // second.
    size = 256;
    return ::GetComputerNameW(name, &size) ? NarrowText(name) : CString("localhost");
}

// Unknown findings do not count, so false means that no blocker or warning was found, not that
// everything could be read.
bool CLockoutCheck::Risky() const noexcept
{
    for (int i = 0; i < m_count; ++i)
        if (m_findings[i].level == FindingLevel::Blocker || m_findings[i].level == FindingLevel::Warning) return true;
    return false;
}

bool CLockoutCheck::Blocked() const noexcept
{
    for (int i = 0; i < m_count; ++i)
        if (m_findings[i].level == FindingLevel::Blocker) return true;
    return false;
}

// The caller completes the returned entry with its detail and, where they apply, its profiles.
// Once kMax findings are held, m_count stays and a blank static entry is returned instead: callers
// can write to it without a check, but that finding is not listed.
CFinding& CLockoutCheck::Add(const char* id, FindingLevel level, const CString& source)
{
    static CFinding overflow;
    if (m_count >= kMax) return overflow = CFinding{};
    CFinding& f = m_findings[m_count++];
    f.id = id;
    f.level = level;
    f.source = source;
    return f;
}

void CLockoutCheck::Run()
{
    m_count = 0;
    const CComScope com; // for the firewall's interfaces and WMI
    // Must come before ReadPolicyRules, which skips profiles that are not in m_inForce; with the
    // initial 0 it would match nothing.
    ReadFirewall(com);
    ReadPolicyRules();
    ReadRemoteDesktop();
    // The machine's own dynamic range where WMI says it, else the documented default.
    int first = kDynamicFirst, count = kDynamicLast - kDynamicFirst + 1;
    // When WMI gives no range, first and count keep the defaults, 49152 and 16384, so last becomes
    // 65535. The flag read then only chooses which source the finding names.
    const bool read = ReadDynamicRange(&first, &count);
    // A range reaching past the last port is cut: first 60000 with count 10000 would end at 69999
    // and is taken as 60000 to 65535.
    const int last = first + count - 1 < 65535 ? first + count - 1 : 65535;
    if (m_port >= first && m_port <= last)
        Add("dynamicRange", FindingLevel::Warning,
            read ? "ROOT\\StandardCimv2 MSFT_NetTCPSetting" : "the documented default dynamic range, 49152-65535")
            .detail = Formatted(lockout_msg::kDynamicRange, m_port, first, last);
    Add("outsideFirewall", FindingLevel::Note, "").detail =
        Formatted(lockout_msg::kOutside, m_port, static_cast<const char*>(MachineName()), m_port);
}

void CLockoutCheck::ReadFirewall(const CComScope& com)
{
    CComPtr<INetFwPolicy2> policy;
    // Without COM, hr takes the scope's error and is handed on through the steps below. Each of
    // them then reports its own Unknown finding with that code, and policy is not touched.
    HRESULT hr = com.Ok() ? ComFunctions()->CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER,
                                                             IID_INetFwPolicy2, policy.PutVoid())
                          : com.Result();
    LONG types = 0;
    HRESULT profilesHr = SUCCEEDED(hr) ? policy->get_CurrentProfileTypes(&types) : hr;
    m_inForceKnown = SUCCEEDED(profilesHr);
    // Not known: every profile may be in force.
    m_inForce = m_inForceKnown ? types : kProfilesAll;

    // Local rules that group policy voids.
    NET_FW_MODIFY_STATE state = NET_FW_MODIFY_STATE_OK;
    HRESULT stateHr = SUCCEEDED(hr) ? policy->get_LocalPolicyModifyState(&state) : hr;
    if (FAILED(stateHr)) {
        Add("gpoLocalRulesIgnored", FindingLevel::Unknown, "INetFwPolicy2::get_LocalPolicyModifyState").detail =
            Formatted(lockout_msg::kUnknownModifyState, static_cast<unsigned long>(stateHr));
    } else if (stateHr == S_FALSE || state != NET_FW_MODIFY_STATE_OK) {
        // S_FALSE is a success code that FAILED lets through, hence its own test above. It counts
        // as a blocker even when state reads as OK, and then takes the override text.
        CFinding& f = Add("gpoLocalRulesIgnored", FindingLevel::Blocker, "INetFwPolicy2::get_LocalPolicyModifyState");
        f.detail = state == NET_FW_MODIFY_STATE_INBOUND_BLOCKED ? CString(lockout_msg::kModifyInboundBlocked)
                                                                 : CString(lockout_msg::kModifyGpOverride);
        f.profiles = m_inForce;
    }

    // All inbound traffic blocked in a profile in force.
    if (!m_inForceKnown) {
        Add("inboundBlocked", FindingLevel::Unknown, "INetFwPolicy2::get_CurrentProfileTypes").detail =
            Formatted(lockout_msg::kUnknownProfiles, static_cast<unsigned long>(profilesHr));
    } else {
        long blocked = 0;
        HRESULT failed = S_OK;
        for (long profile : kProfiles) {
            if (!(m_inForce & profile)) continue;
            VARIANT_BOOL enabled = VARIANT_FALSE, all = VARIANT_FALSE;
            // Blocking all inbound traffic matters only where the firewall is on, so the second
            // question is asked only then. A failure in either call leaves this profile undecided
            // and the loop goes on with the others.
            HRESULT r = policy->get_FirewallEnabled(static_cast<NET_FW_PROFILE_TYPE2>(profile), &enabled);
            if (SUCCEEDED(r) && enabled == VARIANT_TRUE)
                r = policy->get_BlockAllInboundTraffic(static_cast<NET_FW_PROFILE_TYPE2>(profile), &all);
            if (FAILED(r)) failed = r;
            else if (enabled == VARIANT_TRUE && all == VARIANT_TRUE) blocked |= profile;
        }
        // One profile known to block is enough for a blocker, so a failed read of another is
        // mentioned only when none was found to block. With several failures the last code is
        // reported.
        if (blocked) {
            CFinding& f = Add("inboundBlocked", FindingLevel::Blocker, "INetFwPolicy2::get_BlockAllInboundTraffic");
            f.detail = Formatted(lockout_msg::kInboundBlocked, static_cast<const char*>(ProfileNames(blocked)));
            f.profiles = blocked;
        } else if (FAILED(failed)) {
            Add("inboundBlocked", FindingLevel::Unknown, "INetFwPolicy2::get_BlockAllInboundTraffic").detail =
                Formatted(lockout_msg::kUnknownInbound, static_cast<unsigned long>(failed));
        }
    }

    // Block rules of the collection that cover the port.
    CComPtr<INetFwRules> rules;
    HRESULT rulesHr = SUCCEEDED(hr) ? policy->get_Rules(rules.Put()) : hr;
    // Success without a collection is turned into an error, so that it ends as the Unknown finding
    // below and not as a firewall without block rules.
    if (SUCCEEDED(rulesHr) && !rules) rulesHr = E_NOTIMPL;
    if (SUCCEEDED(rulesHr)) {
        rulesHr = WalkRules(rules.Get(), [this](INetFwRule* rule) {
            const CRuleFacts facts = FactsOf(rule);
            // When the profiles in force could not be read, m_inForce holds all of them, so a
            // block rule for any profile can match.
            const BlockMatch match = MatchBlock(facts, m_port, m_inForce);
            if (match != BlockMatch::None) {
                CFinding& f = Add("blockRule", match == BlockMatch::Blocks ? FindingLevel::Blocker : FindingLevel::Warning,
                                  "INetFwPolicy2::get_Rules");
                f.detail = Formatted(match == BlockMatch::Blocks ? lockout_msg::kBlockRule : lockout_msg::kBlockRuleNarrowed,
                                     static_cast<const char*>(facts.name), m_port);
                f.profiles = facts.profiles & m_inForce;
            }
            return true;
        });
    }
    // A walk that fails partway adds this next to the block rules already found, which tells the
    // reader that the list may be incomplete.
    if (FAILED(rulesHr)) {
        Add("blockRule", FindingLevel::Unknown, "INetFwPolicy2::get_Rules").detail =
            Formatted(lockout_msg::kUnknownRules, static_cast<unsigned long>(rulesHr));
    }

    // Another firewall in charge.
    CComPtr<INetFwProducts> products;
    // Depends on com and not on hr: the products are a separate COM object and can be read even
    // when the firewall policy could not.
    HRESULT productsHr = com.Ok() ? ComFunctions()->CoCreateInstance(CLSID_NetFwProducts, nullptr, CLSCTX_INPROC_SERVER,
                                                                     IID_INetFwProducts, products.PutVoid())
                                  : com.Result();
    LONG count = 0;
    if (SUCCEEDED(productsHr)) productsHr = products->get_Count(&count);
    if (FAILED(productsHr)) {
        Add("thirdPartyFirewall", FindingLevel::Unknown, "INetFwProducts").detail =
            Formatted(lockout_msg::kUnknownProducts, static_cast<unsigned long>(productsHr));
        return;
    }
    for (LONG i = 0; i < count; ++i) {
        CComPtr<INetFwProduct> product;
        if (FAILED(products->Item(i, product.Put())) || !product) continue;
        VARIANT categories;
        ComFunctions()->VariantInit(&categories);
        if (SUCCEEDED(product->get_RuleCategories(&categories)) && TakesFirewall(categories)) {
            CBstr name;
            (void)product->get_DisplayName(name.Put());
            Add("thirdPartyFirewall", FindingLevel::Warning, "INetFwProducts").detail =
                Formatted(lockout_msg::kThirdParty, static_cast<const char*>(NarrowText(name.Text())));
        }
        // Reached on success and failure alike; it frees the array that get_RuleCategories may
        // have returned for this product.
        ComFunctions()->VariantClear(&categories);
    }
}

// Reads the registry directly, independently of COM. Its findings can repeat those of ReadFirewall
// under the same id; the source tells them apart.
void CLockoutCheck::ReadPolicyRules()
{
    // Group policy's own settings for the profiles in force.
    const CCheckedKeys checked = CheckedKeys();
    long voided = 0, listIgnored = 0;
    for (int i = 0; i < 3; ++i) {
        if (!(m_inForce & kProfiles[i])) continue;
        // 1 stands for the state without a policy. A profile is marked only when the value was
        // read and is 0, so a missing value is not reported.
        DWORD merge = 1;
        if (ReadDword(kPolicyProfileKeys[i], "AllowLocalPolicyMerge", &merge) == ERROR_SUCCESS && merge == 0)
            voided |= kProfiles[i];
        // The second setting lies one key deeper, under the profile's own key, in a subkey named
        // like the legacy list's.
        CString list = kPolicyProfileKeys[i];
        list += "\\";
        list += checked.openPorts;
        if (ReadDword(list, "AllowUserPrefMerge", &merge) == ERROR_SUCCESS && merge == 0) listIgnored |= kProfiles[i];
    }
    if (voided) {
        CFinding& f = Add("gpoLocalRulesIgnored", FindingLevel::Blocker,
                          "HKLM\\SOFTWARE\\Policies\\Microsoft\\WindowsFirewall\\*Profile AllowLocalPolicyMerge");
        f.detail = Formatted(lockout_msg::kGpoMerge, static_cast<const char*>(ProfileNames(voided)));
        f.profiles = voided;
    }
    if (listIgnored) {
        CString source = "HKLM\\SOFTWARE\\Policies\\Microsoft\\WindowsFirewall\\*Profile\\";
        source += checked.openPorts;
        source += " AllowUserPrefMerge";
        // Only a note, since this policy concerns the old list of port exceptions and not the
        // firewall rules, which the mask voided covers.
        CFinding& f = Add("legacyListIgnored", FindingLevel::Note, source);
        f.detail = Formatted(lockout_msg::kLegacyIgnored, static_cast<const char*>(ProfileNames(listIgnored)));
        f.profiles = listIgnored;
    }

    // Group policy's own rules, which the rule collection may not list.
    CRegKey key;
    LONG status = OpenPolicy(kPolicyRulesKey, key);
    // Without the key group policy sets no rules here, so there is nothing to report. Any other
    // error becomes an Unknown finding.
    if (Missing(status)) return;
    if (status != ERROR_SUCCESS) {
        Add("blockRule", FindingLevel::Unknown, "HKLM\\SOFTWARE\\Policies\\Microsoft\\WindowsFirewall\\FirewallRules").detail =
            Formatted(lockout_msg::kUnknownPolicyRules, static_cast<unsigned long>(status));
        return;
    }
    // Static to keep 16 KB off the stack; the buffer is shared by all instances, so two checks
    // must not run at the same time.
    static wchar_t data[8192];
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        // RegEnumValueW overwrites both lengths, so they are set anew for each value. size offers
        // 16382 of the 16384 bytes and keeps the last character free for the terminator.
        DWORD nameLength = 256, type = 0, size = sizeof data - sizeof(wchar_t);
        status = ::RegEnumValueW(key.Get(), i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status == ERROR_MORE_DATA) continue; // longer than any rule
        if (status != ERROR_SUCCESS) break;
        if (type != REG_SZ) continue;
        // Registry strings need not be stored with a terminator. A value that fills all 16382
        // bytes gives index 8191, the last element, so this write stays within the array.
        data[size / sizeof(wchar_t)] = L'\0';
        CRuleFacts facts;
        if (!ParseRuleText(NarrowText(data), &facts)) continue;
        // The parsed text goes through the same MatchBlock as the collection's rules, so both
        // sources are judged alike.
        const BlockMatch match = MatchBlock(facts, m_port, m_inForce);
        if (match == BlockMatch::None) continue;
        CFinding& f = Add("blockRule", match == BlockMatch::Blocks ? FindingLevel::Blocker : FindingLevel::Warning,
                          "HKLM\\SOFTWARE\\Policies\\Microsoft\\WindowsFirewall\\FirewallRules");
        // A rule without a name is shown under its registry value's name. The narrowed temporary
        // lives until the end of this whole statement, so its pointer is still valid while
        // Formatted reads it.
        f.detail = Formatted(match == BlockMatch::Blocks ? lockout_msg::kBlockRule : lockout_msg::kBlockRuleNarrowed,
                             facts.name.IsEmpty() ? static_cast<const char*>(NarrowText(name)) : static_cast<const char*>(facts.name),
                             m_port);
        f.profiles = facts.profiles & m_inForce;
    }
}

void CLockoutCheck::ReadRemoteDesktop()
{
    // The policy wins where it says anything.
    DWORD deny = 0;
    LONG status = ReadDword(kTerminalServicesPolicy, "fDenyTSConnections", &deny);
    const bool byPolicy = status == ERROR_SUCCESS;
    const CCheckedKeys checked = CheckedKeys();
    // Any failure to read the policy value, not just its absence, leads to the machine's own
    // setting. A policy value of 0 was read successfully, so it overrides a machine value of 1.
    if (!byPolicy) status = ReadDword(checked.terminalServer, "fDenyTSConnections", &deny);
    CString machineSource = "HKLM\\";
    machineSource += checked.terminalServer;
    machineSource += " fDenyTSConnections";
    if (status == ERROR_SUCCESS && deny == 1) {
        Add("rdpDisabled", FindingLevel::Blocker,
            byPolicy ? CString("HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows NT\\Terminal Services fDenyTSConnections")
                     : machineSource)
            .detail = byPolicy ? lockout_msg::kRdpOffByPolicy : lockout_msg::kRdpOff;
    } else if (status != ERROR_SUCCESS) {
        // Reached only when both reads failed; status is then the one from the machine's key,
        // which is why that key is named as the source.
        Add("rdpDisabled", FindingLevel::Unknown, machineSource).detail =
            Formatted(lockout_msg::kUnknownRdp, static_cast<unsigned long>(status));
    }

    // The listener's own key, as the change knows it.
    const CString& rdpTcp = checked.listener;
    DWORD adapter = 0;
    // A missing value and 0 are treated alike, and only a nonzero number is reported as a limit to
    // one adapter.
    if (ReadDword(rdpTcp, "LanAdapter", &adapter) == ERROR_SUCCESS && adapter != 0) {
        CString source = "HKLM\\...\\";
        source += checked.listenerTail;
        source += " LanAdapter";
        Add("listenerOneAdapter", FindingLevel::Note, source).detail = Formatted(lockout_msg::kOneAdapter, adapter);
    }

    DWORD redirector = 0;
    const bool policyRedirector =
        ReadDword(kTerminalServicesPolicy, "fUseUdpPortRedirector", &redirector) == ERROR_SUCCESS;
    // The listener's value is consulted only when the policy has none, so a policy value of 0
    // suppresses the note even where the listener's own value is 1.
    if (!policyRedirector) (void)ReadDword(rdpTcp, "fUseUdpPortRedirector", &redirector);
    if (redirector == 1)
        Add("shortpathOwnPort", FindingLevel::Note, "fUseUdpPortRedirector").detail = lockout_msg::kShortpath;
}

// The index is not checked, so i must be from 0 to Count() - 1.
CString FindingLine(const CLockoutCheck& check, int i)
{
    // Starts as unknown, so a level without a case of its own would still get a label in front of
    // its text.
    const char* level = lockout_msg::kLevelUnknown;
    switch (check[i].level) {
    case FindingLevel::Blocker: level = lockout_msg::kLevelBlocker; break;
    case FindingLevel::Warning: level = lockout_msg::kLevelWarning; break;
    case FindingLevel::Note: level = lockout_msg::kLevelNote; break;
    case FindingLevel::Unknown: break;
    }
    return CString(level) + check[i].detail;
}
