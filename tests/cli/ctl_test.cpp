// The real tavikctl.exe under Wine: its output, JSON and exit code for each
// command, and the registry afterwards.
#include <winsock2.h>

#include <gtest/gtest.h>

#include "CtlProcess.h"
#include "Expect.h"
#include "Firewall.h"
#include "JsonRead.h"
#include "Registry.h"
#include "Sockets.h"

namespace {
const std::wstring kCompleted3390 = box::DoneWithFirewall(3390).text;
// No listener runs in these machines: a change for its next start has no
// way back to guard, goes on, and says so.
const std::wstring kUnguarded = L"警告：无法启用自动改回：远程桌面服务没有在任何端口上监听，没有可以改回的端口。 "
                                L"端口已修改，重启后如果新端口无法连接，没有任何程序会把端口改回来。";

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
        SetCase{"Completed", Machine::Fresh, {"set", "3390"}, 0, kCompleted3390, kUnguarded, 3390, 3389, true},
        SetCase{"LeadingZeros", Machine::Fresh, {"set", "03390"}, 0, kCompleted3390, kUnguarded, 3390, 3389, true},
        SetCase{"LowestPort", Machine::Fresh, {"set", "10"}, 0, box::DoneWithFirewall(10).text, kUnguarded, 10, 3389,
                true},
        SetCase{"Nine", Machine::Fresh, {"set", "9"}, 2, L"", box::kRange.text, 0, 0, false},
        SetCase{"Above65535", Machine::Fresh, {"set", "65536"}, 2, L"", box::kRange.text, 0, 0, false},
        SetCase{"WrapsToTen", Machine::Fresh, {"set", "4294967306"}, 2, L"", L"请输入一个整数。", 0, 0, false},
        SetCase{"WrapsTo3390", Machine::Fresh, {"set", "4294970686"}, 2, L"", L"请输入一个整数。", 0, 0, false},
        SetCase{"Letters", Machine::Fresh, {"set", "33a"}, 2, L"", L"请输入一个整数。", 0, 0, false},
        SetCase{"PortInUse", Machine::Fresh, {"set", "3389"}, 3, L"", box::kInUse.text, 0, 0, false},
        SetCase{"WriteFailed", Machine::SecondKeyMissing, {"set", "3390"}, 4, L"", box::kWriteOpenFailed.text, 0, 0,
                false},
        SetCase{"NoFirewallList", Machine::NoFirewallList, {"set", "3390"}, 5, box::Done(3390).text, kUnguarded, 3390,
                3389, false},
        SetCase{"AfterAFailedRead", Machine::PortValueMissing, {"set", "3390"}, 0, kCompleted3390,
                std::wstring(box::kReadQueryFailed.text) + L"\n" + kUnguarded, 3390, 0, true}),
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
    std::string usage = Out(L"用法：\n"), codes = Out(L"  8  （confirm：）远程桌面服务没有在新端口上监听，未确认\n");
    const std::string& shown = GetParam().onStdout ? run.out : run.err;
    EXPECT_EQ(shown.find(usage), 0u) << shown;
    EXPECT_NE(shown.find(codes), std::string::npos) << "the exit codes are documented";
    EXPECT_TRUE((GetParam().onStdout ? run.err : run.out).empty());
    EXPECT_EQ(reg::TakeSnapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Rows, Usage,
                         ::testing::Values(UsageCase{"Help", {"--help"}, 0, true}, UsageCase{"Nothing", {}, 2, false},
                                           UsageCase{"SetWithoutPort", {"set"}, 2, false},
                                           UsageCase{"UnknownCommand", {"frobnicate"}, 2, false},
                                           UsageCase{"StatusWithPort", {"status", "3390"}, 2, false},
                                           UsageCase{"StatusWithRestart", {"status", "--restart-service"}, 2, false},
                                           UsageCase{"TimeoutWithoutRestart", {"set", "3390", "--timeout", "5"}, 2,
                                                     false},
                                           UsageCase{"UnknownOption", {"set", "3390", "--frobnicate"}, 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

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
         L"--timeout 的值 0 无效：须为 1 到 3600 之间的整数（秒）。运行 tavikctl --help 查看用法。"},
        {{"set", "3390", "--restart-service", "--revert-after", "30"},
         L"--revert-after 的值 30 无效：须为 60 到 86400 之间的整数（秒）。运行 tavikctl --help 查看用法。"},
        {{"set", "3390", "--revert-after", "86401"},
         L"--revert-after 的值 86401 无效：须为 60 到 86400 之间的整数（秒）。运行 tavikctl --help 查看用法。"},
        {{"set", "3390", "--revert-after", "ten"},
         L"--revert-after 的值 ten 无效：须为 60 到 86400 之间的整数（秒）。运行 tavikctl --help 查看用法。"},
    };
    for (const auto& c : cases) {
        CtlRun run = RunCtl(c.args);
        EXPECT_EQ(run.exitCode, 2u) << c.args.back();
        EXPECT_EQ(run.err, Line(c.line));
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(reg::TakeSnapshot(), before);
}

TEST(SetJson, OneAsciiObjectWithTheOutcome)
{
    reg::LayMachine(Machine::Fresh);
    CtlRun run = RunCtl({"set", "3390", "--json"});
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.out,
              "{\"command\":\"set\",\"port\":3390,\"previousPort\":3389,\"outcome\":\"changed\",\"changed\":true,"
              "\"firewallEntryAdded\":true,\"restart\":null,\"pending\":null,\"reverted\":false,\"connect\":\"mstsc /v:" +
                  Out(MachineNameW()) +
                  ":3390\",\"messages\":[\"\\u8fdc\\u7a0b\\u684c\\u9762\\u7aef\\u53e3"
              "\\u5df2\\u7ecf\\u66f4\\u6539\\u4e3a\\uff1a 3390\\n\\n\\u540c\\u65f6\\u5df2\\u5c06\\u65b0\\u7aef\\u53e3"
              "\\u6dfb\\u52a0\\u5230\\u9632\\u706b\\u5899\\u4f8b\\u5916\\uff0c\\u8bf7\\u91cd\\u542f\\u8ba1\\u7b97\\u673a"
              "\\u4f7f\\u65b0\\u7aef\\u53e3\\u751f\\u6548\"],\"exitCode\":0}\r\n");
    EXPECT_EQ(run.err, Line(kUnguarded));

    reg::LayMachine(Machine::Fresh);
    reg::Snapshot before = reg::TakeSnapshot();
    run = RunCtl({"set", "99999999999", "--json"});
    EXPECT_EQ(run.exitCode, 2u);
    EXPECT_EQ(run.out, "{\"command\":\"set\",\"port\":\"99999999999\",\"outcome\":\"invalid\",\"messages\":"
                       "[\"\\u8bf7\\u8f93\\u5165\\u4e00\\u4e2a\\u6574\\u6570\\u3002\"],\"exitCode\":2}\r\n");
    EXPECT_EQ(reg::TakeSnapshot(), before);
}

TEST(Status, TextAndJson)
{
    ASSERT_TRUE(PortsFree({3389}));
    reg::LayMachine(Machine::Fresh);
    reg::Snapshot before = reg::TakeSnapshot();
    CtlRun run = RunCtl({"status"});
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.out, Out(L"监听端口 SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp：3389\n"
                           L"监听端口 SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\Wds\\rdpwd\\Tds\\tcp：3389\n"
                           L"两个监听键一致：是\n"
                           L"防火墙例外 3389:TCP：3389:TCP:*:Enabled:old\n"
                           L"Tavik 的防火墙规则：不适用，本机的防火墙没有可用的规则接口\n"
                           L"端口 3389 当前：TCP 空闲，UDP 空闲\n"));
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
    EXPECT_NE(run.out.find(Line(L"Tavik 的防火墙规则：TCP 有，UDP 无")), std::string::npos) << run.out;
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
    CtlRun run = RunCtl({"set", "3390"});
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
    run = RunCtl({"set", "3390", "--restart-service"});
    EXPECT_EQ(run.exitCode, 5u);
    EXPECT_EQ(run.out, Line(box::Done(3390).text) + Line(ClientHint(3390)));
    EXPECT_EQ(run.err, Line(box::kFirewallAddFailed.text) +
                           Line(L"防火墙例外未能添加，为免重启后无法连接，未重启远程桌面服务。"));
    EXPECT_EQ(reg::TakeSnapshot(), reg::AfterChange(before, 3390, 3389));
}

TEST(Status, KeysThatDisagreeOrAreMissing)
{
    reg::LayMachine(Machine::KeysDisagree);
    CtlRun run = RunCtl({"status"});
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_NE(run.out.find(Line(L"两个监听键一致：否")), std::string::npos) << run.out;

    reg::LayMachine(Machine::SecondKeyMissing);
    run = RunCtl({"status", "--json"});
    EXPECT_EQ(run.exitCode, 4u) << "a listener key that cannot be read";
    EXPECT_NE(run.out.find("\"port\":null,\"error\":\"\\u6253\\u5f00\\u6ce8\\u518c\\u8868\\u5931\\u8d25\""),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\"agree\":false"), std::string::npos);
}

struct HeldCase {
    const char* name;
    Blocked how;
    const wchar_t* line; // %d: the port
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
    EXPECT_NE(run.out.find(Line(WithPort(c.line, blocked.Port()))), std::string::npos) << run.out;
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
    ::testing::Values(HeldCase{"Tcp", Blocked::Tcp, L"端口 %d 当前：TCP 已被其他程序占用，UDP 空闲"},
                      HeldCase{"Udp", Blocked::Udp, L"端口 %d 当前：TCP 空闲，UDP 已被其他程序占用"},
                      // Refused with WSAEACCES, as a reserved port is: the tables tell them apart.
                      HeldCase{"TcpExclusive", Blocked::TcpExclusive, L"端口 %d 当前：TCP 已被其他程序占用，UDP 空闲"},
                      HeldCase{"Reserved", Blocked::Reserved, L"端口 %d 当前：TCP 被系统保留，UDP 被系统保留"}),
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
    std::string cmd = "\"" + exe + "\" set 3390";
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
    EXPECT_NE(squeezed.find(L"远程桌面端口已经更改为： 3390"), std::wstring::npos) << std::string(Cp936(squeezed));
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
    const std::wstring hint = L"[提示] 本机看不到路由器、NAT 和云安全组：请确认它们放行端口 3390。连接时请用：mstsc /v:" +
                              std::wstring(MachineNameW()) + L":3390";
    CtlRun run = RunCtl({"check", "3390"});
    EXPECT_EQ(run.exitCode, 0u) << run.out;
    EXPECT_NE(run.out.find(Line(hint)), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(Out(L"[严重]")), std::string::npos);

    reg::SetDword(switches, "BlockAllInbound", 2);
    const reg::Snapshot before = reg::TakeSnapshot();
    const std::wstring blocker = L"[严重] 防火墙阻止所有传入连接（专用配置文件），允许的规则也不起作用。";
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
        EXPECT_EQ(f.Get(L"detail")->text, L"防火墙阻止所有传入连接（专用配置文件），允许的规则也不起作用。");
        ASSERT_EQ(f.Get(L"profiles")->items.size(), 1u);
        EXPECT_EQ(f.Get(L"profiles")->items[0].text, L"private");
    }
    EXPECT_TRUE(sawBlocker) << run.out;

    const std::wstring refused =
        L"端口未修改：检查发现新端口很可能无法连接。确认这些问题已经解决，或不影响连接后，可以加上 --force 再试。";
    run = RunCtl({"set", "3390"});
    EXPECT_EQ(run.exitCode, 9u);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, Line(blocker) + Line(refused));
    EXPECT_EQ(reg::TakeSnapshot(), before);
    run = RunCtl({"set", "3390", "--json"});
    EXPECT_EQ(run.exitCode, 9u);
    EXPECT_NE(run.out.find("\"outcome\":\"lockoutRisk\""), std::string::npos) << run.out;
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
