// The change against the firewall in force: the stand-in that keeps its
// rules as Windows does, no firewall interface at all, and Wine's own (the
// other suites). The boxes shown and everything in the registry, rules
// included, are checked.
#include <gtest/gtest.h>

#include "Expect.h"
#include "Firewall.h"
#include "FirewallRules.h"
#include "ImportHook.h"
#include "Registry.h"
#include "Sockets.h"
#include "TestPortDlg.h"

namespace {
using fw::operator+;
using reg::Machine;

const std::wstring kTcpName = L"远程桌面端口 (TCP)";
const std::wstring kUdpName = L"远程桌面端口 (UDP)";
// Another program's rules for 3390: one even with Tavik's name, one ungrouped.
const std::wstring kOthersSameName = fw::RuleText(6, 3390, kTcpName, L"其他程序");
const std::wstring kOthersUngrouped = fw::RuleText(17, 3390, L"游戏服务器", L"");

enum class Lay {
    Fresh,        // the built-in rules only
    TavikOn3389,  // and Tavik's rules for 3389, from an earlier change
    Crowded,      // and, for 3390, another program's rules
};

struct FirewallCase {
    const char* name;
    fw::Api api;
    Machine machine;
    Lay lay;
    HRESULT addFails;
    std::vector<ExpectedBox> boxes; // after the question
    bool entryAdded;                // the legacy entry
    fw::Rules rulesAfter;           // beside the built-in ones
    bool legacyRefused = false;     // the legacy entry's write fails after its key opened
    friend void PrintTo(const FirewallCase& c, std::ostream* os) { *os << c.name; }
};

void Arrange(const FirewallCase& c)
{
    reg::LayMachine(c.machine);
    if (c.lay != Lay::Fresh) {
        fw::StoreRule("{00000000-0000-0000-0000-000000003389}", fw::RuleText(6, 3389, kTcpName, L"Tavik"));
        fw::StoreRule("{00000000-0000-0000-0000-000000013389}", fw::RuleText(17, 3389, kUdpName, L"Tavik"));
    }
    if (c.lay == Lay::Crowded) {
        fw::StoreRule("Other-3390-TCP", kOthersSameName);
        fw::StoreRule("Other-3390-UDP", kOthersUngrouped);
    }
    fw::Use(c.api);
    fw::FailAdd(c.addFails);
}

class FirewallInForce : public ::testing::TestWithParam<FirewallCase> {};
} // namespace

TEST_P(FirewallInForce, DecidesTheOutcome)
{
    const FirewallCase& c = GetParam();
    fw::CUsing restore(fw::Api::WineStub);
    Arrange(c);
    reg::Snapshot before = reg::TakeSnapshot();

    // No listener runs here: written unguarded, on Yes.
    std::vector<ExpectedBox> boxes{box::Question(3390), box::Unguarded(3390)};
    boxes.insert(boxes.end(), c.boxes.begin(), c.boxes.end());
    MessageBoxWatcher watcher;
    for (size_t i = 0; i < boxes.size(); ++i) watcher.Answer({i == 1 ? IDYES : IDOK});
    CScriptedPortDlg dlg;
    dlg.script = [&](CScriptedPortDlg& d) {
        ::SetWindowTextA(d.Item(IDC_NEW_PORT), "3390");
        // The two listener keys, then the legacy entry.
        hook::CFailCalls<decltype(&RegSetValueExW)> legacy("advapi32.dll", "RegSetValueExW", {}, ERROR_ACCESS_DENIED);
        if (c.legacyRefused) hook::Failing<decltype(&RegSetValueExW)>::failing = {3};
        d.OnConfirm();
    };
    dlg.DoModal();

    ExpectBoxes(watcher.Settled(boxes.size()), boxes);
    reg::Snapshot expected = reg::AfterChange(before, 3390, 3389, c.entryAdded);
    expected.rules = reg::BuiltInRules() + c.rulesAfter;
    EXPECT_EQ(reg::TakeSnapshot(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FirewallInForce,
    ::testing::Values(
        FirewallCase{"RulesAdded", fw::Api::StandIn, Machine::Fresh, Lay::Fresh, S_OK,
                     {box::DoneWithFirewall(3390)}, true, fw::TavikRules(3390)},
        // Tavik's old rules go; the same names on the new port's rules and
        // on another program's rule must not make anything else go.
        FirewallCase{"OnlyTavikOldRulesGo", fw::Api::StandIn, Machine::Fresh, Lay::Crowded, S_OK,
                     {box::DoneWithFirewall(3390)}, true,
                     fw::TavikRules(3390) + fw::Rules{kOthersSameName, kOthersUngrouped}},
        FirewallCase{"RulesWithoutLegacyList", fw::Api::StandIn, Machine::NoFirewallList, Lay::Fresh, S_OK,
                     {box::DoneWithFirewall(3390)}, false, fw::TavikRules(3390)},
        // The legacy entry is written, but the rules decide: told once.
        FirewallCase{"AddFails", fw::Api::StandIn, Machine::Fresh, Lay::TavikOn3389, E_ACCESSDENIED,
                     {box::kFirewallAddFailed, box::Done(3390)}, true, {}},
        FirewallCase{"AddFailsWithoutLegacyList", fw::Api::StandIn, Machine::NoFirewallList, Lay::Fresh,
                     E_ACCESSDENIED, {box::kFirewallAddFailed, box::Done(3390)}, false, {}},
        // No firewall interface (before Vista): the legacy list decides, as it
        // always has.
        FirewallCase{"NoInterface", fw::Api::Absent, Machine::Fresh, Lay::TavikOn3389, S_OK,
                     {box::DoneWithFirewall(3390)}, true, fw::TavikRules(3389)},
        FirewallCase{"NoInterfaceNoLegacyList", fw::Api::Absent, Machine::NoFirewallList, Lay::Fresh, S_OK,
                     {box::Done(3390)}, false, {}},
        // Wine's own: accepts the rules and keeps none, so it counts as none.
        FirewallCase{"KeepsNothing", fw::Api::WineStub, Machine::NoFirewallList, Lay::TavikOn3389, S_OK,
                     {box::Done(3390)}, false, fw::TavikRules(3389)},
        // The legacy list refuses its write. Where Tavik's rules opened the
        // port, the list is only kept for compatibility: no contradiction.
        FirewallCase{"LegacyRefusedRulesAdded", fw::Api::StandIn, Machine::Fresh, Lay::TavikOn3389, S_OK,
                     {box::DoneWithFirewall(3390)}, false, fw::TavikRules(3390), true},
        FirewallCase{"LegacyRefusedNoInterface", fw::Api::Absent, Machine::Fresh, Lay::Fresh, S_OK,
                     {box::kFirewallAddFailed, box::Done(3390)}, false, {}, true},
        FirewallCase{"LegacyRefusedKeepsNothing", fw::Api::WineStub, Machine::Fresh, Lay::Fresh, S_OK,
                     {box::kFirewallAddFailed, box::Done(3390)}, false, {}, true},
        // Both refused: the failure is told once.
        FirewallCase{"LegacyAndRulesRefused", fw::Api::StandIn, Machine::Fresh, Lay::TavikOn3389, E_ACCESSDENIED,
                     {box::kFirewallAddFailed, box::Done(3390)}, false, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Adding the same port again replaces Tavik's rules and never duplicates them.
TEST(FirewallRules, AddingTheSamePortAgainKeepsOnePair)
{
    reg::LayMachine(Machine::Fresh);
    fw::CUsing standIn(fw::Api::StandIn);
    BOOL added[3] = {};
    CScriptedPortDlg dlg;
    dlg.script = [&](CScriptedPortDlg& d) {
        for (BOOL& a : added) a = d.AddFirewallPort(3390);
    };
    dlg.DoModal();
    EXPECT_TRUE(added[0] && added[1] && added[2]);
    EXPECT_EQ(fw::ReadRules(), reg::BuiltInRules() + fw::TavikRules(3390));
}

// A port that cannot be bound is refused before anything, rules included,
// is touched.
TEST(FirewallRules, UntouchedWhenThePortIsHeld)
{
    reg::LayMachine(Machine::Fresh);
    fw::StoreRule("{00000000-0000-0000-0000-000000003389}", fw::RuleText(6, 3389, kTcpName, L"Tavik"));
    fw::CUsing standIn(fw::Api::StandIn);
    reg::Snapshot before = reg::TakeSnapshot();
    for (Blocked how : {Blocked::Tcp, Blocked::Udp}) {
        SCOPED_TRACE(how == Blocked::Tcp ? "TCP" : "UDP");
        CBlockedPort held(how, 3390);
        ASSERT_EQ(held.Failure(), nullptr) << held.Failure();
        MessageBoxWatcher watcher;
        watcher.Answer({IDOK});
        CScriptedPortDlg dlg;
        dlg.script = [&](CScriptedPortDlg& d) {
            ::SetWindowTextA(d.Item(IDC_NEW_PORT), "3390");
            d.OnConfirm();
        };
        dlg.DoModal();
        ExpectBoxes(watcher.Settled(1), {box::Taken(3390)});
        EXPECT_EQ(reg::TakeSnapshot(), before);
    }
}

// The firewall refuses the removal of Tavik's rule for the old port: the
// rule stays as it was, under its own name, not under the one-off name it
// was given so that exactly it would go.
TEST(FirewallRules, ARuleWhoseRemovalFailsKeepsItsName)
{
    reg::LayMachine(Machine::Fresh);
    fw::StoreRule("{00000000-0000-0000-0000-000000003389}", fw::RuleText(6, 3389, kTcpName, L"Tavik"));
    fw::CUsing standIn(fw::Api::StandIn);
    const fw::Rules before = fw::ReadRules();
    fw::FailRemove(E_ACCESSDENIED);
    const CRulesStatus removed = RemoveTavikRules(3389);
    fw::FailRemove(S_OK);
    EXPECT_EQ(removed.result, RulesResult::Failed);
    EXPECT_EQ(removed.error, E_ACCESSDENIED);
    EXPECT_EQ(fw::ReadRules(), before);
}
