// tavikctl where the system fails or the registry holds what it should not,
// produced for real: faults injected into the real program, keys locked by
// their DACL, values of the wrong type. Exit code, the exact text and the
// registry afterwards.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "CtlProcess.h"
#include "Expect.h"
#include "JsonRead.h"
#include "Registry.h"
#include "Services.h"
#include "Sockets.h"

namespace {
const std::wstring& kFirst = box::kListenerKeyPath;
const std::wstring& kSecond = box::kListenerKey2Path;
const std::wstring kSplit =
    Tr(L"端口修改失败，而且未能恢复原来的端口，两个监听键现在不一致：\n" + kFirst + L"：3389\n" + kSecond +
           L"：3390\n\n远程桌面服务读取的是第一个键。请把两个键的 PortNumber 改为同一个端口。",
       L"The port could not be changed, and the previous port could not be put back either, so the two listener keys "
       L"now disagree:\n" + kFirst + L": 3389\n" + kSecond +
           L": 3390\n\nThe Remote Desktop service reads the first key. Set PortNumber to the same port in both keys.");

json::Value ReadJson(const std::string& out)
{
    json::Value v;
    json::Reader reader(out);
    // Everything after depends on it: a failed parse ends the test here.
    if (!reader.Read(v)) {
        ADD_FAILURE() << reader.Error() << ": " << out;
        throw std::runtime_error("no JSON object");
    }
    return v;
}

struct FailCase {
    const char* name;
    const char* locked; // a key refusing writes
    std::string faults;
    std::wstring err;
    bool split; // the second key keeps the new port
    friend void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }
};

class SetFails : public ::testing::TestWithParam<FailCase> {};
} // namespace

TEST_P(SetFails, ExitsFourWithTheDialogsText)
{
    const FailCase& c = GetParam();
    ASSERT_TRUE(PortsFree({3390}));
    reg::LayMachine(reg::Machine::Fresh);
    if (c.locked) reg::LockKey(c.locked);
    reg::Snapshot before = reg::TakeSnapshot();
    reg::Snapshot expected = before;
    if (c.split) expected.keys[reg::kListenerKey2].values["PortNumber"] = reg::Dword(3390);

    CtlRun run = RunCtl({"set", "3390", "--no-guard"}, c.faults);
    EXPECT_EQ(run.exitCode, 4u);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, Line(c.err));
    EXPECT_EQ(reg::TakeSnapshot(), expected);

    if (c.split) reg::SetDword(reg::kListenerKey2, "PortNumber", 3389);
    run = RunCtl({"set", "3390", "--no-guard", "--json"}, c.faults);
    json::Value v = ReadJson(run.out);
    EXPECT_EQ(run.exitCode, 4u);
    ASSERT_EQ(v.kind, json::Value::Object);
    const bool sockets = c.faults.find("WSAStartup") != std::string::npos;
    const bool unavailable = c.faults.find("failload") != std::string::npos;
    EXPECT_EQ(v.Get(L"outcome")->text, L"notChanged");
    EXPECT_EQ(v.Get(L"reason")->text, sockets ? L"socketsFailed" : unavailable ? L"unavailable" : L"writeFailed");
    EXPECT_EQ(v.Get(L"changed")->boolean, false);
    ASSERT_EQ(v.Get(L"messages")->items.size(), 1u);
    EXPECT_EQ(v.Get(L"messages")->items[0].text, c.err);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(reg::TakeSnapshot(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SetFails,
    ::testing::Values(
        FailCase{"SecondKeyRefused", nullptr, "fail:advapi32.dll!RegSetValueExW:1:5", box::kWriteFailed.text, false},
        FailCase{"FirstKeyRefused", nullptr, "fail:advapi32.dll!RegSetValueExW:2:5", box::kWriteFailed.text, false},
        FailCase{"RestoreRefused", nullptr, "fail:advapi32.dll!RegSetValueExW:2,3:5", kSplit, true},
        FailCase{"FirstKeyLocked", reg::kListenerKey, "", box::ListenerKeyFailed(kFirst, 5).text, false},
        FailCase{"SecondKeyLocked", reg::kListenerKey2, "", box::ListenerKeyFailed(kSecond, 5).text, false},
        // Loaded only for a change, and not there: nothing is written.
        FailCase{"WithoutOle32", nullptr, "failload:ole32.dll",
                 Tr(L"无法加载系统组件 ole32.dll，无法设置防火墙规则。端口未修改。",
                    L"The system component ole32.dll could not be loaded, so no firewall rules can be set. The port "
                    L"was not changed."),
                 false},
        // Before anything is read: the sockets layer does not start.
        FailCase{"SocketsDoNotStart", nullptr, "fail:ws2_32.dll!WSAStartup:1:10091",
                 Tr(L"Windows 通信端口初始化失败。", L"Windows Sockets could not be started."),
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// A listener key that nobody may open, as a policy may leave it: named
// with its error before the guard is asked to record anything, guarded or
// not, and no advice to try what fails the same way.
TEST(SetFailsOnAKey, AKeyNobodyMayOpenIsNamedFirst)
{
    ASSERT_TRUE(PortsFree({3390}));
    reg::LayMachine(reg::Machine::Fresh);
    const reg::Snapshot before = reg::TakeSnapshot();
    for (std::vector<std::string> args : {std::vector<std::string>{"set", "3390"},
                                         std::vector<std::string>{"set", "3390", "--no-guard"},
                                         std::vector<std::string>{"set", "3390", "--restart-service"}}) {
        SCOPED_TRACE(args.back());
        reg::SetDacl(reg::kListenerKey2, "D:");
        CtlRun run = RunCtl(args);
        reg::UnlockKey(reg::kListenerKey2);
        EXPECT_EQ(run.exitCode, 4u);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, Line(box::ListenerKeyFailed(kSecond, 5).text));
        EXPECT_EQ(reg::TakeSnapshot(), before);
    }
}

// A PortNumber that is not a 4-byte REG_DWORD is unreadable; status says
// what it found.
TEST(StatusOfValues, APortNumberOfAnotherTypeIsUnreadable)
{
    reg::LayMachine(reg::Machine::Fresh);
    reg::SetString(reg::kListenerKey, "PortNumber", "abc");
    reg::Snapshot before = reg::TakeSnapshot();
    CtlRun run = RunCtl({"status"});
    EXPECT_EQ(run.exitCode, 4u);
    EXPECT_EQ(run.out.find(Line(Tr(L"监听端口 " + kFirst +
                                       L"：获取键值失败（PortNumber 是 REG_SZ，4 字节，不是 4 字节的 REG_DWORD）",
                                   L"Listener port " + kFirst +
                                       L": Could not read the registry value. (PortNumber is REG_SZ, 4 bytes, not a "
                                       L"4-byte REG_DWORD)"))),
              0u)
        << run.out;
    EXPECT_NE(run.out.find(Line(Tr(L"两个监听键一致：无法判断", L"The two listener keys agree: unknown"))), std::string::npos)
        << run.out;

    run = RunCtl({"status", "--json"});
    json::Value v = ReadJson(run.out);
    ASSERT_EQ(v.Get(L"listeners")->items.size(), 2u);
    const json::Value& first = v.Get(L"listeners")->items[0];
    EXPECT_EQ(first.Get(L"port")->kind, json::Value::Null);
    EXPECT_EQ(first.Get(L"error")->text, box::kReadQueryFailed.text);
    EXPECT_EQ(first.Get(L"type")->text, L"REG_SZ");
    EXPECT_EQ(first.Get(L"size")->number, 4);
    EXPECT_EQ(v.Get(L"port")->kind, json::Value::Null);
    EXPECT_EQ(v.Get(L"agree")->kind, json::Value::Null) << "unknown";
    EXPECT_EQ(v.Get(L"exitCode")->number, 4);
    EXPECT_EQ(reg::TakeSnapshot(), before);
}

// A string of an odd number of bytes (half a NUL at its end) is read whole.
TEST(StatusOfValues, ALegacyEntryOfAnOddSizeIsRead)
{
    reg::LayMachine(reg::Machine::Fresh);
    const wchar_t text[] = L"3389:TCP:*:Enabled:x";
    HKEY key = nullptr;
    ASSERT_EQ(::RegOpenKeyExA(HKEY_LOCAL_MACHINE, reg::kFirewallList, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    EXPECT_EQ(::RegSetValueExW(key, L"3389:TCP", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text - 1),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
    CtlRun run = RunCtl({"status"});
    EXPECT_NE(run.out.find(Line(Tr(L"防火墙例外 3389:TCP：", L"Firewall exception 3389:TCP: ") + text)), std::string::npos)
        << run.out;
}

// Only a string value is a firewall entry.
TEST(StatusOfValues, ALegacyEntryThatIsNotAStringIsNone)
{
    reg::LayMachine(reg::Machine::Fresh);
    const char bytes[] = "3389:TCP:*:Enabled:x";
    reg::SetValue(reg::kFirewallList, "3389:TCP", REG_BINARY, bytes, sizeof bytes);
    CtlRun run = RunCtl({"status"});
    EXPECT_NE(run.out.find(Line(Tr(L"防火墙例外 3389:TCP：无", L"Firewall exception 3389:TCP: none"))), std::string::npos) << run.out;
    run = RunCtl({"status", "--json"});
    EXPECT_EQ(ReadJson(run.out).Get(L"firewallEntry")->kind, json::Value::Null) << run.out;
}

// A text of the guard's record stored with an odd number of bytes, as
// another program may write it: read whole, the stray last byte left out.
TEST(StatusOfValues, AnOddSizedTextIsReadWhole)
{
    reg::LayMachine(reg::Machine::Fresh);
    HKEY root = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tavik", 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                                nullptr, &root, nullptr),
              ERROR_SUCCESS);
    const DWORD outcome = 5, port = 3390, previous = 3389;
    ::RegSetValueExA(root, "LastOutcome", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&outcome), sizeof outcome);
    ::RegSetValueExA(root, "LastPort", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port), sizeof port);
    ::RegSetValueExA(root, "LastPreviousPort", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&previous), sizeof previous);
    const wchar_t detail[] = L"held by pid 42!"; // 15 characters, no NUL: 30 bytes, and one more
    std::string bytes(reinterpret_cast<const char*>(detail), 30);
    bytes += 'x';
    ::RegSetValueExW(root, L"LastDetail", 0, REG_SZ, reinterpret_cast<const BYTE*>(bytes.data()),
                     static_cast<DWORD>(bytes.size()));
    ::RegCloseKey(root);
    CtlRun run = RunCtl({"status", "--json"});
    ::RegDeleteKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tavik", KEY_WOW64_64KEY, 0);
    EXPECT_NE(run.out.find("\"detail\":\"held by pid 42!\""), std::string::npos) << run.out;
}

// Without the legacy list (and with no rule interface) the port is changed
// but not opened: the script must see that.
TEST(SetJsonOutcome, ChangedButNotOpenedInTheFirewall)
{
    ASSERT_TRUE(PortsFree({3390}));
    reg::LayMachine(reg::Machine::NoFirewallList);
    reg::Snapshot before = reg::TakeSnapshot();
    CtlRun run = RunCtl({"set", "3390", "--no-guard", "--json"});
    EXPECT_EQ(run.exitCode, 5u);
    json::Value v = ReadJson(run.out);
    EXPECT_EQ(v.Get(L"outcome")->text, L"changedUnguarded");
    EXPECT_EQ(v.Get(L"reason")->text, L"changedNoFirewall");
    EXPECT_EQ(v.Get(L"changed")->boolean, true);
    EXPECT_EQ(v.Get(L"firewallEntryAdded")->boolean, false);
    EXPECT_EQ(v.Get(L"exitCode")->number, 5);
    EXPECT_EQ(reg::TakeSnapshot(), reg::AfterChange(before, 3390, 3389, false));
}

// Text that is not a port goes back in the JSON as it came, escaped.
TEST(SetJsonOutcome, QuotesBackslashesAndControlCharactersAreEscaped)
{
    reg::LayMachine(reg::Machine::Fresh);
    const std::string typed = "3\"9\\8\x01\x1f\t9\x7f";
    CtlRun run = RunCtl({"set", typed, "--json"});
    EXPECT_EQ(run.exitCode, 2u);
    json::Value v = ReadJson(run.out);
    EXPECT_EQ(v.Get(L"port")->text, std::wstring(typed.begin(), typed.end()));
    for (char c : run.out.substr(0, run.out.size() - 2)) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << int(c);
}

// The listener's own port: free for it where the socket tables name its
// process (Wine's never do, so the injected tables say it), taken where
// nobody can say whose it is.
TEST(ListenerPort, StatusAndSetKnowTheListenersOwnPort)
{
    reg::LayMachine(reg::Machine::Fresh);
    CStandInService listener({false, true});
    ASSERT_TRUE(listener.Start()) << listener.Error();
    const std::string pid = std::to_string(listener.Pid());
    const std::string owners = "owner:tcp4:3389:" + pid + ";owner:udp4:3389:" + pid;

    CtlRun run = RunCtl({"status"}, owners);
    EXPECT_NE(run.out.find(Line(Tr(L"端口 3389 当前：TCP 由远程桌面服务监听，UDP 由远程桌面服务监听",
                                        L"Port 3389 now: TCP listened on by the Remote Desktop service, UDP listened "
                                        L"on by the Remote Desktop service"))), std::string::npos)
        << run.out;
    run = RunCtl({"status", "--json"}, owners);
    const json::Value status = ReadJson(run.out);
    const json::Value* bound = status.Get(L"bound");
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->Get(L"tcp")->text, L"listener");
    EXPECT_EQ(bound->Get(L"udp")->text, L"listener");
    run = RunCtl({"status"});
    EXPECT_NE(run.out.find(Line(Tr(L"端口 3389 当前：TCP 已被其他程序占用，UDP 已被其他程序占用",
                                        L"Port 3389 now: TCP in use by another program, UDP in use by another program"))), std::string::npos)
        << run.out;

    // Changed to 3390 and not applied: going back is refused only where the
    // owner cannot be named.
    reg::SetDword(reg::kListenerKey, "PortNumber", 3390);
    reg::SetDword(reg::kListenerKey2, "PortNumber", 3390);
    reg::Snapshot before = reg::TakeSnapshot();
    run = RunCtl({"set", "3389"});
    EXPECT_EQ(run.exitCode, 3u);
    EXPECT_EQ(run.err, Line(box::Taken(3389).text));
    EXPECT_EQ(reg::TakeSnapshot(), before);
    run = RunCtl({"set", "3389"}, owners);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(reg::Read(reg::kListenerKey).values["PortNumber"], reg::Dword(3389));
    EXPECT_EQ(reg::Read(reg::kListenerKey2).values["PortNumber"], reg::Dword(3389));
}

// The same administrator without elevation: set, confirm and revert change
// nothing and say why; status still reads. Wine lets such a token write
// HKLM, so only the check itself stops the write.
TEST(NotElevated, OnlyStatusRuns)
{
    reg::LayMachine(reg::Machine::Fresh);
    reg::Snapshot before = reg::TakeSnapshot();
    const std::wstring text = Tr(L"需要管理员权限：请在以管理员身份运行的命令提示符或 PowerShell 中运行 tavikctl。",
                                 L"Administrator rights needed: run tavikctl from a command prompt or PowerShell "
                                 L"started as administrator.");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"set", "3390"},
                                                 {"set", "3390", "--restart-service", "--revert-after", "600"},
                                                 {"confirm"},
                                                 {"revert"}}) {
        SCOPED_TRACE(args[0]);
        CtlRun run = RunCtlLimited(args);
        EXPECT_EQ(run.exitCode, 7u);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, Line(text));
        EXPECT_EQ(reg::TakeSnapshot(), before);
    }
    CtlRun run = RunCtlLimited({"set", "3390", "--json"});
    EXPECT_EQ(run.exitCode, 7u);
    json::Value v = ReadJson(run.out);
    EXPECT_EQ(v.Get(L"outcome")->text, L"notChanged");
    EXPECT_EQ(v.Get(L"reason")->text, L"notElevated");
    EXPECT_EQ(v.Get(L"changed")->boolean, false);
    EXPECT_EQ(v.Get(L"exitCode")->number, 7);
    EXPECT_EQ(reg::TakeSnapshot(), before);

    run = RunCtlLimited({"status"});
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(run.out.find(Out(Tr(L"监听端口 ", L"Listener port "))), 0u) << "status reads as before";
}
