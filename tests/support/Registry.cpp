#include "Registry.h"

#include "GuardState.h"
#include "MessageBoxWatcher.h"

#include <sddl.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace reg {
const char kListenerKey[] = "SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp";
const char kListenerKey2[] = "SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\Wds\\rdpwd\\Tds\\tcp";
const char kTerminalServerKey[] = "SYSTEM\\CurrentControlSet\\Control\\Terminal Server";
const char kFirewallList[] =
    "SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\StandardProfile\\"
    "GloballyOpenPorts\\List";

namespace {
void Check(LONG status, const char* what, const char* path)
{
    if (status != ERROR_SUCCESS)
        throw std::runtime_error(std::string(what) + " failed (" + std::to_string(status) + "): " + path);
}

HKEY Create(const char* path)
{
    HKEY key = nullptr;
    Check(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
          "RegCreateKeyEx", path);
    return key;
}
} // namespace

void DeleteKey(const char* path)
{
    LONG status = ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, path);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) Check(status, "RegDeleteTree", path);
}

void SetDacl(const char* path, const char* sddl)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &sd, nullptr))
        throw std::runtime_error("cannot make a security descriptor");
    HKEY key = nullptr;
    LONG status = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, WRITE_DAC, &key);
    if (status == ERROR_SUCCESS) status = ::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd);
    if (key) ::RegCloseKey(key);
    ::LocalFree(sd);
    Check(status, "RegSetKeySecurity", path);
}

void LockKey(const char* path)
{
    SetDacl(path, "D:(A;;KR;;;WD)");
    HKEY probe = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &probe) == ERROR_SUCCESS) {
        ::RegCloseKey(probe);
        throw std::runtime_error(std::string("the lock is not enforced on ") + path);
    }
}

void UnlockKey(const char* path) { SetDacl(path, "D:(A;;KA;;;WD)"); }

void SetValue(const char* path, const char* name, DWORD type, const void* data, DWORD size)
{
    HKEY key = Create(path);
    LONG status = ::RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
    ::RegCloseKey(key);
    Check(status, "RegSetValueEx", path);
}

void SetDword(const char* path, const char* name, DWORD value)
{
    SetValue(path, name, REG_DWORD, &value, sizeof value);
}

void SetMultiString(const char* path, const char* name, const std::vector<std::wstring>& items)
{
    std::wstring data;
    for (const std::wstring& item : items) data += item + L'\0';
    data += L'\0';
    HKEY key = nullptr;
    Check(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
          "RegCreateKeyEx", path);
    const std::wstring wide(name, name + std::strlen(name));
    LONG status = ::RegSetValueExW(key, wide.c_str(), 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                   static_cast<DWORD>(data.size() * sizeof(wchar_t)));
    ::RegCloseKey(key);
    Check(status, "RegSetValueEx", path);
}

void SetString(const char* path, const char* name, const char* text)
{
    // As UTF-16, whatever this machine's code page: the text is 936.
    const Value v = String(text);
    HKEY key = Create(path);
    const std::wstring wide(name, name + std::strlen(name));
    LONG status = ::RegSetValueExW(key, wide.c_str(), 0, REG_SZ, v.data.data(), static_cast<DWORD>(v.data.size()));
    ::RegCloseKey(key);
    Check(status, "RegSetValueEx", path);
}

void DeleteValue(const char* path, const char* name)
{
    HKEY key = Create(path);
    ::RegDeleteValueA(key, name);
    ::RegCloseKey(key);
}

namespace {
const wchar_t kBuiltInName[] = L"远程桌面 - 用户模式";
const wchar_t kBuiltInGroup[] = L"远程桌面";
} // namespace

fw::Rules BuiltInRules()
{
    return {fw::RuleText(6, 3389, kBuiltInName, kBuiltInGroup), fw::RuleText(17, 3389, kBuiltInName, kBuiltInGroup)};
}

void LayFreshMachine()
{
    fw::FailAdd(S_OK);
    fw::Use(fw::Api::WineStub);
    DeleteKey(fw::kRulesKey);
    fw::StoreRule("RemoteDesktop-In-TCP", fw::RuleText(6, 3389, kBuiltInName, kBuiltInGroup));
    fw::StoreRule("RemoteDesktop-In-UDP", fw::RuleText(17, 3389, kBuiltInName, kBuiltInGroup));
    for (const char* path : {kListenerKey, kListenerKey2, kFirewallList}) DeleteKey(path);
    SetDword(kListenerKey, "PortNumber", 3389);
    SetDword(kListenerKey2, "PortNumber", 3389);
    ::RegCloseKey(Create(kFirewallList));
    // Remote Desktop on, as on every machine whose port is moved.
    SetDword(kTerminalServerKey, "fDenyTSConnections", 0);
}

void LayMachine(Machine m)
{
    // No guard and no pending change that an earlier test left behind.
    guard::Reset();
    LayFreshMachine();
    SetString(kFirewallList, "3389:TCP", "3389:TCP:*:Enabled:old");
    switch (m) {
    case Machine::Fresh: break;
    case Machine::SecondKeyMissing: DeleteKey(kListenerKey2); break;
    case Machine::NoFirewallList: DeleteKey(kFirewallList); break;
    case Machine::PortValueMissing: DeleteValue(kListenerKey, "PortNumber"); break;
    case Machine::KeysDisagree: SetDword(kListenerKey2, "PortNumber", 3390); break;
    }
}

Key Read(const char* path)
{
    Key result;
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return result;
    result.exists = true;
    // The W call, so that texts read back as the UTF-16 that is stored,
    // whatever this machine's code page.
    for (DWORD i = 0;; ++i) {
        wchar_t name[512];
        DWORD nameLength = 512;
        BYTE data[4096];
        DWORD size = sizeof data, type = 0;
        LONG status = ::RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size);
        if (status == ERROR_NO_MORE_ITEMS) break;
        Check(status, "RegEnumValue", path);
        result.values[Cp936Text(std::wstring(name, nameLength))] = Value{type, std::vector<BYTE>(data, data + size)};
    }
    ::RegCloseKey(key);
    return result;
}

Snapshot TakeSnapshot()
{
    Snapshot s;
    for (const char* path : {kListenerKey, kListenerKey2, kFirewallList}) s.keys[path] = Read(path);
    s.rules = fw::ReadRules();
    return s;
}

void PrintTo(const Snapshot& s, std::ostream* os)
{
    for (const auto& [path, key] : s.keys) {
        *os << "\n  " << path << (key.exists ? "" : " (missing)");
        for (const auto& [name, value] : key.values) {
            *os << "\n    " << name << " type " << value.type << " [";
            for (BYTE b : value.data) *os << ' ' << std::hex << int(b) << std::dec;
            *os << " ]";
        }
    }
    *os << "\n  firewall rules:";
    for (const std::wstring& rule : s.rules) {
        *os << "\n    ";
        for (wchar_t c : rule) {
            if (c >= 0x20 && c < 0x7F) *os << static_cast<char>(c);
            else *os << "\\u" << std::hex << unsigned(c) << std::dec;
        }
    }
}

namespace {
std::string Hex(const void* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        unsigned char b = static_cast<const unsigned char*>(data)[i];
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out.empty() ? "-" : out;
}

std::vector<BYTE> Unhex(const std::string& text)
{
    std::vector<BYTE> out;
    for (size_t i = 0; text != "-" && i + 1 < text.size(); i += 2)
        out.push_back(static_cast<BYTE>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}
} // namespace

void SaveSnapshot(const Snapshot& s, const std::string& file)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (const auto& [path, key] : s.keys) {
        out << "key " << Hex(path.data(), path.size()) << ' ' << key.exists << '\n';
        for (const auto& [name, value] : key.values)
            out << "value " << Hex(name.data(), name.size()) << ' ' << value.type << ' '
                << Hex(value.data.data(), value.data.size()) << '\n';
    }
    for (const std::wstring& rule : s.rules) out << "rule " << Hex(rule.data(), rule.size() * sizeof(wchar_t)) << '\n';
    if (!out) throw std::runtime_error("cannot write " + file);
}

Snapshot LoadSnapshot(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file);
    Snapshot s;
    Key* key = nullptr;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind, a, b, c;
        fields >> kind >> a >> b >> c;
        if (kind == "key") {
            std::vector<BYTE> path = Unhex(a);
            key = &s.keys[std::string(path.begin(), path.end())];
            key->exists = b == "1";
        } else if (kind == "value" && key) {
            std::vector<BYTE> name = Unhex(a);
            key->values[std::string(name.begin(), name.end())] = Value{static_cast<DWORD>(std::stoul(b)), Unhex(c)};
        } else if (kind == "rule") {
            std::vector<BYTE> bytes = Unhex(a);
            s.rules.insert(std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t)));
        }
    }
    return s;
}

Snapshot AfterChange(Snapshot s, int port, int oldPort, bool entryAdded)
{
    for (const char* key : {kListenerKey, kListenerKey2}) s.keys[key].values["PortNumber"] = Dword(port);
    auto& list = s.keys[kFirewallList].values;
    const std::string name = std::to_string(port) + ":TCP";
    // The same UTF-16 in every language and code page.
    if (entryAdded) list[name] = WString(std::wstring(name.begin(), name.end()) + L":*:Enabled:远程桌面端口");
    list.erase(std::to_string(oldPort) + ":TCP");
    return s;
}

Value Dword(DWORD value)
{
    const BYTE* p = reinterpret_cast<const BYTE*>(&value);
    return Value{REG_DWORD, std::vector<BYTE>(p, p + 4)};
}

Value WString(const std::wstring& text)
{
    const BYTE* p = reinterpret_cast<const BYTE*>(text.c_str());
    return Value{REG_SZ, std::vector<BYTE>(p, p + (text.size() + 1) * sizeof(wchar_t))};
}

Value String(const char* text)
{
    const int n = ::MultiByteToWideChar(936, 0, text, -1, nullptr, 0);
    std::wstring wide(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) ::MultiByteToWideChar(936, 0, text, -1, &wide[0], n);
    return WString(wide);
}
} // namespace reg
