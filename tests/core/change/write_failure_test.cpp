// A change whose listener-key writes fail, produced for real: a key locked by
// its DACL, or chosen RegSetValueExW / RegDeleteValueW calls refused through
// the program's import table. Both keys get the new port or neither does;
// when neither can be made to agree again the user is told which holds what.
// No firewall step follows a failed write.
#include <gtest/gtest.h>

#include "Expect.h"
#include "Firewall.h"
#include <cstring>
#include "ImportHook.h"
#include "Registry.h"
#include "TestPortDlg.h"

namespace {
using SetFn = decltype(&RegSetValueExW);
using DeleteFn = decltype(&RegDeleteValueW);

// The keys' paths as the split message shows them.
const std::wstring kFirst = L"SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp";
const std::wstring kSecond = L"SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\Wds\\rdpwd\\Tds\\tcp";

ExpectedBox Split(const std::wstring& firstHolds, const std::wstring& secondHolds)
{
    return box::Error((L"端口修改失败，而且未能恢复原来的端口，两个监听键现在不一致：\n" + kFirst + L"：" + firstHolds +
                       L"\n" + kSecond + L"：" + secondHolds +
                       L"\n\n远程桌面服务读取的是第一个键。请把两个键的 PortNumber 改为同一个端口。")
                          .c_str());
}

const ExpectedBox kWriteFailed = box::Error(L"端口修改失败");

struct WriteFailure {
    const char* name;
    const char* locked;             // a key refusing writes, or nullptr
    bool secondValueMissing;        // the second key has no PortNumber before
    std::vector<int> setsRefused;   // RegSetValueExW calls that fail, from 1
    std::vector<int> deletesRefused;
    ExpectedBox box;                // after the question
    bool secondKeepsNewPort;        // the keys disagree afterwards
    friend void PrintTo(const WriteFailure& c, std::ostream* os) { *os << c.name; }
};

class WriteFails : public ::testing::TestWithParam<WriteFailure> {};
} // namespace

TEST_P(WriteFails, NeitherKeyOrTheUserIsToldWhichHoldsWhat)
{
    const WriteFailure& c = GetParam();
    reg::LayMachine(reg::Machine::Fresh);
    fw::StoreRule("{00000000-0000-0000-0000-000000003389}", fw::RuleText(6, 3389, L"远程桌面端口 (TCP)", L"Tavik"));
    fw::CUsing standIn(fw::Api::StandIn);
    if (c.secondValueMissing) reg::DeleteValue(reg::kListenerKey2, "PortNumber");
    if (c.locked) reg::LockKey(c.locked);
    reg::Snapshot before = reg::TakeSnapshot();

    MessageBoxWatcher watcher;
    // No listener runs: written, unguarded, on Yes; a locked key asks no more.
    if (c.locked) watcher.Answer({IDOK, IDOK});
    else watcher.Answer({IDOK, IDYES, IDOK});
    CScriptedPortDlg dlg;
    std::string boxText;
    int shown = 0, current = 0;
    dlg.script = [&](CScriptedPortDlg& d) {
        ::SetWindowTextA(d.Item(IDC_NEW_PORT), "3390");
        hook::CFailCalls<SetFn> sets("advapi32.dll", "RegSetValueExW", {}, ERROR_ACCESS_DENIED);
        hook::CFailCalls<DeleteFn> deletes("advapi32.dll", "RegDeleteValueW", {}, ERROR_ACCESS_DENIED);
        ASSERT_TRUE(sets.Active() && deletes.Active());
        hook::Failing<SetFn>::failing.insert(c.setsRefused.begin(), c.setsRefused.end());
        hook::Failing<DeleteFn>::failing.insert(c.deletesRefused.begin(), c.deletesRefused.end());
        d.OnConfirm();
        boxText = d.ItemText(IDC_NEW_PORT);
        shown = d.m_nShownPort;
        current = d.m_nCurrentPort;
    };
    dlg.DoModal();

    // A locked key fails the write's open after the question, with no
    // question about the guard: the write could not succeed.
    const std::vector<ExpectedBox> boxes =
        c.locked ? std::vector<ExpectedBox>{box::Question(3390), c.box}
                 : std::vector<ExpectedBox>{box::Question(3390), box::Unguarded(3390), c.box};
    ExpectBoxes(watcher.Settled(boxes.size()), boxes);
    EXPECT_EQ(boxText, "3390") << "the box keeps what was typed";
    EXPECT_EQ(shown, 3389);
    EXPECT_EQ(current, 3389);
    reg::Snapshot expected = before;
    if (c.secondKeepsNewPort) expected.keys[reg::kListenerKey2].values["PortNumber"] = reg::Dword(3390);
    EXPECT_EQ(reg::TakeSnapshot(), expected) << "no firewall step, and nothing else written";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WriteFails,
    ::testing::Values(
        // The second key is written first; refused, nothing has changed.
        WriteFailure{"SecondKeyRefused", nullptr, false, {1}, {}, kWriteFailed, false},
        WriteFailure{"EveryWriteRefused", nullptr, false, {1, 2, 3}, {}, kWriteFailed, false},
        // The first key refused after the second took the port: the second
        // gets its old value back.
        WriteFailure{"FirstKeyRefused", nullptr, false, {2}, {}, kWriteFailed, false},
        WriteFailure{"FirstKeyRefusedSecondHadNoValue", nullptr, true, {2}, {}, kWriteFailed, false},
        // And the old value cannot be put back either: the keys disagree,
        // and the user is told which holds which port.
        WriteFailure{"RestoreRefused", nullptr, false, {2, 3}, {}, Split(L"3389", L"3390"), true},
        WriteFailure{"RestoreOfNoValueRefused", nullptr, true, {2}, {1}, Split(L"3389", L"3390"), true},
        // A key that a policy locks cannot be opened for writing.
        WriteFailure{"FirstKeyLocked", reg::kListenerKey, false, {}, {}, box::kWriteOpenFailed, false},
        WriteFailure{"SecondKeyLocked", reg::kListenerKey2, false, {}, {}, box::kWriteOpenFailed, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The message names the port a key held before whatever it held.
TEST(WriteFailsSplit, AKeyWithoutAPortSaysSo)
{
    reg::LayMachine(reg::Machine::Fresh);
    reg::SetString(reg::kListenerKey, "PortNumber", "x");
    MessageBoxWatcher watcher;
    watcher.Answer({IDOK, IDOK, IDYES, IDOK});
    CScriptedPortDlg dlg;
    dlg.script = [&](CScriptedPortDlg& d) {
        ::SetWindowTextA(d.Item(IDC_NEW_PORT), "3390");
        hook::CFailCalls<SetFn> sets("advapi32.dll", "RegSetValueExW", {2, 3}, ERROR_ACCESS_DENIED);
        d.OnConfirm();
    };
    dlg.DoModal();
    ExpectBoxes(watcher.Settled(4), {box::kReadQueryFailed, box::Question(3390), box::Unguarded(3390),
                                     Split(L"不是有效的端口", L"3390")});
}

// Without ole32 or oleaut32, loaded only when a change needs them, Tavik's
// rules could not be set: the change is refused before anything is asked
// or written.
TEST(Unavailable, WithoutComNothingIsAskedOrWritten)
{
    for (const char* dll : {"ole32.dll", "oleaut32.dll"}) {
        SCOPED_TRACE(dll);
        reg::LayMachine(reg::Machine::Fresh);
        fw::CUsing standIn(fw::Api::StandIn);
        reg::Snapshot before = reg::TakeSnapshot();
        MessageBoxWatcher watcher;
        watcher.Answer({IDOK});
        CScriptedPortDlg dlg;
        std::string typed;
        dlg.script = [&](CScriptedPortDlg& d) {
            ::SetWindowTextA(d.Item(IDC_NEW_PORT), "3390");
            hook::CFailLoad missing(dll);
            d.OnConfirm();
            typed = d.ItemText(IDC_NEW_PORT);
        };
        dlg.DoModal();
        ExpectBoxes(watcher.Settled(1),
                    {box::Error((L"无法加载系统组件 " + std::wstring(dll, dll + strlen(dll)) +
                                 L"，无法设置防火墙规则。端口未修改。").c_str())});
        EXPECT_EQ(typed, "3390");
        EXPECT_EQ(reg::TakeSnapshot(), before);
    }
}
