// The lockout check's reads of the firewall in force, through its own
// interface: the profiles in force, whether group policy voids local rules,
// whether all inbound traffic is blocked, the block rules that cover the
// port, and another firewall in charge.
#include "LockoutCheck.h"

#include <netfw.h>

#include "BlockRules.h"
#include "Com.h"
#include "FirewallRules.h"
#include "LockoutTexts.h"
#include "Wide.h"

namespace {
constexpr int kCategoryFirewall = 2; // NET_FW_RULE_CATEGORY_FIREWALL

// A rule of the collection, as facts.
CRuleFacts FactsOf(INetFwRule* rule)
{
    // A property that cannot be read keeps a default. For enabled, inbound and block that is
    // false, so the rule cannot match; for protocol, profiles and ports it is any, so the rule
    // matches more widely.
    CRuleFacts facts;
    VARIANT_BOOL enabled = VARIANT_FALSE;
    NET_FW_RULE_DIRECTION direction = NET_FW_RULE_DIR_OUT;
    NET_FW_ACTION action = NET_FW_ACTION_ALLOW;
    LONG protocol = kAnyProtocol, profiles = kProfilesAll;
    CBstr name, ports, remote, types;
    facts.enabled = SUCCEEDED(rule->get_Enabled(&enabled)) && enabled == VARIANT_TRUE;
    facts.inbound = SUCCEEDED(rule->get_Direction(&direction)) && direction == NET_FW_RULE_DIR_IN;
    facts.block = SUCCEEDED(rule->get_Action(&action)) && action == NET_FW_ACTION_BLOCK;
    if (SUCCEEDED(rule->get_Protocol(&protocol))) facts.protocol = protocol;
    if (SUCCEEDED(rule->get_Profiles(&profiles))) facts.profiles = profiles;
    if (SUCCEEDED(rule->get_LocalPorts(ports.Put()))) facts.localPorts = NarrowText(ports.Text());
    if (SUCCEEDED(rule->get_Name(name.Put()))) facts.name = NarrowText(name.Text());
    // Narrowed: remote addresses other than all, some interfaces, or some kinds of them.
    const bool someRemote = SUCCEEDED(rule->get_RemoteAddresses(remote.Put())) && remote.Get() && *remote.Text() &&
                            !remote.Is(L"*");
    // A null or empty string counts as no restriction, like "All".
    const bool someTypes = SUCCEEDED(rule->get_InterfaceTypes(types.Put())) && types.Get() && *types.Text() &&
                           !types.Is(L"All");
    VARIANT interfaces;
    ComFunctions()->VariantInit(&interfaces);
    // Only the type is looked at: an empty or null VARIANT means the rule names no interfaces, and
    // anything else counts as a list.
    const bool someInterfaces = SUCCEEDED(rule->get_Interfaces(&interfaces)) && interfaces.vt != VT_EMPTY &&
                                interfaces.vt != VT_NULL;
    ComFunctions()->VariantClear(&interfaces);
    // A restriction that could not be read leaves the rule unnarrowed, so a match is then reported
    // as a blocker and not as a warning.
    facts.narrowed = someRemote || someTypes || someInterfaces;
    return facts;
}

// Whether a product's rule categories, an array of numbers in a VARIANT,
// hold the firewall's.
bool TakesFirewall(const VARIANT& categories)
{
    // Anything but a one-dimensional array counts as not taking the firewall; the loop below
    // relies on that single bound.
    if (!(categories.vt & VT_ARRAY) || !categories.parray || categories.parray->cDims != 1) return false;
    const SAFEARRAY* a = categories.parray;
    const ULONG n = a->rgsabound[0].cElements;
    for (ULONG i = 0; i < n; ++i) {
        // -1 matches no category, so an element of a type not handled below is passed over.
        LONG value = -1;
        // The mask strips VT_ARRAY and leaves the element type, which decides how pvData is
        // indexed. An array holding 0 and 2 gives true at its second element.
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
} // namespace

// Puts its questions to the firewall one after another and adds a finding for each problem; a good
// answer adds nothing. A failed read becomes an Unknown finding and does not end the method, so
// the later questions are still asked. com must stay open throughout, because the interface
// pointers here are released on return.
void CLockoutCheck::ReadFirewall(const CComScope& com)
{
    CComPtr<INetFwPolicy2> policy;
    HRESULT hr = com.Ok() ? ComFunctions()->CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER,
                                                             IID_INetFwPolicy2, policy.PutVoid())
                          : com.Result();
    LONG types = 0;
    // hr is carried into each policy question, so when the policy object could not be created,
    // each reports Unknown with that same error and policy is not touched.
    HRESULT profilesHr = SUCCEEDED(hr) ? policy->get_CurrentProfileTypes(&types) : hr;
    m_inForceKnown = SUCCEEDED(profilesHr);
    // Not known: every profile may be in force.
    m_inForce = m_inForceKnown ? types : kProfilesAll;

    // Local rules that group policy voids.
    NET_FW_MODIFY_STATE state = NET_FW_MODIFY_STATE_OK;
    HRESULT stateHr = SUCCEEDED(hr) ? policy->get_LocalPolicyModifyState(&state) : hr;
    // S_FALSE is a success code that FAILED lets through, so the next branch tests for it by name
    // and treats it as a blocker whatever state holds.
    if (FAILED(stateHr)) {
        Add("gpoLocalRulesIgnored", FindingLevel::Unknown, "INetFwPolicy2::get_LocalPolicyModifyState").detail =
            Formatted(lockout_msg::kUnknownModifyState, static_cast<unsigned long>(stateHr));
    } else if (stateHr == S_FALSE || state != NET_FW_MODIFY_STATE_OK) {
        CFinding& f = Add("gpoLocalRulesIgnored", FindingLevel::Blocker, "INetFwPolicy2::get_LocalPolicyModifyState");
        f.detail = state == NET_FW_MODIFY_STATE_INBOUND_BLOCKED ? CString(lockout_msg::kModifyInboundBlocked)
                                                                 : CString(lockout_msg::kModifyGpOverride);
        // The state is read once for the whole policy and not per profile, so the finding covers
        // all profiles in force.
        f.profiles = m_inForce;
    }

    // All inbound traffic blocked in a profile in force.
    if (!m_inForceKnown) {
        Add("inboundBlocked", FindingLevel::Unknown, "INetFwPolicy2::get_CurrentProfileTypes").detail =
            Formatted(lockout_msg::kUnknownProfiles, static_cast<unsigned long>(profilesHr));
    } else {
        // blocked gathers the bits of the blocking profiles, while failed keeps the last error.
        // With 1 | 4 = 5 in force and only the public profile blocking, blocked ends as 4.
        long blocked = 0;
        HRESULT failed = S_OK;
        for (long profile : kProfiles) {
            if (!(m_inForce & profile)) continue;
            VARIANT_BOOL enabled = VARIANT_FALSE, all = VARIANT_FALSE;
            HRESULT r = policy->get_FirewallEnabled(static_cast<NET_FW_PROFILE_TYPE2>(profile), &enabled);
            // Blocking all inbound traffic has no effect while the profile's firewall is off, so
            // it is asked only when the firewall is on.
            if (SUCCEEDED(r) && enabled == VARIANT_TRUE)
                r = policy->get_BlockAllInboundTraffic(static_cast<NET_FW_PROFILE_TYPE2>(profile), &all);
            // An error in one profile does not stop the loop, as another may still prove to be
            // blocked.
            if (FAILED(r)) failed = r;
            else if (enabled == VARIANT_TRUE && all == VARIANT_TRUE) blocked |= profile;
        }
        // A proven block outweighs a failed read: the Unknown finding is added only when no
        // profile was found blocking.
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
    // Success without a collection is turned into an error, so the walk is not given a null
    // pointer and the finding below reports it.
    if (SUCCEEDED(rulesHr) && !rules) rulesHr = E_NOTIMPL;
    if (SUCCEEDED(rulesHr)) {
        rulesHr = WalkRules(rules.Get(), [this](INetFwRule* rule) {
            const CRuleFacts facts = FactsOf(rule);
            const BlockMatch match = MatchBlock(facts, m_port, m_inForce);
            if (match != BlockMatch::None) {
                // A rule limited to some addresses or interfaces may spare the admin's own way in,
                // so it only warns.
                CFinding& f = Add("blockRule", match == BlockMatch::Blocks ? FindingLevel::Blocker : FindingLevel::Warning,
                                  "INetFwPolicy2::get_Rules");
                f.detail = Formatted(match == BlockMatch::Blocks ? lockout_msg::kBlockRule : lockout_msg::kBlockRuleNarrowed,
                                     static_cast<const char*>(facts.name), m_port);
                // Keeps just the profiles that matter now: a rule for all profiles with 2 in force
                // gives 2. MatchBlock has already made sure that the result is not zero.
                f.profiles = facts.profiles & m_inForce;
            }
            // Keeps the walk going after a match, so each covering rule gets its own finding.
            return true;
        });
    }
    // Findings added before the walk failed stay, so Unknown can stand beside block rules already
    // found.
    if (FAILED(rulesHr)) {
        Add("blockRule", FindingLevel::Unknown, "INetFwPolicy2::get_Rules").detail =
            Formatted(lockout_msg::kUnknownRules, static_cast<unsigned long>(rulesHr));
    }

    // Another firewall in charge.
    CComPtr<INetFwProducts> products;
    // Created apart from the policy object and with its own result, so a failure there does not
    // hide this answer.
    HRESULT productsHr = com.Ok() ? ComFunctions()->CoCreateInstance(CLSID_NetFwProducts, nullptr, CLSCTX_INPROC_SERVER,
                                                                     IID_INetFwProducts, products.PutVoid())
                                  : com.Result();
    LONG count = 0;
    if (SUCCEEDED(productsHr)) productsHr = products->get_Count(&count);
    if (FAILED(productsHr)) {
        Add("thirdPartyFirewall", FindingLevel::Unknown, "INetFwProducts").detail =
            Formatted(lockout_msg::kUnknownProducts, static_cast<unsigned long>(productsHr));
        // Nothing follows but the product loop, so returning here skips no other question.
        return;
    }
    for (LONG i = 0; i < count; ++i) {
        CComPtr<INetFwProduct> product;
        // A product that cannot be fetched is skipped without a finding, and the rest are still
        // looked at.
        if (FAILED(products->Item(i, product.Put())) || !product) continue;
        VARIANT categories;
        ComFunctions()->VariantInit(&categories);
        if (SUCCEEDED(product->get_RuleCategories(&categories)) && TakesFirewall(categories)) {
            CBstr name;
            (void)product->get_DisplayName(name.Put());
            // The name only fills the text, so failing to read it does not drop the finding. The
            // temporary from NarrowText lives until the statement ends, which keeps the pointer
            // valid while Formatted reads it.
            Add("thirdPartyFirewall", FindingLevel::Warning, "INetFwProducts").detail =
                Formatted(lockout_msg::kThirdParty, static_cast<const char*>(NarrowText(name.Text())));
        }
        // Frees the array that TakesFirewall reads in place, so it must come after that call, once
        // per product.
        ComFunctions()->VariantClear(&categories);
    }
}
