// The firewall's rule format, as the stand-in firewall stores its rules:
// "v2.10|Action=Allow|Active=TRUE|Dir=In|Protocol=6|LPort=3390|Name=...|".
// Shared by the stand-in and by the fuzz driver that checks it round-trips.
#pragma once

#include <windows.h>
#include <netfw.h>

#include <cwchar>
#include <string>

namespace rule_format {
inline constexpr LONG kAnyProtocol = 256; // the rule format's "any"

struct RuleData {
    std::wstring name, description, application, service, localPorts, remotePorts, localAddresses,
        remoteAddresses, icmp, interfaceTypes = L"All", grouping, extra;
    LONG protocol = kAnyProtocol;
    LONG profiles = NET_FW_PROFILE2_ALL;
    NET_FW_RULE_DIRECTION direction = NET_FW_RULE_DIR_IN;
    NET_FW_ACTION action = NET_FW_ACTION_ALLOW;
    bool enabled = false, edge = false;
};

inline void Field(std::wstring& out, const wchar_t* key, const std::wstring& value)
{
    if (!value.empty()) out += std::wstring(key) + L"=" + value + L"|";
}

inline std::wstring Format(const RuleData& r)
{
    std::wstring out = L"v2.10|";
    Field(out, L"Action", r.action == NET_FW_ACTION_ALLOW ? L"Allow" : L"Block");
    Field(out, L"Active", r.enabled ? L"TRUE" : L"FALSE");
    Field(out, L"Dir", r.direction == NET_FW_RULE_DIR_IN ? L"In" : L"Out");
    if (r.protocol != kAnyProtocol) Field(out, L"Protocol", std::to_wstring(r.protocol));
    if ((r.profiles & NET_FW_PROFILE2_ALL) != NET_FW_PROFILE2_ALL) {
        if (r.profiles & NET_FW_PROFILE2_DOMAIN) Field(out, L"Profile", L"Domain");
        if (r.profiles & NET_FW_PROFILE2_PRIVATE) Field(out, L"Profile", L"Private");
        if (r.profiles & NET_FW_PROFILE2_PUBLIC) Field(out, L"Profile", L"Public");
    }
    Field(out, L"LPort", r.localPorts);
    Field(out, L"RPort", r.remotePorts);
    Field(out, L"LA4", r.localAddresses);
    Field(out, L"RA4", r.remoteAddresses);
    Field(out, L"App", r.application);
    Field(out, L"Svc", r.service);
    Field(out, L"ICMP4", r.icmp);
    Field(out, L"Name", r.name);
    Field(out, L"Desc", r.description);
    Field(out, L"EmbedCtxt", r.grouping);
    if (r.edge) Field(out, L"Edge", L"TRUE");
    return out + r.extra;
}

inline RuleData Parse(const std::wstring& text)
{
    RuleData r;
    bool anyProfile = false;
    size_t at = text.find(L'|');
    while (at != std::wstring::npos && at + 1 < text.size()) {
        size_t end = text.find(L'|', at + 1);
        std::wstring field = text.substr(at + 1, end == std::wstring::npos ? std::wstring::npos : end - at - 1);
        at = end;
        size_t eq = field.find(L'=');
        std::wstring key = field.substr(0, eq), value = eq == std::wstring::npos ? L"" : field.substr(eq + 1);
        if (key == L"Action") r.action = value == L"Allow" ? NET_FW_ACTION_ALLOW : NET_FW_ACTION_BLOCK;
        else if (key == L"Active") r.enabled = value == L"TRUE";
        else if (key == L"Dir") r.direction = value == L"In" ? NET_FW_RULE_DIR_IN : NET_FW_RULE_DIR_OUT;
        else if (key == L"Protocol") r.protocol = std::wcstol(value.c_str(), nullptr, 10);
        else if (key == L"Profile") {
            if (!anyProfile) r.profiles = 0;
            anyProfile = true;
            r.profiles |= value == L"Domain" ? NET_FW_PROFILE2_DOMAIN : value == L"Private" ? NET_FW_PROFILE2_PRIVATE : NET_FW_PROFILE2_PUBLIC;
        } else if (key == L"LPort") r.localPorts = value;
        else if (key == L"RPort") r.remotePorts = value;
        else if (key == L"LA4") r.localAddresses = value;
        else if (key == L"RA4") r.remoteAddresses = value;
        else if (key == L"App") r.application = value;
        else if (key == L"Svc") r.service = value;
        else if (key == L"ICMP4") r.icmp = value;
        else if (key == L"Name") r.name = value;
        else if (key == L"Desc") r.description = value;
        else if (key == L"EmbedCtxt") r.grouping = value;
        else if (key == L"Edge") r.edge = value == L"TRUE";
        else if (!field.empty()) r.extra += field + L"|";
    }
    return r;
}

} // namespace rule_format
