// The real Tavik.exe in the tests' Wine session, driven from outside its
// process through its windows only, with the registry checked after each flow.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Expect.h"
#include "Firewall.h"
#include "Registry.h"
#include "Sockets.h"
#include "TavikProcess.h"
#include "resource.h"

namespace {
const std::wstring kTitle = Tr(L"Tavik - 远程桌面端口修改工具", L"Tavik - Remote Desktop Port Changer");

// SetUp lays out the registry but does not start Tavik, so a test can first delete keys, hold
// ports or choose faults, and then call Start itself.
class Tavik : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests change to these two ports. If another program held one, Tavik would refuse it
        // with a box that the tests do not expect.
        ASSERT_TRUE(PortsFree({3390, 3391}));
        reg::LayMachine(reg::Machine::Fresh);
    }

    // Starts Tavik, with the system failing inside it as faults say; boxes
    // shown while it starts are answered with OK.
    void Start(size_t startBoxes = 0, const std::string& faults = "")
    {
        tavik = std::make_unique<TavikProcess>(faults);
        watcher = std::make_unique<MessageBoxWatcher>(tavik->Pid());
        // Answers are queued before the wait for the main window, so a box raised during start-up
        // cannot hold the dialog back unanswered.
        for (size_t i = 0; i < startBoxes; ++i) watcher->Answer({IDOK});
        ASSERT_NE(tavik->WaitForMainWindow(), nullptr);
        if (startBoxes) {
            // With the boxes counted here, a test may read Seen() straight after Start(1).
            ASSERT_TRUE(watcher->WaitForBoxes(startBoxes));
        }
    }

    void TearDown() override
    {
        // The watcher goes first, while the process it watches still exists. Left to the
        // destructors the order would be the reverse, as tavik is declared last.
        watcher.reset();
        tavik.reset();
    }

    std::unique_ptr<MessageBoxWatcher> watcher;
    std::unique_ptr<TavikProcess> tavik;
};

POINT CentreOf(HWND window)
{
    RECT r;
    ::GetWindowRect(window, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

HCURSOR CursorOver(HWND window)
{
    // Going one pixel aside and then to the centre makes a real pointer move even if the pointer
    // was already there, so the window under it is asked for its cursor again.
    POINT p = CentreOf(window);
    ::SetCursorPos(p.x + 1, p.y);
    ::Sleep(100);
    ::SetCursorPos(p.x, p.y);
    CURSORINFO info{};
    info.cbSize = sizeof info;
    // The loop runs all 50 rounds and keeps the last reading, so a cursor that changes late still
    // counts. With the pause above, a call takes at least 100 + 50 * 20 = 1100 ms.
    for (int i = 0; i < 50; ++i) {
        ::Sleep(20);
        ::GetCursorInfo(&info);
    }
    return info.hCursor;
}
} // namespace

TEST_F(Tavik, StartsShowingTheConfiguredPortAndItsDecipheredTexts)
{
    Start();
    EXPECT_EQ(tavik->Text(0), kTitle);
    EXPECT_EQ(tavik->Text(IDC_FRAME), kTitle);
    EXPECT_EQ(tavik->Text(IDC_LABEL), Tr(L"修改为", L"Change to"));
    EXPECT_EQ(tavik->Text(IDC_SLOGAN), Tr(L"改端口前请确认防火墙已放行", L"Check the firewall first"));
    EXPECT_EQ(tavik->Text(IDC_CONFIRM), Tr(L"确 认", L"&Change"));
    EXPECT_EQ(tavik->Text(IDC_EXIT), Tr(L"退 出", L"E&xit"));
    EXPECT_EQ(tavik->Text(IDC_LINK), L"http://tavik.test");
    EXPECT_EQ(tavik->Text(IDC_CURRENT_PORT), L"3389");
    EXPECT_EQ(tavik->Text(IDC_NEW_PORT), L"0");
    EXPECT_FALSE(::IsWindowEnabled(tavik->Item(IDC_CURRENT_PORT)));

    // GetFocus would only tell about the test's own thread; GetGUIThreadInfo can read the focus of
    // the thread that owns Tavik's window.
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    ASSERT_TRUE(::GetGUIThreadInfo(::GetWindowThreadProcessId(tavik->Main(), nullptr), &gui));
    EXPECT_EQ(gui.hwndFocus, tavik->Item(IDC_NEW_PORT)) << "the first enabled tab stop";

    RECT r, work;
    ::GetWindowRect(tavik->Main(), &r);
    ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    // With a work area 1024 wide and a dialog 300 wide, left should be (1024 - 300) / 2 = 362. The
    // right edge serves as the width, so the work area has to begin at 0. The tolerance of 1 takes
    // up rounding of odd sizes.
    EXPECT_NEAR(r.left, (work.right - (r.right - r.left)) / 2, 1) << "centred on the screen";
    EXPECT_NEAR(r.top, (work.bottom - (r.bottom - r.top)) / 2, 1);
    EXPECT_TRUE(watcher->Settled(0).empty());
}

// Cursor handles belong to the process that loaded them, so from here the
// test sees that the link has a cursor of its own and everything else shares
// one; tests/ui checks in process that these are the hand and the arrow.
TEST_F(Tavik, OneCursorOverTheLinkAndAnotherEverywhereElse)
{
    Start();
    HCURSOR overLink = CursorOver(tavik->Item(IDC_LINK));
    EXPECT_NE(overLink, nullptr);
    for (int id : {IDC_NEW_PORT, IDC_CURRENT_PORT, IDC_CONFIRM, IDC_SLOGAN, IDC_LABEL, IDC_FRAME}) {
        SCOPED_TRACE(id);
        HCURSOR elsewhere = CursorOver(tavik->Item(id));
        EXPECT_NE(elsewhere, overLink);
        // The Exit button is the reference for the shared cursor. It is read anew in each round,
        // which also moves the pointer off the control before the next one.
        EXPECT_EQ(elsewhere, CursorOver(tavik->Item(IDC_EXIT)));
    }
    EXPECT_EQ(CursorOver(tavik->Item(IDC_LINK)), overLink);
}

TEST_F(Tavik, CompletedChangeThenThePortIsInUse)
{
    // Taken before Start, so anything Tavik wrote while starting would show up as a difference
    // too.
    reg::Snapshot before = reg::TakeSnapshot();
    Start();
    tavik->Type(IDC_NEW_PORT, "3390");
    // One answer per box, in the order the boxes come: OK to the question, Yes to going on
    // unguarded, OK to the completion text. They are queued before the click that raises the first
    // box.
    watcher->Answer({IDOK, IDYES, IDOK});
    tavik->Click(IDC_CONFIRM);
    ExpectBoxes(watcher->Settled(3), {box::Question(3390), box::Unguarded(3390), box::DoneWithFirewall(3390)});
    reg::Snapshot fresh = reg::TakeSnapshot();
    EXPECT_EQ(fresh, reg::AfterChange(before, 3390, 3389)) << "3390:TCP added, 3389:TCP deleted";

    EXPECT_EQ(tavik->Text(IDC_CURRENT_PORT), L"3390");
    EXPECT_EQ(tavik->Text(IDC_NEW_PORT), L"");

    tavik->Type(IDC_NEW_PORT, "3390");
    watcher->Answer({IDOK});
    tavik->PressKey(IDC_NEW_PORT, VK_RETURN);
    // Settled counts boxes from the start of the process: three from the first change plus this
    // one make 4. The comparison below skips those first three.
    std::vector<SeenBox> seen = watcher->Settled(4);
    ExpectBoxes({seen.begin() + 3, seen.end()}, {box::kInUse});
    EXPECT_EQ(reg::TakeSnapshot(), fresh);
}

// A port held by another program, then one the system keeps: each refused
// with its own text before any question, the box emptied, nothing written.
TEST_F(Tavik, PortsTheListenerCouldNotBindAreRefused)
{
    reg::Snapshot before = reg::TakeSnapshot();
    // The reserved port is asked for as 0 and read back through Port(), so the test depends on no
    // fixed number. Both objects must live to the end of the test, or the ports would be free
    // again.
    CBlockedPort held(Blocked::Tcp, 3390), reserved(Blocked::Reserved, 0);
    ASSERT_EQ(held.Failure(), nullptr) << held.Failure();
    ASSERT_EQ(reserved.Failure(), nullptr) << reserved.Failure();
    Start();
    watcher->Answer({IDOK, IDOK});
    tavik->Type(IDC_NEW_PORT, "3390");
    tavik->Click(IDC_CONFIRM);
    // The first box has to be gone before typing goes on; otherwise the second port would be typed
    // while the refusal of the first is still being handled.
    ASSERT_EQ(watcher->Settled(1).size(), 1u);
    EXPECT_EQ(tavik->Text(IDC_NEW_PORT), L"");
    tavik->Type(IDC_NEW_PORT, std::to_string(reserved.Port()).c_str());
    tavik->Click(IDC_CONFIRM);
    ExpectBoxes(watcher->Settled(2), {box::Taken(3390), box::Reserved(reserved.Port())});
    EXPECT_EQ(tavik->Text(IDC_NEW_PORT), L"");
    EXPECT_EQ(tavik->Text(IDC_CURRENT_PORT), L"3389");
    EXPECT_EQ(reg::TakeSnapshot(), before);
}

// With a firewall that keeps its rules, Tavik's rules decide: added for the
// new port, then, once the firewall refuses, the failure told once and the
// second completion text; the old port's rules go either way.
TEST_F(Tavik, TheFirewallInForceDecides)
{
    fw::CUsing standIn(fw::Api::StandIn);
    reg::Snapshot before = reg::TakeSnapshot();
    Start();
    watcher->Answer({IDOK, IDYES, IDOK});
    tavik->Type(IDC_NEW_PORT, "3390");
    tavik->Click(IDC_CONFIRM);
    ExpectBoxes(watcher->Settled(3), {box::Question(3390), box::Unguarded(3390), box::DoneWithFirewall(3390)});
    reg::Snapshot expected = reg::AfterChange(before, 3390, 3389);
    // The firewall's rules are set apart from the registry keys: the built-in ones plus Tavik's
    // for 3390.
    expected.rules = fw::operator+(reg::BuiltInRules(), fw::TavikRules(3390));
    EXPECT_EQ(reg::TakeSnapshot(), expected);

    // Not opened in the firewall in force: not offered to apply at once.
    fw::FailAdd(E_ACCESSDENIED);
    watcher->Answer({IDOK, IDYES, IDOK, IDOK});
    tavik->Type(IDC_NEW_PORT, "3391");
    tavik->Click(IDC_CONFIRM);
    // Three boxes from the first change and four from this one make 7.
    std::vector<SeenBox> seen = watcher->Settled(7);
    ExpectBoxes({seen.begin() + 3, seen.end()},
                {box::Question(3391), box::Unguarded(3391), box::kFirewallAddFailed, box::Done(3391)});
    // The second change starts from the result of the first, so 3390 is now the old port. Its
    // rules are gone and those for 3391 were refused, which leaves just the built-in rules.
    expected = reg::AfterChange(expected, 3391, 3390);
    expected.rules = reg::BuiltInRules();
    EXPECT_EQ(reg::TakeSnapshot(), expected);
    EXPECT_EQ(tavik->Text(IDC_CURRENT_PORT), L"3391");
}

// A listener key that refuses its write: neither key changes, nothing is
// touched in the firewall, and the box keeps what was typed.
TEST_F(Tavik, ARefusedWriteChangesNothing)
{
    fw::CUsing standIn(fw::Api::StandIn);
    reg::Snapshot before = reg::TakeSnapshot();
    // The fault acts inside Tavik's process, so the test's own registry calls, such as the
    // snapshots, still work.
    Start(0, "fail:advapi32.dll!RegSetValueExW:2:5");
    watcher->Answer({IDOK, IDYES, IDOK});
    tavik->Type(IDC_NEW_PORT, "3390");
    tavik->Click(IDC_CONFIRM);
    ExpectBoxes(watcher->Settled(3), {box::Question(3390), box::Unguarded(3390), box::kWriteFailed});
    EXPECT_EQ(tavik->Text(IDC_NEW_PORT), L"3390");
    EXPECT_EQ(tavik->Text(IDC_CURRENT_PORT), L"3389");
    EXPECT_EQ(reg::TakeSnapshot(), before);
}

// The legacy list refuses its entry while Tavik's rules open the port: the
// list only matters for compatibility then, and no box contradicts the other.
TEST_F(Tavik, ALegacyRefusalDoesNotContradictTheRules)
{
    fw::CUsing standIn(fw::Api::StandIn);
    reg::Snapshot before = reg::TakeSnapshot();
    Start(0, "fail:advapi32.dll!RegSetValueExW:3:5");
    watcher->Answer({IDOK, IDYES, IDOK});
    tavik->Type(IDC_NEW_PORT, "3390");
    tavik->Click(IDC_CONFIRM);
    ExpectBoxes(watcher->Settled(3), {box::Question(3390), box::Unguarded(3390), box::DoneWithFirewall(3390)});
    // The false says that the legacy list did not take the new port's entry; the rest of the
    // change is expected as usual.
    reg::Snapshot expected = reg::AfterChange(before, 3390, 3389, false);
    expected.rules = fw::operator+(reg::BuiltInRules(), fw::TavikRules(3390));
    EXPECT_EQ(reg::TakeSnapshot(), expected);
}

// oleaut32, loaded only when a change needs it, cannot be: a clear box,
// and nothing written.
TEST_F(Tavik, WithoutAutomationNothingIsChanged)
{
    reg::Snapshot before = reg::TakeSnapshot();
    Start(0, "failload:oleaut32.dll");
    // A single answer is enough, because the error comes in place of the port question.
    watcher->Answer({IDOK});
    tavik->Type(IDC_NEW_PORT, "3390");
    tavik->Click(IDC_CONFIRM);
    ExpectBoxes(watcher->Settled(1), {box::Error(Tr(L"无法加载系统组件 oleaut32.dll，无法设置防火墙规则。端口未修改。",
                                                     L"The system component oleaut32.dll could not be loaded, so no "
                                                     L"firewall rules can be set. The port was not changed."))});
    EXPECT_EQ(tavik->Text(IDC_NEW_PORT), L"3390");
    EXPECT_EQ(reg::TakeSnapshot(), before);
}

// Windows Sockets do not start: the library's box, then the program ends
// without its dialog.
TEST_F(Tavik, WithoutSocketsItSaysSoAndEnds)
{
    reg::Snapshot before = reg::TakeSnapshot();
    // Start is not used here, since it asserts that the main window appears, and in this test
    // Tavik ends without one.
    tavik = std::make_unique<TavikProcess>("fail:ws2_32.dll!WSAStartup:1:10091");
    watcher = std::make_unique<MessageBoxWatcher>(tavik->Pid());
    watcher->Answer({IDOK});
    ExpectBoxes(watcher->Settled(1), {{Tr(L"Windows 通信端口初始化失败。", L"Windows Sockets could not be started."), L"Tavik",
                                        MB_ICONWARNING, kOk}});
    EXPECT_TRUE(tavik->WaitForExit(10000));
    EXPECT_EQ(tavik->ExitCode(), 0u);
    EXPECT_EQ(FindDialogWith(tavik->Pid(), IDC_NEW_PORT), nullptr) << "the main dialog never opened";
    EXPECT_EQ(reg::TakeSnapshot(), before);
}

TEST_F(Tavik, EnterInTheNewPortBoxActsLikeConfirm)
{
    Start();
    // Taken after start-up, so the comparison at the end covers just the typing and the cancelled
    // question.
    reg::Snapshot before = reg::TakeSnapshot();
    tavik->Type(IDC_NEW_PORT, "3390");
    watcher->Answer({IDCANCEL});
    tavik->PressKey(IDC_NEW_PORT, VK_RETURN);
    ExpectBoxes(watcher->Settled(1), {box::Question(3390)});
    EXPECT_EQ(tavik->Text(IDC_NEW_PORT), L"3390") << "cancelling keeps what was typed";
    EXPECT_EQ(reg::TakeSnapshot(), before);
}

TEST_F(Tavik, TypingOnlyTakesDigits)
{
    Start();
    tavik->Type(IDC_NEW_PORT, "");
    // The characters are posted directly because Type would wait its full 5 seconds for a text
    // that never appears. Of "3a3-9 0" the digits 3, 3, 9 and 0 stay, which gives 3390.
    for (char c : std::string("3a3-9 0")) ::PostMessageA(tavik->Item(IDC_NEW_PORT), WM_CHAR, c, 0);
    tavik->Sync();
    ::Sleep(100);
    EXPECT_EQ(tavik->Text(IDC_NEW_PORT), L"3390");
}

// One way to end Tavik. The name becomes part of the test's name, so it must be unique and made of
// letters and digits; PrintTo makes failure messages show it instead of raw bytes. The lambdas
// stored in act must not capture anything, as it is a plain function pointer.
struct EndCase {
    const char* name;
    void (*act)(TavikProcess&);
    friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class TavikEnds : public Tavik, public ::testing::WithParamInterface<EndCase> {};

TEST_P(TavikEnds, AndTheProcessEndsWithIt)
{
    Start();
    reg::Snapshot before = reg::TakeSnapshot();
    // The action just posts its message and returns, so the end of the process has to be waited
    // for.
    GetParam().act(*tavik);
    EXPECT_TRUE(tavik->WaitForExit(10000));
    EXPECT_EQ(tavik->ExitCode(), 0u);
    EXPECT_TRUE(watcher->Settled(0).empty());
    EXPECT_EQ(reg::TakeSnapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, TavikEnds,
    ::testing::Values(EndCase{"Escape", [](TavikProcess& t) { t.PressKey(IDC_NEW_PORT, VK_ESCAPE); }},
                      EndCase{"ExitButton", [](TavikProcess& t) { t.Click(IDC_EXIT); }},
                      EndCase{"CloseBox", [](TavikProcess& t) {
                                  ::PostMessageA(t.Main(), WM_SYSCOMMAND, SC_CLOSE, 0);
                              }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tavik, NoIdokCommandClosesIt)
{
    Start();
    ::PostMessageA(tavik->Main(), WM_COMMAND, IDOK, 0);
    // Success here means that the whole second runs out with the process still alive.
    EXPECT_FALSE(tavik->WaitForExit(1000));
    EXPECT_TRUE(::IsWindowVisible(tavik->Main()));
    EXPECT_TRUE(watcher->Settled(0).empty());
}

TEST_F(Tavik, FirstListenerKeyMissing)
{
    reg::DeleteKey(reg::kListenerKey);
    reg::Snapshot before = reg::TakeSnapshot();
    Start(1);
    ExpectBoxes(watcher->Seen(), {box::kReadOpenFailed});
    EXPECT_EQ(tavik->Text(IDC_CURRENT_PORT), L"0");

    tavik->Type(IDC_NEW_PORT, "3390");
    watcher->Answer({IDOK, IDOK});
    tavik->PressKey(IDC_NEW_PORT, VK_RETURN);
    std::vector<SeenBox> seen = watcher->Settled(3);
    ExpectBoxes({seen.begin() + 1, seen.end()}, {box::Question(3390), box::kWriteOpenFailed});
    EXPECT_EQ(reg::TakeSnapshot(), before) << "nothing is written anywhere";
    EXPECT_EQ(tavik->Text(IDC_NEW_PORT), L"3390");
}

TEST_F(Tavik, PortValueMissing)
{
    reg::DeleteValue(reg::kListenerKey, "PortNumber");
    // Planted so that deleting the old port's entry can be seen: with the port unread, the old
    // port is 0.
    reg::SetString(reg::kFirewallList, "0:TCP", "0:TCP:*:Enabled:old");
    reg::Snapshot before = reg::TakeSnapshot();
    Start(1);
    ExpectBoxes(watcher->Seen(), {box::kReadQueryFailed});
    EXPECT_EQ(tavik->Text(IDC_CURRENT_PORT), L"0");

    tavik->Type(IDC_NEW_PORT, "3390");
    watcher->Answer({IDOK, IDYES, IDOK});
    tavik->Click(IDC_CONFIRM);
    std::vector<SeenBox> seen = watcher->Settled(4);
    ExpectBoxes({seen.begin() + 1, seen.end()},
                {box::Question(3390), box::Unguarded(3390), box::DoneWithFirewall(3390)});
    // With no port read at start, the old entry is 0:TCP: it goes, 3389:TCP stays.
    EXPECT_EQ(reg::TakeSnapshot(), reg::AfterChange(before, 3390, 0));
}

TEST_F(Tavik, AboutBoxFromTheSystemMenu)
{
    Start();
    // Windows uses the low four bits of a WM_SYSCOMMAND identifier itself, so a program has to
    // mask them off. All 16 values from IDM_ABOUTBOX to IDM_ABOUTBOX + 0xF must therefore open the
    // same box.
    for (UINT id = IDM_ABOUTBOX; id <= IDM_ABOUTBOX + 0xF; ++id) {
        SCOPED_TRACE(id);
        ::PostMessageA(tavik->Main(), WM_SYSCOMMAND, id, 0);
        HWND about = nullptr;
        // IDC_TITLE_LINE tells the about box from the main dialog. The search gives up after 250 *
        // 20 ms, about 5 seconds.
        for (int i = 0; i < 250 && !about; ++i, ::Sleep(20)) about = FindDialogWith(tavik->Pid(), IDC_TITLE_LINE);
        ASSERT_NE(about, nullptr);
        EXPECT_EQ(WindowText(about), kTitle);
        EXPECT_EQ(WindowText(::GetDlgItem(about, IDC_TITLE_LINE)), kTitle + L" V1.2.0");
        EXPECT_EQ(WindowText(::GetDlgItem(about, IDC_NOTICE)), Tr(L"(C) Tavik 开发组版权所有", L"(C) The Tavik developers"));
        EXPECT_EQ(::GetWindow(about, GW_OWNER), tavik->Main());
        POINT a = CentreOf(about), m = CentreOf(tavik->Main());
        EXPECT_NEAR(a.x, m.x, 1) << "centred over the main dialog";
        EXPECT_NEAR(a.y, m.y, 1);
        ::PostMessageA(::GetDlgItem(about, IDOK), BM_CLICK, 0, 0);
        // The box must be gone before the next round, or the search there could find this one
        // again and take it for the new one.
        for (int i = 0; i < 250 && ::IsWindow(about); ++i) ::Sleep(20);
        EXPECT_FALSE(::IsWindow(about));
    }
    EXPECT_FALSE(tavik->WaitForExit(0));
}

TEST_F(Tavik, TheLinkOpensItsAddressThroughTheShell)
{
    // winebrowser starts the first program that this value names.
    std::string recorder = TAVIK_URL_RECORDER;
    // A file left by an earlier run is deleted first, since its address would pass for the one
    // opened now.
    std::string log = ModuleDir() + "\\opened-url.txt";
    ::DeleteFileA(log.c_str());
    HKEY key;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\WineBrowser", 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExA(key, "Browsers", 0, REG_SZ, reinterpret_cast<const BYTE*>(recorder.c_str()),
                     static_cast<DWORD>(recorder.size() + 1));
    ::RegCloseKey(key);

    Start();
    // Press and release both land at (2, 2) inside the link control, which makes one click without
    // moving the real pointer.
    HWND link = tavik->Item(IDC_LINK);
    ::PostMessageA(link, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    ::PostMessageA(link, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));

    std::string opened;
    // The file is opened afresh in each round, because it may not exist yet or still be empty.
    // After 500 * 20 ms, about 10 seconds, opened stays empty and the comparison fails.
    for (int i = 0; i < 500 && opened.empty(); ++i, ::Sleep(20)) {
        std::ifstream in(log);
        std::getline(in, opened);
    }
    // The address arrives with a closing slash that the link's own text does not have.
    EXPECT_EQ(opened, "http://tavik.test/");
    EXPECT_TRUE(watcher->Settled(0).empty()) << "opening the link says nothing";
}
