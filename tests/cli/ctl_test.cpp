// The real tavikctl.exe under Wine: its output, JSON and exit code for each
// command, and the registry afterwards.
#include <winsock2.h>

#include <gtest/gtest.h>

#include "CtlProcess.h"
#include "Expect.h"
#include "FileBytes.h"
#include "Firewall.h"
#include "GuardFixture.h"
#include "JsonRead.h"
#include "Registry.h"
#include "Services.h"
#include "Sockets.h"
#include "Unique.h"
#include "WinePath.h"
#include "GuardRecords.h"
#include "PendingChange.h"

#include <cstdio>
#include <fstream>

namespace {
const std::wstring kCompleted3390 = box::DoneWithFirewall(3390).text;
// No listener runs in these machines: a change has no way back to guard,
// so it is refused unless it is asked for without a guard.
const std::wstring kNotGuardable =
    Tr(L"无法启用自动改回：远程桌面服务没有在任何端口上监听，没有可以改回的端口。端口未修改。"
       L"如果仍要在没有自动改回的情况下修改，请加上 --no-guard。",
       L"Automatic revert could not be set up: the Remote Desktop service is not listening on any port, so there is "
       L"no port to change back to. The port was not changed. To change it without automatic revert, add --no-guard.");
std::wstring NoGuard(int previousPort)
{
    const std::wstring p = std::to_wstring(previousPort);
    return Tr(L"警告：没有启用自动改回（--no-guard）。如果新端口无法连接，没有任何程序会把端口改回 " + p + L"。",
              L"Warning: no automatic revert (--no-guard). If the new port cannot be reached, nothing changes the port "
              L"back to " + p + L".");
}
const std::wstring kUnguarded = NoGuard(3389);

using reg::Machine;

struct SetCase {
    const char* name;
    Machine machine;
    std::vector<std::string> args;
    unsigned exitCode;
    std::wstring out, err; // whole lines
    int changedTo;         // 0: registry untouched
    int oldPort;
    bool entryAdded;
    friend void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }
};

class Set : public ::testing::TestWithParam<SetCase> {};
} // namespace

TEST_P(Set, OutputExitCodeAndRegistry)
{
    const SetCase& c = GetParam();
    ASSERT_TRUE(PortsFree({3390, 10}));
    reg::LayMachine(c.machine);
    reg::Snapshot before = reg::TakeSnapshot();
    CtlRun run = RunCtl(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    // A change ends with how the client reaches the new port.
    EXPECT_EQ(run.out, (c.out.empty() ? "" : Line(c.out)) + (c.changedTo ? Line(ClientHint(c.changedTo)) : ""));
    EXPECT_EQ(run.err, c.err.empty() ? "" : Line(c.err));
    EXPECT_EQ(reg::TakeSnapshot(), c.changedTo ? reg::AfterChange(before, c.changedTo, c.oldPort, c.entryAdded) : before);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Set,
    ::testing::Values(
        SetCase{"Completed", Machine::Fresh, {"set", "3390", "--no-guard"}, 0, kCompleted3390, kUnguarded, 3390, 3389,
                true},
        SetCase{"LeadingZeros", Machine::Fresh, {"set", "03390", "--no-guard"}, 0, kCompleted3390, kUnguarded, 3390,
                3389, true},
        SetCase{"LowestPort", Machine::Fresh, {"set", "10", "--no-guard"}, 0, box::DoneWithFirewall(10).text,
                kUnguarded, 10, 3389, true},
        SetCase{"NotGuardable", Machine::Fresh, {"set", "3390"}, 6, L"", kNotGuardable, 0, 0, false},
        SetCase{"NotGuardableApplied", Machine::Fresh, {"set", "3390", "--restart-service"}, 6, L"", kNotGuardable, 0,
                0, false},
        SetCase{"Nine", Machine::Fresh, {"set", "9"}, 2, L"", box::kRange.text, 0, 0, false},
        SetCase{"Above65535", Machine::Fresh, {"set", "65536"}, 2, L"", box::kRange.text, 0, 0, false},
        SetCase{"WrapsToTen", Machine::Fresh, {"set", "4294967306"}, 2, L"", box::kNotAnIntegerText, 0, 0, false},
        SetCase{"WrapsTo3390", Machine::Fresh, {"set", "4294970686"}, 2, L"", box::kNotAnIntegerText, 0, 0, false},
        SetCase{"Letters", Machine::Fresh, {"set", "33a"}, 2, L"", box::kNotAnIntegerText, 0, 0, false},
        SetCase{"PortInUse", Machine::Fresh, {"set", "3389"}, 3, L"", box::kInUse.text, 0, 0, false},
        SetCase{"WriteFailed", Machine::SecondKeyMissing, {"set", "3390", "--no-guard"}, 4, L"",
                box::ListenerKeyFailed(box::kListenerKey2Path, 2).text, 0, 0, false},
        SetCase{"WriteFailedGuarded", Machine::SecondKeyMissing, {"set", "3390"}, 4, L"",
                box::ListenerKeyFailed(box::kListenerKey2Path, 2).text, 0, 0, false},
        SetCase{"NoFirewallList", Machine::NoFirewallList, {"set", "3390", "--no-guard"}, 5, box::Done(3390).text,
                kUnguarded, 3390, 3389, false},
        SetCase{"AfterAFailedRead", Machine::PortValueMissing, {"set", "3390", "--no-guard"}, 0, kCompleted3390,
                std::wstring(box::kReadQueryFailed.text) + L"\n" + NoGuard(0), 3390, 0, true},
        SetCase{"NotGuardableAfterAFailedRead", Machine::PortValueMissing, {"set", "3390"}, 6, L"",
                std::wstring(box::kReadQueryFailed.text) + L"\n" + kNotGuardable, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    unsigned exitCode;
    bool onStdout;
    friend void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }
};

class Usage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(Usage, PrintsUsageAndTouchesNothing)
{
    reg::LayMachine(Machine::Fresh);
    reg::Snapshot before = reg::TakeSnapshot();
    CtlRun run = RunCtl(GetParam().args);
    EXPECT_EQ(run.exitCode, GetParam().exitCode);
    std::string usage = Out(Tr(L"用法：\n", L"Usage:\n")),
                codes = Out(Tr(L"  8  （confirm：）远程桌面服务没有在新端口上监听，未确认\n",
                               L"  8  (confirm:) the Remote Desktop service is not listening on the new port; not "
                               L"confirmed\n"));
    const std::string& shown = GetParam().onStdout ? run.out : run.err;
    EXPECT_EQ(shown.find(usage), 0u) << shown;
    EXPECT_NE(shown.find(codes), std::string::npos) << "the exit codes are documented";
    EXPECT_TRUE((GetParam().onStdout ? run.err : run.out).empty());
    EXPECT_EQ(reg::TakeSnapshot(), before);
    // A line indented to the options' column goes on with an option's
    // text; a command's own text stays at the command's indent.
    std::vector<std::string> lines;
    for (size_t at = 0, end; at < shown.size(); at = end + 1) {
        end = shown.find('\n', at);
        if (end == std::string::npos) end = shown.size();
        lines.push_back(shown.substr(at, end - at));
    }
    const std::string column(25, ' ');
    bool inOption = false;
    for (const std::string& line : lines) {
        const bool option = line.rfind("      --", 0) == 0;
        const bool goesOn = line.rfind(column, 0) == 0;
        EXPECT_TRUE(!goesOn || inOption) << "indented as an option's text, after none: " << line;
        inOption = option || (goesOn && inOption);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, Usage,
                         ::testing::Values(UsageCase{"Help", {"--help"}, 0, true}, UsageCase{"ShortHelp", {"-h"}, 0, true},
                                           UsageCase{"HelpAfterACommand", {"set", "--help"}, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A bad call names the bad argument first and what is wrong with it, with a
// hint to --help, in one line: never the whole usage, which would bury it.
TEST(Usage, ABadCallNamesItsArgumentFirst)
{
    reg::LayMachine(Machine::Fresh);
    const reg::Snapshot before = reg::TakeSnapshot();
    const std::wstring help = Tr(L"运行 tavikctl --help 查看用法。", L" Run tavikctl --help for the usage.");
    const std::wstring colon = Tr(L"：", L": ");
    const struct {
        std::vector<std::string> args;
        std::wstring argument, why;
    } cases[] = {
        {{}, L"tavikctl", Tr(L"没有给出命令。", L"no command given.")},
        {{"frob"}, L"frob",
         Tr(L"未知的命令；命令有 status、set、check、confirm 和 revert。",
            L"unknown command; the commands are status, set, check, confirm and revert.")},
        {{"set", "3390", "--bogus"}, L"--bogus", Tr(L"未知的选项。", L"unknown option.")},
        {{"--bogus", "set", "3390"}, L"--bogus", Tr(L"未知的选项。", L"unknown option.")},
        {{"set"}, L"set", Tr(L"需要一个端口。", L"a port is needed.")},
        {{"check"}, L"check", Tr(L"需要一个端口。", L"a port is needed.")},
        {{"set", "3390", "4000"}, L"4000", Tr(L"多余的参数。", L"one argument too many.")},
        {{"status", "3390"}, L"3390", Tr(L"多余的参数。", L"one argument too many.")},
        {{"status", "--restart-service"}, L"--restart-service", Tr(L"不能用于 status。", L"does not go with status.")},
        {{"--force", "confirm"}, L"--force", Tr(L"不能用于 confirm。", L"does not go with confirm.")},
        {{"check", "3390", "--no-guard"}, L"--no-guard", Tr(L"不能用于 check。", L"does not go with check.")},
        {{"set", "3390", "--timeout", "5"}, L"--timeout",
         Tr(L"只能与 --restart-service 一起使用。", L"goes only with --restart-service.")},
        {{"set", "3390", "--restart-service", "--timeout"}, L"--timeout",
         Tr(L"后面需要一个秒数。", L"needs a number of seconds after it.")},
        {{"set", "3390", "--no-guard", "--revert-after", "60"}, L"--revert-after",
         Tr(L"不能与 --no-guard 一起使用。", L"does not go with --no-guard.")},
    };
    for (const auto& c : cases) {
        std::string call;
        for (const std::string& a : c.args) call += " " + a;
        SCOPED_TRACE("tavikctl" + call);
        CtlRun run = RunCtl(c.args);
        EXPECT_EQ(run.exitCode, 2u);
        EXPECT_EQ(run.err, Line(c.argument + colon + c.why + help));
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(reg::TakeSnapshot(), before);
}

std::wstring BadValue(const std::wstring& option, const std::wstring& value, const std::wstring& low,
                      const std::wstring& high)
{
    return Tr(option + L" 的值 " + value + L" 无效：须为 " + low + L" 到 " + high +
                  L" 之间的整数（秒）。运行 tavikctl --help 查看用法。",
              L"The value of " + option + L", " + value + L", is not valid: it must be a whole number of seconds from " +
                  low + L" to " + high + L". Run tavikctl --help for the usage.");
}

// A value out of its range says which option, what was given and what it
// may be, in one line, and nothing is touched.
TEST(Usage, AValueOutOfRangeIsNamedWithItsRange)
{
    reg::LayMachine(Machine::Fresh);
    const reg::Snapshot before = reg::TakeSnapshot();
    const struct {
        std::vector<std::string> args;
        std::wstring line;
    } cases[] = {
        {{"set", "3390", "--restart-service", "--timeout", "0"},
         BadValue(L"--timeout", L"0", L"1", L"3600")},
        {{"set", "3390", "--restart-service", "--revert-after", "30"},
         BadValue(L"--revert-after", L"30", L"60", L"86400")},
        {{"set", "3390", "--revert-after", "86401"},
         BadValue(L"--revert-after", L"86401", L"60", L"86400")},
        {{"set", "3390", "--revert-after", "ten"},
         BadValue(L"--revert-after", L"ten", L"60", L"86400")},
    };
    for (const auto& c : cases) {
        CtlRun run = RunCtl(c.args);
        EXPECT_EQ(run.exitCode, 2u) << c.args.back();
        EXPECT_EQ(run.err, Line(c.line));
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(reg::TakeSnapshot(), before);
}

// One object, whose outcome never contradicts "changed": written without a
// guard, not written, refused before it began.
TEST(SetJson, OneAsciiObjectWithTheOutcome)
{
    reg::LayMachine(Machine::Fresh);
    CtlRun run = RunCtl({"set", "3390", "--no-guard", "--json"});
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.out,
              "{\"command\":\"set\",\"port\":3390,\"previousPort\":3389,\"outcome\":\"changedUnguarded\","
              "\"reason\":\"changed\",\"changed\":true,"
              "\"firewallEntryAdded\":true,\"restart\":null,\"connect\":\"mstsc /v:" +
                  Out(MachineNameW()) +
                  ":3390\",\"messages\":[\"" +
                  Tr("\\u8fdc\\u7a0b\\u684c\\u9762\\u7aef\\u53e3"
                     "\\u5df2\\u7ecf\\u66f4\\u6539\\u4e3a\\uff1a 3390\\n\\n\\u540c\\u65f6\\u5df2\\u5c06\\u65b0\\u7aef\\u53e3"
                     "\\u6dfb\\u52a0\\u5230\\u9632\\u706b\\u5899\\u4f8b\\u5916\\uff0c\\u8bf7\\u91cd\\u542f\\u8ba1\\u7b97\\u673a"
                     "\\u4f7f\\u65b0\\u7aef\\u53e3\\u751f\\u6548",
                     "Port 3390 is now set for Remote Desktop and has been added to the firewall exceptions. Restart the "
                     "computer for it to take effect.") +
                  "\"],\"exitCode\":0}\r\n");
    EXPECT_EQ(run.err, Line(kUnguarded));

    reg::LayMachine(Machine::Fresh);
    reg::Snapshot before = reg::TakeSnapshot();
    run = RunCtl({"set", "3390", "--json"});
    EXPECT_EQ(run.exitCode, 6u);
    json::Value v;
    ASSERT_TRUE(json::Reader(run.out).Read(v)) << run.out;
    EXPECT_EQ(v.Get(L"outcome")->text, L"notChanged") << run.out;
    EXPECT_EQ(v.Get(L"reason")->text, L"notGuarded");
    EXPECT_EQ(v.Get(L"changed")->boolean, false);
    EXPECT_EQ(v.Get(L"messages")->items.at(0).text, kNotGuardable);
    EXPECT_EQ(reg::TakeSnapshot(), before);

    run = RunCtl({"set", "99999999999", "--json"});
    EXPECT_EQ(run.exitCode, 2u);
    EXPECT_EQ(run.out, "{\"command\":\"set\",\"port\":\"99999999999\",\"outcome\":\"notChanged\",\"reason\":\"invalid\","
                       "\"changed\":false,\"messages\":[\"" +
                           Tr("\\u8bf7\\u8f93\\u5165\\u4e00\\u4e2a\\u6574\\u6570\\u3002", "Enter a whole number.") +
                           "\"],\"exitCode\":2}\r\n");
    EXPECT_EQ(reg::TakeSnapshot(), before);
}

TEST(Status, TextAndJson)
{
    ASSERT_TRUE(PortsFree({3389}));
    reg::LayMachine(Machine::Fresh);
    reg::Snapshot before = reg::TakeSnapshot();
    CtlRun run = RunCtl({"status"});
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.out,
              Out(Tr(L"监听端口 SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp：3389\n"
                     L"监听端口 SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\Wds\\rdpwd\\Tds\\tcp：3389\n"
                     L"两个监听键一致：是\n"
                     L"防火墙例外 3389:TCP：3389:TCP:*:Enabled:old\n"
                     L"Tavik 的防火墙规则：不适用，本机的防火墙没有可用的规则接口\n"
                     L"端口 3389 当前：TCP 空闲，UDP 空闲\n",
                     L"Listener port SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp: 3389\n"
                     L"Listener port SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\Wds\\rdpwd\\Tds\\tcp: 3389\n"
                     L"The two listener keys agree: yes\n"
                     L"Firewall exception 3389:TCP: 3389:TCP:*:Enabled:old\n"
                     L"Tavik's firewall rules: not applicable, this computer's firewall has no rules interface\n"
                     L"Port 3389 now: TCP free, UDP free\n")));
    run = RunCtl({"status", "--json"});
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.out,
              "{\"command\":\"status\",\"listeners\":[{\"key\":\"SYSTEM\\\\CurrentControlSet\\\\Control\\\\Terminal "
              "Server\\\\WinStations\\\\RDP-Tcp\",\"port\":3389,\"error\":null,\"type\":\"REG_DWORD\",\"size\":4},{\"key\":\"SYSTEM\\\\CurrentControlSet"
              "\\\\Control\\\\Terminal Server\\\\Wds\\\\rdpwd\\\\Tds\\\\tcp\",\"port\":3389,\"error\":null,\"type\":"
              "\"REG_DWORD\",\"size\":4}],"
              "\"agree\":true,\"port\":3389,\"firewallEntry\":{\"name\":\"3389:TCP\",\"data\":\"3389:TCP:*:Enabled:old\"},"
              "\"tavikRules\":null,\"bound\":{\"tcp\":\"free\",\"udp\":\"free\"},\"pending\":null,\"openingsWaitingForListener\":null,"
              "\"lastOutcome\":null,"
              "\"exitCode\":0}\r\n");
    EXPECT_EQ(reg::TakeSnapshot(), before) << "status only reads";
}

// Only Tavik's own rules for the port count: enabled, allowing, inbound.
TEST(Status, TavikRulesInTheFirewall)
{
    reg::LayMachine(Machine::Fresh);
    fw::StoreRule("{00000000-0000-0000-0000-000000003389}", fw::RuleText(6, 3389, L"远程桌面端口 (TCP)", L"Tavik"));
    fw::StoreRule("Disabled", L"v2.10|Action=Allow|Active=FALSE|Dir=In|Protocol=17|LPort=3389|Name=远程桌面端口 (UDP)|"
                              L"EmbedCtxt=Tavik|");
    fw::CUsing standIn(fw::Api::StandIn);
    reg::Snapshot before = reg::TakeSnapshot();
    CtlRun run = RunCtl({"status"});
    EXPECT_NE(run.out.find(Line(Tr(L"Tavik 的防火墙规则：TCP 有，UDP 无", L"Tavik's firewall rules: TCP present, UDP none"))), std::string::npos) << run.out;
    run = RunCtl({"status", "--json"});
    EXPECT_NE(run.out.find("\"tavikRules\":{\"tcp\":true,\"udp\":false,\"error\":null}"), std::string::npos)
        << run.out;
    EXPECT_EQ(reg::TakeSnapshot(), before) << "status only reads";
}

// set against a firewall that keeps its rules: they decide the exit code.
TEST(SetWithRules, TheRulesDecide)
{
    reg::LayMachine(Machine::Fresh);
    fw::CUsing standIn(fw::Api::StandIn);
    reg::Snapshot before = reg::TakeSnapshot();
    CtlRun run = RunCtl({"set", "3390", "--no-guard"});
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.out, Line(kCompleted3390) + Line(ClientHint(3390)));
    reg::Snapshot expected = reg::AfterChange(before, 3390, 3389);
    expected.rules = fw::operator+(expected.rules, fw::TavikRules(3390));
    EXPECT_EQ(reg::TakeSnapshot(), expected);

    // Refused by the firewall: the port is changed all the same, the legacy
    // entry written, and the failure told once; no restart follows.
    reg::LayMachine(Machine::Fresh);
    fw::Use(fw::Api::StandIn);
    fw::FailAdd(E_ACCESSDENIED);
    before = reg::TakeSnapshot();
    run = RunCtl({"set", "3390", "--restart-service", "--no-guard"});
    EXPECT_EQ(run.exitCode, 5u);
    EXPECT_EQ(run.out, Line(box::Done(3390).text) + Line(ClientHint(3390)));
    EXPECT_EQ(run.err, Line(box::kFirewallAddFailed.text) + Line(kUnguarded) +
                           Line(Tr(L"防火墙例外未能添加，为免重启后无法连接，未重启远程桌面服务。",
                                   L"The firewall exceptions could not be added; so that nobody is locked out after "
                                   L"the restart, the Remote Desktop service was not restarted.")));
    EXPECT_EQ(reg::TakeSnapshot(), reg::AfterChange(before, 3390, 3389));
}

// The entry's name is what Tavik wrote, in Chinese: where the output's
// code page cannot hold it (437 for English), the entry is shown without
// it, and nothing is said on standard error; --json keeps it exact.
TEST(Status, AnEntryNameTheOutputCannotHoldIsLeftOut)
{
    ASSERT_TRUE(PortsFree({3390}));
    reg::LayMachine(Machine::Fresh);
    ASSERT_EQ(RunCtl({"set", "3390", "--no-guard"}).exitCode, 0u);
    CtlRun run = RunCtl({"status"});
    BOOL lost = FALSE;
    ::WideCharToMultiByte(::GetOEMCP(), WC_NO_BEST_FIT_CHARS, L"远程桌面端口", -1, nullptr, 0, "?", &lost);
    const std::wstring entry = std::wstring(L"3390:TCP:*:Enabled") + (lost ? L"" : L":远程桌面端口");
    EXPECT_NE(run.out.find(Line(Tr(L"防火墙例外 3390:TCP：" + entry, L"Firewall exception 3390:TCP: " + entry))),
              std::string::npos)
        << run.out;
    // Where the output holds Tavik's own texts, nothing else is lost, and
    // nothing is said about it.
    if (ExpectEnglish() || ::GetOEMCP() == 936) {
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out.find('?'), std::string::npos) << run.out;
    }
    run = RunCtl({"status", "--json"});
    EXPECT_NE(run.out.find("\"data\":\"3390:TCP:*:Enabled:\\u8fdc\\u7a0b\\u684c\\u9762\\u7aef\\u53e3\""),
              std::string::npos)
        << run.out;
}

TEST(Status, KeysThatDisagreeOrAreMissing)
{
    reg::LayMachine(Machine::KeysDisagree);
    CtlRun run = RunCtl({"status"});
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_NE(run.out.find(Line(Tr(L"两个监听键一致：否", L"The two listener keys agree: no"))), std::string::npos) << run.out;

    reg::LayMachine(Machine::SecondKeyMissing);
    run = RunCtl({"status", "--json"});
    EXPECT_EQ(run.exitCode, 4u) << "a listener key that cannot be read";
    EXPECT_NE(run.out.find("\"port\":null,\"error\":\"" +
                           Tr("\\u6253\\u5f00\\u6ce8\\u518c\\u8868\\u5931\\u8d25", "Could not open the registry.") + "\""),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\"agree\":null"), std::string::npos) << "unknown, with a key unread";
    // Tds\tcp unreadable: whether the keys agree is unknown, not "no".
    reg::LayMachine(Machine::Fresh);
    reg::SetDacl(reg::kListenerKey2, "D:");
    run = RunCtl({"status"});
    reg::UnlockKey(reg::kListenerKey2);
    EXPECT_EQ(run.exitCode, 4u);
    EXPECT_NE(run.out.find(Line(Tr(L"两个监听键一致：无法判断", L"The two listener keys agree: unknown"))), std::string::npos)
        << run.out;
}

struct HeldCase {
    const char* name;
    Blocked how;
    const wchar_t* line; // %d: the port
    const wchar_t* english;
    friend void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }
};

std::wstring WithPort(std::wstring text, int port)
{
    text.replace(text.find(L"%d"), 2, std::to_wstring(port));
    return text;
}

class Unbindable : public ::testing::TestWithParam<HeldCase> {};

TEST_P(Unbindable, StatusShowsIt)
{
    const HeldCase& c = GetParam();
    reg::LayMachine(Machine::Fresh);
    CBlockedPort blocked(c.how, 3389);
    ASSERT_EQ(blocked.Failure(), nullptr) << blocked.Failure();
    reg::SetDword(reg::kListenerKey, "PortNumber", blocked.Port());
    CtlRun run = RunCtl({"status"});
    EXPECT_NE(run.out.find(Line(WithPort(Tr(c.line, c.english), blocked.Port()))), std::string::npos) << run.out;
}

// Refused like a port equal to the current one: exit code 3, the dialog's
// text, and nothing written.
TEST_P(Unbindable, SetRefusesIt)
{
    const HeldCase& c = GetParam();
    reg::LayMachine(Machine::Fresh);
    reg::Snapshot before = reg::TakeSnapshot();
    CBlockedPort blocked(c.how, 3390);
    ASSERT_EQ(blocked.Failure(), nullptr) << blocked.Failure();
    CtlRun run = RunCtl({"set", std::to_string(blocked.Port())});
    EXPECT_EQ(run.exitCode, 3u);
    EXPECT_EQ(run.out, "");
    const ExpectedBox refusal = c.how == Blocked::Reserved ? box::Reserved(blocked.Port()) : box::Taken(blocked.Port());
    EXPECT_EQ(run.err, Line(refusal.text));
    EXPECT_EQ(reg::TakeSnapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Unbindable,
    ::testing::Values(HeldCase{"Tcp", Blocked::Tcp, L"端口 %d 当前：TCP 已被其他程序占用，UDP 空闲",
                               L"Port %d now: TCP in use by another program, UDP free"},
                      HeldCase{"Udp", Blocked::Udp, L"端口 %d 当前：TCP 空闲，UDP 已被其他程序占用",
                               L"Port %d now: TCP free, UDP in use by another program"},
                      // Refused with WSAEACCES, as a reserved port is: the tables tell them apart.
                      HeldCase{"TcpExclusive", Blocked::TcpExclusive, L"端口 %d 当前：TCP 已被其他程序占用，UDP 空闲",
                               L"Port %d now: TCP in use by another program, UDP free"},
                      HeldCase{"Reserved", Blocked::Reserved, L"端口 %d 当前：TCP 被系统保留，UDP 被系统保留",
                               L"Port %d now: TCP reserved by the system, UDP reserved by the system"}),
    [](const auto& info) { return std::string(info.param.name); });

// On a console the text is written as UTF-16, so it shows right whatever
// the console's code page is set to.
TEST(Console, TextReachesAConsoleIntact)
{
    reg::LayMachine(Machine::Fresh);
    ::FreeConsole(); // whatever console Wine gave this test, a new one of its own
    ASSERT_TRUE(::AllocConsole()) << ::GetLastError();
    ::SetConsoleOutputCP(437); // a code page without these characters
    HANDLE screen = ::CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    std::string exe = BuildDir() + "\\cli\\tavikctl.exe";
    std::string cmd = "\"" + exe + "\" set 3390 --no-guard";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(::CreateProcessA(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    ::WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 99;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);

    CONSOLE_SCREEN_BUFFER_INFO info{};
    ::GetConsoleScreenBufferInfo(screen, &info);
    std::wstring shown;
    for (SHORT row = 0; row < 4; ++row) {
        std::vector<wchar_t> cells(info.dwSize.X);
        DWORD read = 0;
        ::ReadConsoleOutputCharacterW(screen, cells.data(), info.dwSize.X, COORD{0, row}, &read);
        shown.append(cells.data(), read);
        shown += L'|';
    }
    ::CloseHandle(screen);
    ::FreeConsole();
    EXPECT_EQ(code, 0u);
    // Wide characters may fill two cells; compare without the repeats.
    std::wstring squeezed;
    for (wchar_t c : shown)
        if (squeezed.empty() || c < 0x80 || squeezed.back() != c) squeezed += c;
    EXPECT_NE(squeezed.find(Tr(L"远程桌面端口已经更改为： 3390", L"Port 3390 is now set for Remote Desktop")),
              std::wstring::npos)
        << std::string(Cp936(squeezed));
}

// tavikctl check prints every finding and exits 9 on a blocker or warning;
// set runs the same check first, and a blocker refuses the change unless
// --force is given.
TEST(Check, FindingsExitCodesAndForce)
{
    const char switches[] = "SOFTWARE\\Tavik Tests\\Firewall";
    reg::LayMachine(Machine::Fresh);
    fw::CUsing firewall(fw::Api::StandIn);
    reg::DeleteKey(switches);
    const std::wstring hint =
        Tr(L"[提示] 本机看不到路由器、NAT 和云安全组：请确认它们放行端口 3390。连接时请用：mstsc /v:",
           L"[note] Routers, NAT and cloud security groups cannot be seen from this computer: make sure they let port "
           L"3390 through. To connect, use: mstsc /v:") +
        std::wstring(MachineNameW()) + L":3390";
    CtlRun run = RunCtl({"check", "3390"});
    EXPECT_EQ(run.exitCode, 0u) << run.out;
    EXPECT_NE(run.out.find(Line(hint)), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(Out(Tr(L"[严重]", L"[blocker]"))), std::string::npos);

    reg::SetDword(switches, "BlockAllInbound", 2);
    const reg::Snapshot before = reg::TakeSnapshot();
    const std::wstring blocked = Tr(L"防火墙阻止所有传入连接（专用配置文件），允许的规则也不起作用。",
                                    L"The firewall blocks all incoming connections (private profile); rules that allow "
                                    L"them have no effect.");
    const std::wstring blocker = Tr(L"[严重] ", L"[blocker] ") + blocked;
    run = RunCtl({"check", "3390"});
    EXPECT_EQ(run.exitCode, 9u);
    EXPECT_EQ(run.out.find(Line(blocker)), 0u) << run.out;
    run = RunCtl({"check", "3390", "--json"});
    EXPECT_EQ(run.exitCode, 9u);
    json::Value v;
    json::Reader reader(run.out);
    ASSERT_TRUE(reader.Read(v)) << reader.Error();
    EXPECT_EQ(v.Get(L"port")->number, 3390);
    const json::Value* findings = v.Get(L"findings");
    ASSERT_TRUE(findings && findings->kind == json::Value::Array);
    bool sawBlocker = false;
    for (const json::Value& f : findings->items) {
        if (f.Get(L"id")->text != L"inboundBlocked") continue;
        sawBlocker = true;
        EXPECT_EQ(f.Get(L"level")->text, L"blocker");
        EXPECT_EQ(f.Get(L"detail")->text, blocked);
        ASSERT_EQ(f.Get(L"profiles")->items.size(), 1u);
        EXPECT_EQ(f.Get(L"profiles")->items[0].text, L"private");
    }
    EXPECT_TRUE(sawBlocker) << run.out;

    const std::wstring refused =
        Tr(L"端口未修改：检查发现新端口很可能无法连接。确认这些问题已经解决，或不影响连接后，可以加上 --force 再试。",
           L"The port was not changed: the check found that the new port would most likely not be reachable. Once these "
           L"problems are solved, or you are sure they do not affect connecting, try again with --force.");
    run = RunCtl({"set", "3390"});
    EXPECT_EQ(run.exitCode, 9u);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, Line(blocker) + Line(refused));
    EXPECT_EQ(reg::TakeSnapshot(), before);
    run = RunCtl({"set", "3390", "--json"});
    EXPECT_EQ(run.exitCode, 9u);
    EXPECT_NE(run.out.find("\"outcome\":\"notChanged\",\"reason\":\"lockoutRisk\""), std::string::npos) << run.out;
    EXPECT_EQ(reg::TakeSnapshot(), before);

    run = RunCtl({"set", "3390", "--force", "--no-guard"});
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(run.err.find(Line(blocker)), 0u) << "still said";
    EXPECT_EQ(reg::TakeSnapshot().keys.at(reg::kListenerKey).values.at("PortNumber"),
              reg::AfterChange(before, 3390, 3389).keys.at(reg::kListenerKey).values.at("PortNumber"));

    run = RunCtl({"check", "9"});
    EXPECT_EQ(run.exitCode, 2u);
    EXPECT_EQ(run.err, Line(box::kRange.text));
    reg::DeleteKey(switches);
}

// The port set now, and the one the listener still listens on (a change
// that waits for the next start), are no new ports: check says which.
TEST(Check, ThePortSetNowAndTheListenersPortAreSaidSo)
{
    ASSERT_TRUE(PortsFree({3389, 3390}));
    reg::LayMachine(Machine::Fresh);
    fw::CUsing firewall(fw::Api::StandIn);
    CStandInService listener(CStandInService::Options{false, true});
    ASSERT_TRUE(listener.Start()) << listener.Error();
    const reg::Snapshot before = reg::TakeSnapshot();
    CtlRun run = RunCtl({"check", "3389"});
    EXPECT_NE(run.out.find(Line(Tr(L"[提示] 端口 3389 就是现在设置的远程桌面端口。",
                                   L"[note] Port 3389 is the Remote Desktop port set now."))),
              std::string::npos)
        << run.out;
    EXPECT_EQ(reg::TakeSnapshot(), before);

    // Both keys say 3390; the listener reads them at its next start.
    reg::SetDword(reg::kListenerKey, "PortNumber", 3390);
    reg::SetDword(reg::kListenerKey2, "PortNumber", 3390);
    run = RunCtl({"check", "3389"});
    EXPECT_NE(run.out.find(Line(Tr(L"[提示] 远程桌面服务现在正在端口 3389 上监听。",
                                   L"[note] The Remote Desktop service listens on port 3389 now."))),
              std::string::npos)
        << run.out;
    run = RunCtl({"check", "3391"});
    EXPECT_EQ(run.out.find(Out(Tr(L"远程桌面服务现在正在端口", L"The Remote Desktop service listens on port"))),
              std::string::npos)
        << run.out;
}

// A warning alone is a risk too: check answers it as it answers a blocker.
TEST(Check, AWarningAloneIsARisk)
{
    reg::LayMachine(Machine::Fresh);
    fw::CUsing firewall(fw::Api::StandIn);
    const reg::Snapshot before = reg::TakeSnapshot();
    const std::wstring warning =
        Tr(L"[警告] 端口 49152 在动态端口范围 49152 到 65535 之内，重启后可能被系统保留或被其他程序占用。",
           L"[warning] Port 49152 is within the dynamic port range 49152 to 65535; after a restart the system may "
           L"reserve it or another program may take it.");
    CtlRun run = RunCtl({"check", "49152"});
    EXPECT_EQ(run.exitCode, 9u) << run.out;
    EXPECT_NE(run.out.find(Line(warning)), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(Out(Tr(L"[严重]", L"[blocker]"))), std::string::npos) << run.out;
    run = RunCtl({"check", "49152", "--json"});
    EXPECT_EQ(run.exitCode, 9u);
    EXPECT_NE(run.out.find("\"exitCode\":9"), std::string::npos) << run.out;
    EXPECT_EQ(reg::TakeSnapshot(), before);
}

namespace {
// A text as the ASCII that Python's "unicode_escape" reads back: every code
// unit beyond ASCII as \uXXXX.
std::string Escaped(const std::wstring& text)
{
    std::string out;
    char unit[8];
    for (wchar_t c : text) {
        if (c >= 0x20 && c < 0x7F && c != L'\\' && c != L'"') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(unit, sizeof unit, "\\u%04x", static_cast<unsigned>(c));
            out += unit;
        }
    }
    return out;
}

// Whether Python's json module, run on the host, reads message 0 of the
// JSON back as exactly the text given. Wine starts a Unix program by its
// path but cannot wait for it: Python writes its answer to a file.
bool PythonReadsMessage(const std::string& json, const std::wstring& text)
{
    const std::string name = "/tmp/tavik-json-" + UniqueTag();
    const std::string input = name + ".json", answer = name + ".answer";
    ::DeleteFileA(WinePath(answer.c_str()).c_str());
    {
        std::ofstream f(WinePath(input.c_str()), std::ios::binary);
        f << json;
    }
    std::string command = "/usr/bin/python3 -c \"import json,sys; d=json.load(open(sys.argv[1],'rb')); "
                          "ok=d['messages'][0]==sys.argv[3].encode().decode('unicode_escape'); "
                          "open(sys.argv[2],'w').write('same' if ok else 'different')\" " +
                          input + " " + answer + " \"" + Escaped(text) + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::string said;
    if (::CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
        for (int i = 0; i < 300 && said.empty(); ++i, ::Sleep(100)) said = FileBytes(WinePath(answer.c_str()));
    }
    ::DeleteFileA(WinePath(input.c_str()).c_str());
    ::DeleteFileA(WinePath(answer.c_str()).c_str());
    return said == "same";
}
} // namespace

// --json is plain ASCII whatever the code pages, and a JSON reader gets the
// exact text back from its \u escapes.
TEST(Json, PlainAsciiThatPythonReadsBack)
{
    reg::LayMachine(Machine::Fresh);
    const reg::Snapshot before = reg::TakeSnapshot();
    CtlRun run = RunCtl({"set", "3389", "--json"});
    EXPECT_EQ(run.exitCode, 3u);
    for (char c : run.out) ASSERT_LT(static_cast<unsigned char>(c), 0x80u) << run.out;
    EXPECT_NE(run.out.find("\"outcome\":\"notChanged\",\"reason\":\"inUse\""), std::string::npos) << run.out;
    if (!ExpectEnglish()) {
        EXPECT_NE(run.out.find("\\u8f93\\u5165\\u7684\\u7aef\\u53e3"), std::string::npos) << "输入的端口: " << run.out;
    }
    EXPECT_TRUE(PythonReadsMessage(run.out, box::kInUse.text)) << run.out;
    EXPECT_EQ(reg::TakeSnapshot(), before);
}


// Started from a folder whose name the ANSI code page cannot hold (下载
// under 1252), the program still finds itself, copies itself for the guard
// and arms it; the guard then puts everything back as usual.
TEST_F(Guard, ArmsFromAFolderTheCodePageCannotName)
{
    const std::wstring folder = L"C:\\下载";
    const std::wstring exe = folder + L"\\tavikctl.exe";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    const std::string built = BuildDir() + "\\cli\\tavikctl.exe";
    ASSERT_TRUE(::CopyFileW(std::wstring(built.begin(), built.end()).c_str(), exe.c_str(), FALSE)) << ::GetLastError();

    std::wstring command = L"\"" + exe + L"\" set 3390 --restart-service --revert-after 600";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(::CreateProcessW(exe.c_str(), &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                                 &si, &pi))
        << ::GetLastError();
    ::WaitForSingleObject(pi.hProcess, guard::kGenerous);
    DWORD code = 99;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    EXPECT_EQ(code, 0u);
    ASSERT_TRUE(ReadPendingChange(&m_pending));
    EXPECT_TRUE(guard::WaitFor([] { return guard::Service().state == SERVICE_RUNNING; }, guard::kGenerous));
    EXPECT_EQ(FileBytes(guard::Folder() + "\\tavik-guard.exe"), FileBytes(built));
    EXPECT_EQ(reg::TakeSnapshot(), Changed());

    CtlRun back = RunCtl({"revert"});
    EXPECT_EQ(back.exitCode, 0u) << back.err;
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
    ExpectNoGuard();
    ::DeleteFileW(exe.c_str());
    ::RemoveDirectoryW(folder.c_str());
}

// Piped into a code page that cannot hold some of its characters, the text
// has '?' for them, and one ASCII line at the end says so; otherwise there
// is no such line.
TEST(Console, RedirectedTextThatTheCodePageCannotHoldIsSaid)
{
    reg::LayMachine(Machine::Fresh);
    CtlRun run = RunCtl({"set", "3389"});
    EXPECT_EQ(run.exitCode, 3u);
    EXPECT_EQ(run.err, Line(box::kInUse.text));
    BOOL lost = FALSE;
    const std::wstring& text = box::kInUse.text;
    ::WideCharToMultiByte(OutputCodePage(), WC_NO_BEST_FIT_CHARS, text.c_str(), static_cast<int>(text.size()), nullptr,
                          0, "?", &lost);
    EXPECT_EQ(run.lostCharacters, lost != FALSE) << "code page " << OutputCodePage();
    run = RunCtl({"set", "3389", "--json"});
    EXPECT_FALSE(run.lostCharacters) << "JSON is ASCII";
}

namespace {
// Stops the stand-in listener, as a service stopped by other means: it
// then listens on no port. Waits until it has.
bool StopListener()
{
    SC_HANDLE manager = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE s = manager ? ::OpenServiceA(manager, "TermService", SERVICE_STOP | SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS status{};
    const bool asked = s && ::ControlService(s, SERVICE_CONTROL_STOP, &status);
    const bool stopped = asked && guard::WaitFor(
                                      [s] {
                                          SERVICE_STATUS now{};
                                          return ::QueryServiceStatus(s, &now) && now.dwCurrentState == SERVICE_STOPPED;
                                      },
                                      guard::kGenerous);
    if (s) ::CloseServiceHandle(s);
    if (manager) ::CloseServiceHandle(manager);
    return stopped;
}

// This test, elevated as every program under Wine, holds the port: the
// admin's own, named with its program.
std::wstring HeldBy(DWORD pid)
{
    wchar_t self[MAX_PATH];
    const std::wstring image(self, ::GetModuleFileNameW(nullptr, self, MAX_PATH));
    return Tr(L"端口 3389 已被进程 " + std::to_wstring(pid) + L"（" + image + L"）占用，它以系统或管理员的权限运行。",
              L"port 3389 is in use by process " + std::to_wstring(pid) + L" (" + image +
                  L"), which runs with the system's or an administrator's rights.");
}
} // namespace

// A listener that listens nowhere (stopped by other means), and the old
// port taken by another program: going back waits for the port, and the
// listener is not started into a port it cannot have.
TEST_F(Guard, GoingBackWithTheListenerStoppedWaitsForATakenPort)
{
    auto squatter = std::make_unique<CHeldPort>(3389, SOCK_DGRAM, AF_INET6);
    ASSERT_TRUE(squatter->Held());
    Arm();
    ASSERT_TRUE(StopListener());
    const std::string logged = m_listener->Log();
    const reg::Snapshot stopped = reg::TakeSnapshot();
    CtlRun run = RunCtl({"revert"});
    EXPECT_EQ(run.exitCode, 3u);
    EXPECT_EQ(run.err,
              Line(Tr(L"暂时不能改回端口 3389：" + HeldBy(::GetCurrentProcessId()) +
                          L"为免无法连接，保留了端口 3390 和它的防火墙例外；原来的端口空出来后，自动改回会改回去。",
                      L"Cannot change back to port 3389 yet: " + HeldBy(::GetCurrentProcessId()) +
                          L" So that nobody is locked out, port 3390 and its firewall exceptions stay until the old "
                          L"port is free; then the automatic revert changes back.")));
    EXPECT_EQ(reg::TakeSnapshot(), stopped);
    EXPECT_EQ(m_listener->Log(), logged) << "the listener was not started";
    squatter.reset();
    EXPECT_TRUE(guard::WaitFor([this] { return LastOutcome() == GuardOutcome::RevertedOnRequest; }, guard::kGenerous));
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
    ExpectNoGuard();
}

// What the guard itself writes for the administrator is in the language
// of the change, whatever the service's own: here why going back at the
// deadline waits.
TEST_F(Guard, TheGuardWritesInTheLanguageOfTheChange)
{
    auto squatter = std::make_unique<CHeldPort>(3389, SOCK_DGRAM, AF_INET6);
    ASSERT_TRUE(squatter->Held());
    Arm();
    // Its service says what it is in that language too, and so do the rules it made.
    const guard::ServiceInfo service = guard::Service();
    EXPECT_EQ(service.displayName, Tr(L"Tavik 端口自动改回", L"Tavik port revert"));
    EXPECT_EQ(service.description,
              Tr(L"远程桌面端口的修改等待确认期间，如果没有人确认，就改回原来的端口、防火墙例外和规则。确认或改回后自行删除。",
                 L"While a change of the Remote Desktop port waits for confirmation: unless it is confirmed in time, "
                 L"changes back to the previous port, firewall exceptions and rules. Removes itself once the change is "
                 L"kept or undone."));
    EXPECT_EQ(reg::TakeSnapshot().rules, Changed().rules);
    guard::SetDeadline(NowUtc());
    CPendingChange pending;
    ASSERT_TRUE(guard::WaitFor([&] { return ReadPendingChange(&pending) && !pending.heldUp.IsEmpty(); },
                               guard::kGenerous));
    const std::wstring holder = HeldBy(::GetCurrentProcessId());
    EXPECT_EQ(std::string(pending.heldUp), Cp936Text(holder.c_str()));
    CtlRun status = RunCtl({"status"});
    EXPECT_NE(status.out.find(Line(Tr(L"改回端口 3389 要等它空出来：" + holder + L"Tavik 会继续尝试",
                                      L"Changing back to port 3389 waits for it to be free: " + holder +
                                          L" Tavik keeps trying"))),
              std::string::npos)
        << status.out;
    squatter.reset();
    EXPECT_TRUE(guard::WaitFor([this] { return LastOutcome() == GuardOutcome::RevertedNoConfirmation; }, guard::kGenerous));
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
    ExpectNoGuard();
}
