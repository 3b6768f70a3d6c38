// The lockout check against the real registry and the stand-in firewall:
// each finding read from where Windows keeps it, both values, and both
// views of the registry; and Wine's own firewall, whose stubs say nothing.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "BlockRules.h"
#include "Firewall.h"
#include "LockoutCheck.h"
#include "Expect.h"
#include "Registry.h"
#include "TestPortDlg.h"
#include "WmiStandIn.h"
#include "MachineName.h"

namespace {
const char kSwitches[] = "SOFTWARE\\Tavik Tests\\Firewall";
const char kPolicies[] = "SOFTWARE\\Policies\\Microsoft";

void SetDwordIn(REGSAM view, const std::string& path, const char* name, DWORD value)
{
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key,
                                nullptr),
              ERROR_SUCCESS)
        << path;
    ::RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    ::RegCloseKey(key);
}

void SetTextIn(REGSAM view, const std::string& path, const char* name, const std::wstring& text)
{
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key,
                                nullptr),
              ERROR_SUCCESS);
    const std::wstring wide(name, name + std::strlen(name));
    ::RegSetValueExW(key, wide.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
}

void DeleteIn(REGSAM view, const char* path)
{
    HKEY parent = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Policies", 0, KEY_ALL_ACCESS | view, &parent) == ERROR_SUCCESS) {
        ::RegDeleteTreeA(parent, path);
        ::RegCloseKey(parent);
    }
}

// The finding of that id, or nullptr.
const CFinding* Find(const CLockoutCheck& check, const char* id)
{
    for (int i = 0; i < check.Count(); ++i)
        if (std::string(check[i].id) == id) return &check[i];
    return nullptr;
}

class Lockout : public ::testing::Test {
protected:
    void SetUp() override
    {
        reg::LayMachine(reg::Machine::Fresh);
        Clear();
        m_firewall = std::make_unique<fw::CUsing>(fw::Api::StandIn);
    }
    void TearDown() override
    {
        Clear();
        m_firewall.reset();
    }
    static void Clear()
    {
        for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
            DeleteIn(view, "Microsoft\\WindowsFirewall");
            DeleteIn(view, "Microsoft\\Windows NT\\Terminal Services");
        }
        reg::DeleteKey(kSwitches);
        reg::SetDword(reg::kTerminalServerKey, "fDenyTSConnections", 0);
        reg::DeleteValue(reg::kListenerKey, "LanAdapter");
        reg::DeleteValue(reg::kListenerKey, "fUseUdpPortRedirector");
    }
    static CLockoutCheck Check(int port = 3390)
    {
        CLockoutCheck check(port);
        check.Run();
        return check;
    }
    std::unique_ptr<fw::CUsing> m_firewall;
};

struct RegistryCase {
    const char* name;
    std::function<void()> lay;
    const char* id;    // the finding that must come, or nullptr for none of riskId
    const char* riskId; // the finding looked for
    FindingLevel level;
    const wchar_t* detail; // its exact text, where one comes
};
} // namespace

// Every registry finding, each value, and the view it must be read in.
TEST_F(Lockout, TheRegistryFindings)
{
    const std::string firewall = std::string(kPolicies) + "\\WindowsFirewall";
    const std::string ts = std::string(kPolicies) + "\\Windows NT\\Terminal Services";
    const char* local = "SYSTEM\\CurrentControlSet\\Control\\Terminal Server";
    const RegistryCase cases[] = {
        {"merge off where in force", [&] { SetDwordIn(KEY_WOW64_64KEY, firewall + "\\PrivateProfile", "AllowLocalPolicyMerge", 0); },
         "gpoLocalRulesIgnored", "gpoLocalRulesIgnored", FindingLevel::Blocker,
         L"组策略不应用本地防火墙规则（专用配置文件）：Tavik 添加的规则不会放行新端口。"},
        {"merge on", [&] { SetDwordIn(KEY_WOW64_64KEY, firewall + "\\PrivateProfile", "AllowLocalPolicyMerge", 1); },
         nullptr, "gpoLocalRulesIgnored", FindingLevel::Blocker,
         L""},
        {"merge off where not in force",
         [&] { SetDwordIn(KEY_WOW64_64KEY, firewall + "\\PublicProfile", "AllowLocalPolicyMerge", 0); }, nullptr,
         "gpoLocalRulesIgnored", FindingLevel::Blocker,
         L""},
        // The policy keys are shared by both views, as on Windows: written
        // by a 32-bit tool, they are read all the same.
        {"merge off written through the 32-bit view",
         [&] { SetDwordIn(KEY_WOW64_32KEY, firewall + "\\PrivateProfile", "AllowLocalPolicyMerge", 0); },
         "gpoLocalRulesIgnored", "gpoLocalRulesIgnored", FindingLevel::Blocker,
         L"组策略不应用本地防火墙规则（专用配置文件）：Tavik 添加的规则不会放行新端口。"},
        {"legacy list ignored",
         [&] { SetDwordIn(KEY_WOW64_64KEY, firewall + "\\PrivateProfile\\GloballyOpenPorts", "AllowUserPrefMerge", 0); },
         "legacyListIgnored", "legacyListIgnored", FindingLevel::Note,
         L"组策略不应用本地的端口例外列表（专用配置文件），只有 Tavik 的规则起作用。"},
        {"legacy list merged",
         [&] { SetDwordIn(KEY_WOW64_64KEY, firewall + "\\PrivateProfile\\GloballyOpenPorts", "AllowUserPrefMerge", 1); },
         nullptr, "legacyListIgnored", FindingLevel::Note,
         L""},
        {"remote desktop off", [&] { reg::SetDword(local, "fDenyTSConnections", 1); }, "rdpDisabled", "rdpDisabled",
         FindingLevel::Blocker,
         L"远程桌面已关闭（本机设置 fDenyTSConnections = 1），改端口后也无法连接。"},
        // Not set at all: Windows' default, which allows no connections.
        {"remote desktop value missing", [&] { reg::DeleteValue(local, "fDenyTSConnections"); }, "rdpDisabled",
         "rdpDisabled", FindingLevel::Warning,
         L"本机没有设置 fDenyTSConnections，Windows 的默认值不允许远程桌面连接（与 fDenyTSConnections = 1 相同），改端口后可能也无法连接。"},
        {"remote desktop on", [&] { reg::SetDword(local, "fDenyTSConnections", 0); }, nullptr, "rdpDisabled",
         FindingLevel::Blocker,
         L""},
        // A DWORD of two bytes is no DWORD: not read as its low bytes.
        {"remote desktop's value two bytes long",
         [&] {
             const BYTE two[2] = {1, 0};
             reg::SetValue(local, "fDenyTSConnections", REG_DWORD, two, sizeof two);
         },
         "rdpDisabled", "rdpDisabled", FindingLevel::Unknown, L"无法读取远程桌面是否开启（错误 13）。"},
        {"the policy turns it on over the local setting",
         [&] {
             reg::SetDword(local, "fDenyTSConnections", 1);
             SetDwordIn(KEY_WOW64_64KEY, ts, "fDenyTSConnections", 0);
         },
         nullptr, "rdpDisabled", FindingLevel::Blocker,
         L""},
        {"the policy turns it off",
         [&] {
             reg::SetDword(local, "fDenyTSConnections", 0);
             SetDwordIn(KEY_WOW64_64KEY, ts, "fDenyTSConnections", 1);
         },
         "rdpDisabled", "rdpDisabled", FindingLevel::Blocker,
         L"远程桌面已被组策略关闭（fDenyTSConnections = 1），改端口后也无法连接。"},
        {"one adapter", [&] { reg::SetDword(reg::kListenerKey, "LanAdapter", 2); }, "listenerOneAdapter",
         "listenerOneAdapter", FindingLevel::Note,
         L"远程桌面只在一个网络适配器上监听（LanAdapter = 2）。"},
        {"all adapters", [&] { reg::SetDword(reg::kListenerKey, "LanAdapter", 0); }, nullptr, "listenerOneAdapter",
         FindingLevel::Note,
         L""},
        {"its own UDP port", [&] { reg::SetDword(reg::kListenerKey, "fUseUdpPortRedirector", 1); }, "shortpathOwnPort",
         "shortpathOwnPort", FindingLevel::Note,
         L"远程桌面的 UDP 使用单独的端口（fUseUdpPortRedirector = 1），Tavik 不修改它。"},
        {"a policy rule blocks the port",
         [&] {
             SetTextIn(KEY_WOW64_64KEY, firewall + "\\FirewallRules", "{b1}",
                       L"v2.31|Action=Block|Active=TRUE|Dir=In|Protocol=6|LPort=3000-4000|Name=禁止远程桌面|");
         },
         "blockRule", "blockRule", FindingLevel::Blocker,
         L"防火墙规则“禁止远程桌面”阻止到端口 3390 的传入 TCP 连接，阻止规则优先于允许规则。"},
        {"a policy rule narrowed to some addresses",
         [&] {
             SetTextIn(KEY_WOW64_64KEY, firewall + "\\FirewallRules", "{b2}",
                       L"v2.31|Action=Block|Active=TRUE|Dir=In|LPort=3390|RA4=203.0.113.0/24|Name=Block some|");
         },
         "blockRule", "blockRule", FindingLevel::Warning,
         L"防火墙规则“Block some”阻止部分远程地址或网络接口到端口 3390 的传入 TCP 连接。"},
        {"a policy rule, disabled",
         [&] {
             SetTextIn(KEY_WOW64_64KEY, firewall + "\\FirewallRules", "{b3}",
                       L"v2.31|Action=Block|Active=FALSE|Dir=In|Protocol=6|LPort=3390|Name=x|");
         },
         nullptr, "blockRule", FindingLevel::Blocker,
         L""},
        {"a policy rule for another profile",
         [&] {
             SetTextIn(KEY_WOW64_64KEY, firewall + "\\FirewallRules", "{b4}",
                       L"v2.31|Action=Block|Active=TRUE|Dir=In|Protocol=6|Profile=Public|LPort=3390|Name=x|");
         },
         nullptr, "blockRule", FindingLevel::Blocker,
         L""},
        {"a policy rule for UDP",
         [&] {
             SetTextIn(KEY_WOW64_64KEY, firewall + "\\FirewallRules", "{b5}",
                       L"v2.31|Action=Block|Active=TRUE|Dir=In|Protocol=17|LPort=3390|Name=x|");
         },
         nullptr, "blockRule", FindingLevel::Blocker,
         L""},
    };
    for (const RegistryCase& c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        c.lay();
        const CLockoutCheck check = Check();
        const CFinding* f = Find(check, c.riskId);
        if (!c.id) {
            EXPECT_TRUE(!f || f->level == FindingLevel::Unknown) << (f ? static_cast<const char*>(f->detail) : "");
            continue;
        }
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->level, c.level);
        EXPECT_EQ(std::string(f->detail), Cp936Text(c.detail));
        EXPECT_NE(std::string(f->source), "");
    }
}

// What the firewall's interface says, from the stand-in: the profiles in
// force, a firewall that blocks all inbound traffic, group policy's say over
// local rules, rules of the collection, and other firewall products.
TEST_F(Lockout, TheFirewallFindings)
{
    struct Case {
        const char* name;
        std::function<void()> lay;
        const char* id;
        FindingLevel level; // Note: none of id may come
        const wchar_t* detail;
    };
    const Case cases[] = {
        {"nothing to find", [] {}, "inboundBlocked", FindingLevel::Note, L""},
        {"shields up where in force", [] { reg::SetDword(kSwitches, "BlockAllInbound", 2); }, "inboundBlocked",
         FindingLevel::Blocker, L"防火墙阻止所有传入连接（专用配置文件），允许的规则也不起作用。"},
        {"shields up elsewhere", [] { reg::SetDword(kSwitches, "BlockAllInbound", 4); }, "inboundBlocked",
         FindingLevel::Note, L""},
        {"shields up with the firewall off", [] {
             reg::SetDword(kSwitches, "BlockAllInbound", 2);
             reg::SetDword(kSwitches, "FirewallOff", 2);
         },
         "inboundBlocked", FindingLevel::Note, L""},
        {"two profiles in force", [] {
             reg::SetDword(kSwitches, "ProfilesInForce", 3);
             reg::SetDword(kSwitches, "BlockAllInbound", 7);
         },
         "inboundBlocked", FindingLevel::Blocker, L"防火墙阻止所有传入连接（域、专用配置文件），允许的规则也不起作用。"},
        {"group policy overrides", [] { reg::SetDword(kSwitches, "ModifyState", 1); }, "gpoLocalRulesIgnored",
         FindingLevel::Blocker, L"组策略规定本地防火墙规则不生效：Tavik 添加的规则不会放行新端口。"},
        {"group policy blocks inbound", [] { reg::SetDword(kSwitches, "ModifyState", 2); }, "gpoLocalRulesIgnored",
         FindingLevel::Blocker, L"组策略阻止所有传入连接：Tavik 添加的规则不会放行新端口。"},
        {"an S_FALSE answer", [] { reg::SetDword(kSwitches, "ModifyStateFalse", 1); }, "gpoLocalRulesIgnored",
         FindingLevel::Blocker, L"组策略规定本地防火墙规则不生效：Tavik 添加的规则不会放行新端口。"},
        {"a block rule for any port",
         [] { fw::StoreRule("{00000000-0000-0000-0000-0000000000b1}", L"v2.10|Action=Block|Active=TRUE|Dir=In|Protocol=6|LPort=*|Name=Deny all|"); },
         "blockRule", FindingLevel::Blocker, L"防火墙规则“Deny all”阻止到端口 3390 的传入 TCP 连接，阻止规则优先于允许规则。"},
        {"a block rule for any protocol",
         [] { fw::StoreRule("{00000000-0000-0000-0000-0000000000b2}", L"v2.10|Action=Block|Active=TRUE|Dir=In|Name=Deny|"); },
         "blockRule", FindingLevel::Blocker, L"防火墙规则“Deny”阻止到端口 3390 的传入 TCP 连接，阻止规则优先于允许规则。"},
        {"a block rule from some addresses",
         [] {
             fw::StoreRule("{00000000-0000-0000-0000-0000000000b3}",
                           L"v2.10|Action=Block|Active=TRUE|Dir=In|Protocol=6|LPort=3389,3390|RA4=198.51.100.7|Name=Some|");
         },
         "blockRule", FindingLevel::Warning, L"防火墙规则“Some”阻止部分远程地址或网络接口到端口 3390 的传入 TCP 连接。"},
        {"a block rule for other ports",
         [] { fw::StoreRule("{00000000-0000-0000-0000-0000000000b4}", L"v2.10|Action=Block|Active=TRUE|Dir=In|Protocol=6|LPort=1-3389,3391-65535|Name=x|"); },
         "blockRule", FindingLevel::Note, L""},
        {"an allow rule", [] { fw::StoreRule("{00000000-0000-0000-0000-0000000000b5}", fw::RuleText(6, 3390, L"x", L"y")); },
         "blockRule", FindingLevel::Note, L""},
        {"another firewall", [] { reg::SetMultiString(kSwitches, "Products", {L"Contoso 防火墙"}); }, "thirdPartyFirewall",
         FindingLevel::Warning, L"第三方防火墙“Contoso 防火墙”接管了 Windows 防火墙，Tavik 添加的规则可能不起作用。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        reg::LayFreshMachine();
        fw::Use(fw::Api::StandIn);
        c.lay();
        const CLockoutCheck check = Check();
        const CFinding* f = Find(check, c.id);
        if (c.level == FindingLevel::Note) {
            EXPECT_EQ(f, nullptr) << (f ? static_cast<const char*>(f->detail) : "");
            EXPECT_FALSE(check.Risky());
            continue;
        }
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->level, c.level);
        EXPECT_EQ(std::string(f->detail), Cp936Text(c.detail));
        EXPECT_TRUE(check.Risky());
        EXPECT_EQ(check.Blocked(), c.level == FindingLevel::Blocker);
    }
}

// Wine's own firewall answers E_NOTIMPL or keeps no classes: every firewall
// finding is unknown, none is "all clear", and none is a risk to ask about.
TEST_F(Lockout, WinesStubsGiveUnknownAndNoRisk)
{
    m_firewall = std::make_unique<fw::CUsing>(fw::Api::WineStub);
    const CLockoutCheck check = Check();
    for (const char* id : {"gpoLocalRulesIgnored", "inboundBlocked", "blockRule", "thirdPartyFirewall"}) {
        SCOPED_TRACE(id);
        const CFinding* f = Find(check, id);
        ASSERT_NE(f, nullptr) << "never silently all clear";
        EXPECT_EQ(f->level, FindingLevel::Unknown);
    }
    EXPECT_FALSE(check.Risky());
}

// Where a finding was read, as it says: the keys' names are made from the
// program's deciphered paths, and are the keys read.
TEST_F(Lockout, EachFindingNamesTheKeyItRead)
{
    const std::string firewall = std::string(kPolicies) + "\\WindowsFirewall";
    reg::SetDword("SYSTEM\\CurrentControlSet\\Control\\Terminal Server", "fDenyTSConnections", 1);
    reg::SetDword(reg::kListenerKey, "LanAdapter", 2);
    SetDwordIn(KEY_WOW64_64KEY, firewall + "\\PrivateProfile\\GloballyOpenPorts", "AllowUserPrefMerge", 0);
    const CLockoutCheck check = Check();
    const struct {
        const char* id;
        const char* source;
    } sources[] = {
        {"rdpDisabled", "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Terminal Server fDenyTSConnections"},
        {"listenerOneAdapter", "HKLM\\...\\WinStations\\RDP-Tcp LanAdapter"},
        {"legacyListIgnored",
         "HKLM\\SOFTWARE\\Policies\\Microsoft\\WindowsFirewall\\*Profile\\GloballyOpenPorts AllowUserPrefMerge"},
    };
    for (const auto& s : sources) {
        SCOPED_TRACE(s.id);
        const CFinding* f = Find(check, s.id);
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(f->source, s.source);
    }
    reg::DeleteValue(reg::kListenerKey, "LanAdapter");
}

// The dynamic range, and the reminder of what cannot be seen from here.
TEST_F(Lockout, TheDynamicRangeAndTheWayIn)
{
    for (int port : {49151, 49152, 65535}) {
        SCOPED_TRACE(port);
        const CLockoutCheck check = Check(port);
        const CFinding* f = Find(check, "dynamicRange");
        if (port < 49152) {
            EXPECT_EQ(f, nullptr);
            continue;
        }
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->level, FindingLevel::Warning);
        EXPECT_EQ(std::string(f->detail),
                  Cp936Text(L"端口 " + std::to_wstring(port) + L" 在动态端口范围 49152 到 65535 之内，重启后可能被系统保留或被其他程序占用。"));
    }
    const CLockoutCheck check = Check();
    const CFinding* f = Find(check, "outsideFirewall");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->level, FindingLevel::Note);
    EXPECT_EQ(std::string(f->detail), Cp936Text(L"本机看不到路由器、NAT 和云安全组：请确认它们放行端口 3390。连接时请用：mstsc /v:") +
                                          std::string(MachineName()) + ":3390");
}

// The machine's own dynamic range where WMI says it, from its first port to
// its last; the ports beside it are outside, and so is the default range.
TEST_F(Lockout, TheDynamicRangeTheMachineSets)
{
    wmi::CStandIn wmi(10000, 1000);
    for (const auto& [port, inside] : {std::pair{9999, false}, {10000, true}, {10999, true}, {11000, false},
                                       {49152, false}}) {
        SCOPED_TRACE(port);
        const CLockoutCheck check = Check(port);
        const CFinding* f = Find(check, "dynamicRange");
        if (!inside) {
            EXPECT_EQ(f, nullptr);
            continue;
        }
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->level, FindingLevel::Warning);
        EXPECT_EQ(std::string(f->detail),
                  Cp936Text(L"端口 " + std::to_wstring(port) + L" 在动态端口范围 10000 到 10999 之内，重启后可能被系统保留或被其他程序占用。"));
    }
}

// The rules' ports, as a table of cases.
TEST(BlockRules, LocalPortsCover)
{
    const struct {
        const char* ports;
        int port;
        bool covers;
    } cases[] = {{"*", 3390, true},          {"", 3390, true},           {"3390", 3390, true},   {"3389", 3390, false},
                 {"3000-4000", 3390, true},  {"3391-4000", 3390, false}, {"80, 3390 ,443", 3390, true},
                 {"80,443", 3390, false},    {"RPC", 3390, false},        {"RPC,3390", 3390, true}, {"4000-3000", 3390, false},
                 {"3390-", 3390, false},     {"-3390", 3390, false},     {"99999", 3390, false}, {"033390", 3390, false}};
    for (const auto& c : cases) EXPECT_EQ(LocalPortsCover(c.ports, c.port), c.covers) << c.ports;
}

// A blocker in the dialog: one box with the findings and its question
// before the change's own, No the default. No changes nothing; Yes goes on
// to the change's question.
TEST_F(Lockout, TheDialogAsksBeforeItsQuestion)
{
    reg::SetDword(kSwitches, "BlockAllInbound", 2);
    const reg::Snapshot before = reg::TakeSnapshot();
    // Each finding with its level, blockers first, a blank line between;
    // with a blocker, the question says what it would most likely mean.
    const ExpectedBox risk{L"[严重] 防火墙阻止所有传入连接（专用配置文件），允许的规则也不起作用。\n\n"
                           L"[警告] 端口 65535 在动态端口范围 49152 到 65535 之内，重启后可能被系统保留或被其他程序占用。\n\n"
                           L"有严重问题：修改后你很可能无法再通过远程桌面连上这台计算机。仍要修改吗？",
                           L"提示", MB_ICONWARNING, {IDYES, IDNO}};
    for (int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer == IDNO ? "No" : "Yes");
        MessageBoxWatcher watcher;
        watcher.Answer({answer, IDCANCEL});
        CScriptedPortDlg dlg;
        dlg.script = [](CScriptedPortDlg& d) {
            ::SetWindowTextA(d.Item(IDC_NEW_PORT), "65535");
            d.OnConfirm();
        };
        dlg.DoModal();
        const std::vector<SeenBox> seen = watcher.Settled(answer == IDNO ? 1 : 2);
        if (answer == IDNO) ExpectBoxes(seen, {risk});
        else ExpectBoxes(seen, {risk, box::Question(65535)});
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen[0].defaultButton, IDNO) << "Enter never goes on by accident";
        EXPECT_EQ(reg::TakeSnapshot(), before);
    }
}
