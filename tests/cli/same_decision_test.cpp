// The same inputs through the dialog and through tavikctl: both must reach
// the same decision and leave the same registry.
#include <gtest/gtest.h>

#include "CtlProcess.h"
#include "Expect.h"
#include "Registry.h"
#include "Sockets.h"
#include "TestPortDlg.h"

namespace {
using reg::Machine;

// The dialog's outcome, told by the boxes it showed, as tavikctl's exit code.
unsigned DialogDecision(const std::vector<SeenBox>& boxes)
{
    if (boxes.empty()) return 99;
    const std::wstring& first = boxes[0].text;
    if (first == box::kEmpty.text || first == box::kNotAnIntegerText || first == box::kRange.text) return 2;
    if (first == box::kInUse.text || first.find(Tr(L"已被其他程序占用", L"is in use by another program")) != std::wstring::npos ||
        first.find(Tr(L"被系统保留", L"is reserved by the system")) != std::wstring::npos)
        return 3;
    if (first.rfind(Tr(L"存放远程桌面端口的注册表项", L"The registry key "), 0) == 0) return 4;
    if (boxes.size() < 2) return 98;
    const std::wstring& second = boxes[1].text;
    // Not written, since it cannot be guarded.
    if (second.rfind(Tr(L"无法启用自动改回：", L"Automatic revert cannot be set up: "), 0) == 0) return 6;
    if (second == box::kWriteOpenFailed.text) return 4;
    if (second.find(Tr(L"同时已将新端口添加到防火墙例外", L"has been added to the firewall exceptions")) != std::wstring::npos) return 0;
    if (second.find(Tr(L"请重启计算机使新端口生效", L"Restart the computer for it to take effect")) != std::wstring::npos) return 5;
    return 97;
}

struct Input {
    const char* text;
    Machine machine;
};
} // namespace

TEST(SameDecision, DialogAndConsoleAgree)
{
    const Input inputs[] = {{"", Machine::Fresh},         {"0", Machine::Fresh},
                            {"9", Machine::Fresh},        {"10", Machine::Fresh},
                            {"65535", Machine::Fresh},    {"65536", Machine::Fresh},
                            {"3389", Machine::Fresh},     {"03389", Machine::Fresh},
                            {"3390", Machine::Fresh},     {"4294967306", Machine::Fresh},
                            {"4294970686", Machine::Fresh}, {"-3390", Machine::Fresh},
                            {"3390", Machine::SecondKeyMissing}, {"3390", Machine::NoFirewallList},
                            {"47001", Machine::Fresh}};
    ASSERT_EQ(BenchReservedPort(), 47001) << "run the tests through scripts/test.sh";
    CSocketsStarted sockets; // as the program has them, for the bind check
    // No listener runs here, so no change can be guarded: the dialog's No to
    // writing it unguarded against a plain set, and its Yes against --no-guard.
    for (bool unguarded : {false, true})
    for (const Input& in : inputs) {
        SCOPED_TRACE(std::string("input \"") + in.text + "\", machine " + std::to_string(static_cast<int>(in.machine)) +
                     (unguarded ? ", unguarded" : ""));

        reg::LayMachine(in.machine);
        MessageBoxWatcher watcher;
        // In the dynamic range: a warning, which the console prints and goes
        // on with, and which the dialog's user says Yes to.
        const bool warned = std::string(in.text) == "65535";
        if (warned) watcher.Answer({IDYES});
        // A key that cannot be opened ends the change after the question,
        // with its one box; otherwise the question about the guard follows.
        const int second = in.machine == Machine::SecondKeyMissing ? IDOK : unguarded ? IDYES : IDNO;
        watcher.Answer({IDOK, second, IDOK});
        CScriptedPortDlg dlg;
        dlg.script = [&](CScriptedPortDlg& d) {
            ::SetWindowTextA(d.Item(IDC_NEW_PORT), in.text);
            d.OnConfirm();
        };
        dlg.DoModal();
        // The dialog has shown all it will; the watcher counts each box once it
        // has closed, so the last ones may still be on their way to the count.
        size_t shownBoxes = warned ? 2 : 1;
        watcher.WaitForBoxes(shownBoxes);
        while (watcher.WaitForBoxes(shownBoxes + 1, 300)) ++shownBoxes;
        std::vector<SeenBox> boxes = watcher.Seen();
        if (warned && !boxes.empty()) boxes.erase(boxes.begin());
        // The question about writing it unguarded, answered Yes, decides nothing more.
        if (unguarded && boxes.size() > 2) boxes.erase(boxes.begin() + 1);
        unsigned dialog = DialogDecision(boxes);
        reg::Snapshot afterDialog = reg::TakeSnapshot();

        reg::LayMachine(in.machine);
        CtlRun run = unguarded ? RunCtl({"set", in.text, "--no-guard"}) : RunCtl({"set", in.text});
        reg::Snapshot afterConsole = reg::TakeSnapshot();

        std::string shown;
        for (const SeenBox& b : boxes) shown += "\n  box: " + Cp936(b.text);
        EXPECT_EQ(run.exitCode, dialog) << "the dialog showed:" << shown;
        EXPECT_EQ(afterConsole, afterDialog);
    }
}
