#include "Firewall.h"

#include "WinePath.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "Lang.h"
#include "Registry.h"

namespace fw {
const char kRulesKey[] = "SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\FirewallRules";

namespace {
const char kSwitchKey[] = "SOFTWARE\\Tavik Tests\\Firewall";

struct ClassEntry {
    const char* clsid;
    const char* progId;
};
const ClassEntry kClasses[] = {{"{E2B3C97F-6AE1-41AC-817A-F6F92166D7DD}", "HNetCfg.FwPolicy2"},
                               {"{2C5BC43E-3369-4C33-AB0C-BE9469677AF4}", "HNetCfg.FwRule"},
                               {"{CC19079B-8272-4D73-BB70-CDB533527B61}", "HNetCfg.FwProducts"}};

std::string StandInPath() { return WinePath(TAVIK_STANDIN_FIREWALL); }
} // namespace

void Use(Api api)
{
    for (const ClassEntry& c : kClasses) {
        const std::string key = std::string("SOFTWARE\\Classes\\CLSID\\") + c.clsid;
        reg::DeleteKey(key.c_str());
        if (api == Api::Absent) continue;
        const std::string server = key + "\\InprocServer32";
        reg::SetString(key.c_str(), "", c.progId);
        reg::SetString((key + "\\ProgId").c_str(), "", c.progId);
        reg::SetString(server.c_str(), "",
                       api == Api::StandIn ? StandInPath().c_str() : "C:\\windows\\system32\\hnetcfg.dll");
        reg::SetString(server.c_str(), "ThreadingModel", "Both");
    }
}

bool OtherThanWinesInUse()
{
    const std::string server = std::string("SOFTWARE\\Classes\\CLSID\\") + kClasses[0].clsid + "\\InprocServer32";
    const reg::Key key = reg::Read(server.c_str());
    const auto found = key.values.find("");
    return !key.exists || (found != key.values.end() && found->second == reg::String(StandInPath().c_str())) ||
           reg::Read(kSwitchKey).values.count("AddFails");
}

void FailAdd(HRESULT hr)
{
    if (hr == S_OK) reg::DeleteValue(kSwitchKey, "AddFails");
    else reg::SetDword(kSwitchKey, "AddFails", static_cast<DWORD>(hr));
}

void FailRemove(HRESULT hr)
{
    if (hr == S_OK) reg::DeleteValue(kSwitchKey, "RemoveFails");
    else reg::SetDword(kSwitchKey, "RemoveFails", static_cast<DWORD>(hr));
}

Rules ReadRules()
{
    Rules rules;
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRulesKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return rules;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLength = 256, type = 0;
        std::vector<wchar_t> data(4096);
        DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        LONG status = ::RegEnumValueW(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) {
            ::RegCloseKey(key);
            throw std::runtime_error("RegEnumValue failed on the firewall rules");
        }
        std::wstring text(data.data(), size / sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        rules.insert(type == REG_SZ ? text : L"(not REG_SZ) " + text);
    }
    ::RegCloseKey(key);
    return rules;
}

std::wstring RuleText(int protocol, int port, const std::wstring& name, const std::wstring& grouping)
{
    return L"v2.10|Action=Allow|Active=TRUE|Dir=In|Protocol=" + std::to_wstring(protocol) +
           L"|LPort=" + std::to_wstring(port) + L"|Name=" + name + L"|EmbedCtxt=" + grouping + L"|";
}

Rules TavikRules(int port)
{
    // Named in the language of whoever made them.
    return {RuleText(6, port, Tr(L"远程桌面端口 (TCP)", L"Remote Desktop port (TCP)"), L"Tavik"),
            RuleText(17, port, Tr(L"远程桌面端口 (UDP)", L"Remote Desktop port (UDP)"), L"Tavik")};
}

void StoreRule(const char* id, const std::wstring& text)
{
    HKEY key = nullptr;
    if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRulesKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        throw std::runtime_error("cannot create the firewall rules key");
    std::wstring wideId(id, id + std::char_traits<char>::length(id));
    LONG status = ::RegSetValueExW(key, wideId.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS) throw std::runtime_error("cannot store a firewall rule");
}
} // namespace fw
