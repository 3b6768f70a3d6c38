// The lockout check's reads of the registry: group policy's firewall
// settings and rules, whether Remote Desktop is turned on, and the
// listener's own settings that change how it can be reached.
#include "LockoutCheck.h"

#include "BlockRules.h"
#include "LockoutTexts.h"
#include "PortKeys.h"
#include "PortOwners.h"
#include "PortRecords.h"
#include "TypedRegistry.h"
#include "Wide.h"

namespace {
constexpr const char* kPolicyProfileKeys[3] = {"SOFTWARE\\Policies\\Microsoft\\WindowsFirewall\\DomainProfile",
                                               "SOFTWARE\\Policies\\Microsoft\\WindowsFirewall\\PrivateProfile",
                                               "SOFTWARE\\Policies\\Microsoft\\WindowsFirewall\\PublicProfile"};
constexpr char kPolicyRulesKey[] = "SOFTWARE\\Policies\\Microsoft\\WindowsFirewall\\FirewallRules";
constexpr char kTerminalServicesPolicy[] = "SOFTWARE\\Policies\\Microsoft\\Windows NT\\Terminal Services";

// Policy keys are read where 64-bit tools write them.
LONG OpenPolicy(const char* path, CRegKey& key)
{
    return ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WOW64_64KEY, key.Put());
}

// A DWORD of a machine key: ERROR_SUCCESS and its value, or why not.
LONG ReadDword(const char* path, const char* name, DWORD* value)
{
    CRegKey key;
    LONG status = OpenPolicy(path, key);
    return status == ERROR_SUCCESS ? GetRegDword(key.Get(), name, value) : status;
}

bool Missing(LONG status) { return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND; }

// The path up to its last few parts ("a\\b\\c", 1 is "a\\b"), or from them on.
CString Parent(const CString& path, int parts)
{
    int end = path.GetLength();
    for (; parts > 0 && end > 0; --parts)
        while (end > 0 && path[--end] != '\\') {
        }
    return CString(path, end);
}
CString Tail(const CString& path, int parts)
{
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
} // namespace

void CLockoutCheck::ReadPolicyRules()
{
    // Group policy's own settings for the profiles in force.
    const CCheckedKeys checked = CheckedKeys();
    long voided = 0, listIgnored = 0;
    for (int i = 0; i < 3; ++i) {
        if (!(m_inForce & kProfiles[i])) continue;
        DWORD merge = 1;
        if (ReadDword(kPolicyProfileKeys[i], "AllowLocalPolicyMerge", &merge) == ERROR_SUCCESS && merge == 0)
            voided |= kProfiles[i];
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
        CFinding& f = Add("legacyListIgnored", FindingLevel::Note, source);
        f.detail = Formatted(lockout_msg::kLegacyIgnored, static_cast<const char*>(ProfileNames(listIgnored)));
        f.profiles = listIgnored;
    }

    // Group policy's own rules, which the rule collection may not list.
    CRegKey key;
    LONG status = OpenPolicy(kPolicyRulesKey, key);
    if (Missing(status)) return;
    if (status != ERROR_SUCCESS) {
        Add("blockRule", FindingLevel::Unknown, "HKLM\\SOFTWARE\\Policies\\Microsoft\\WindowsFirewall\\FirewallRules").detail =
            Formatted(lockout_msg::kUnknownPolicyRules, static_cast<unsigned long>(status));
        return;
    }
    static wchar_t data[8192];
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLength = 256, type = 0, size = sizeof data - sizeof(wchar_t);
        status = ::RegEnumValueW(key.Get(), i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status == ERROR_MORE_DATA) continue; // longer than any rule
        if (status != ERROR_SUCCESS) break;
        if (type != REG_SZ) continue;
        data[size / sizeof(wchar_t)] = L'\0';
        CRuleFacts facts;
        if (!ParseRuleText(NarrowText(data), &facts)) continue;
        const BlockMatch match = MatchBlock(facts, m_port, m_inForce);
        if (match == BlockMatch::None) continue;
        CFinding& f = Add("blockRule", match == BlockMatch::Blocks ? FindingLevel::Blocker : FindingLevel::Warning,
                          "HKLM\\SOFTWARE\\Policies\\Microsoft\\WindowsFirewall\\FirewallRules");
        f.detail = Formatted(match == BlockMatch::Blocks ? lockout_msg::kBlockRule : lockout_msg::kBlockRuleNarrowed,
                             facts.name.IsEmpty() ? static_cast<const char*>(NarrowText(name)) : static_cast<const char*>(facts.name),
                             m_port);
        f.profiles = facts.profiles & m_inForce;
    }
}

// Where the port stands: the one set already, or the one the listener
// listens on now, is said so that nobody takes it for a new port.
void CLockoutCheck::ReadPortState()
{
    const CCheckedKeys checked = CheckedKeys();
    DWORD configured = 0;
    if (QueryListenerPort(checked.listener, &configured).Ok() && static_cast<int>(configured) == m_port) {
        CString source = "HKLM\\";
        source += checked.listener;
        source += " PortNumber";
        Add("currentPort", FindingLevel::Note, source).detail = Formatted(lockout_msg::kCurrentPort, m_port);
    } else if (ListenerListensOn(m_port)) {
        Add("listenerHolds", FindingLevel::Note, "the system's tables of sockets").detail =
            Formatted(lockout_msg::kListenerHolds, m_port);
    }
}

void CLockoutCheck::ReadRemoteDesktop()
{
    // The policy wins where it says anything.
    DWORD deny = 0;
    LONG status = ReadDword(kTerminalServicesPolicy, "fDenyTSConnections", &deny);
    const bool byPolicy = status == ERROR_SUCCESS;
    const CCheckedKeys checked = CheckedKeys();
    if (!byPolicy) status = ReadDword(checked.terminalServer, "fDenyTSConnections", &deny);
    CString machineSource = "HKLM\\";
    machineSource += checked.terminalServer;
    machineSource += " fDenyTSConnections";
    if (status == ERROR_SUCCESS && deny == 1) {
        Add("rdpDisabled", FindingLevel::Blocker,
            byPolicy ? CString("HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows NT\\Terminal Services fDenyTSConnections")
                     : machineSource)
            .detail = byPolicy ? lockout_msg::kRdpOffByPolicy : lockout_msg::kRdpOff;
    } else if (status == ERROR_FILE_NOT_FOUND) {
        // Not there at all: what Windows does without it is its default,
        // which turns Remote Desktop connections away.
        Add("rdpDisabled", FindingLevel::Warning, machineSource).detail = lockout_msg::kRdpDefault;
    } else if (status != ERROR_SUCCESS) {
        Add("rdpDisabled", FindingLevel::Unknown, machineSource).detail =
            Formatted(lockout_msg::kUnknownRdp, static_cast<unsigned long>(status));
    }

    // The listener's own key, as the change knows it.
    const CString& rdpTcp = checked.listener;
    DWORD adapter = 0;
    if (ReadDword(rdpTcp, "LanAdapter", &adapter) == ERROR_SUCCESS && adapter != 0) {
        CString source = "HKLM\\...\\";
        source += checked.listenerTail;
        source += " LanAdapter";
        Add("listenerOneAdapter", FindingLevel::Note, source).detail = Formatted(lockout_msg::kOneAdapter, adapter);
    }

    DWORD redirector = 0;
    const bool policyRedirector =
        ReadDword(kTerminalServicesPolicy, "fUseUdpPortRedirector", &redirector) == ERROR_SUCCESS;
    if (!policyRedirector) (void)ReadDword(rdpTcp, "fUseUdpPortRedirector", &redirector);
    if (redirector == 1)
        Add("shortpathOwnPort", FindingLevel::Note, "fUseUdpPortRedirector").detail = lockout_msg::kShortpath;
}
