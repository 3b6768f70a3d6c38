// The Confirm procedure, row by row of its outcomes: the boxes shown, the
// dialog's port state and new-port box afterwards, and the registry.
#include <gtest/gtest.h>

#include "Expect.h"
#include "Registry.h"
#include "Sockets.h"
#include "TestPortDlg.h"

namespace {
struct State {
    int newPort, shownPort, currentPort;
    std::string newPortBox;
    bool operator==(const State& o) const
    {
        return newPort == o.newPort && shownPort == o.shownPort && currentPort == o.currentPort &&
               newPortBox == o.newPortBox;
    }
    friend void PrintTo(const State& s, std::ostream* os)
    {
        *os << "{new " << s.newPort << ", shown " << s.shownPort << ", current " << s.currentPort
            << ", box \"" << s.newPortBox << "\"}";
    }
};

using reg::Machine;

struct ChangeCase {
    const char* name;
    Machine machine;
    const char* typed;              // nullptr: leave the "0" the box starts with
    std::vector<int> answers;       // buttons pressed, box by box
    std::vector<ExpectedBox> boxes; // after any start-up box
    State after;
    int changedTo;                  // 0: the registry stays as it was
    bool firewallAdded;
    friend void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }
};

void Arrange(Machine m)
{
    reg::LayMachine(m);
    // Also the entry a change finds when no port could be read at start.
    if (m != Machine::NoFirewallList) reg::SetString(reg::kFirewallList, "0:TCP", "0:TCP:*:Enabled:x");
}

class Confirm : public ::testing::TestWithParam<ChangeCase> {};
} // namespace

TEST_P(Confirm, EndsAsItsRowSays)
{
    const ChangeCase& c = GetParam();
    ASSERT_TRUE(PortsFree({3390, 10, 65535}));
    Arrange(c.machine);
    reg::Snapshot before = reg::TakeSnapshot();
    const bool startFails = c.machine == Machine::PortValueMissing;

    MessageBoxWatcher watcher;
    if (startFails) watcher.Answer({IDOK});
    for (int a : c.answers) watcher.Answer({a});

    CScriptedPortDlg dlg;
    State after{};
    int startCurrent = -1;
    dlg.script = [&](CScriptedPortDlg& d) {
        startCurrent = d.m_nCurrentPort;
        if (c.typed) ::SetWindowTextA(d.Item(IDC_NEW_PORT), c.typed);
        d.OnConfirm();
        after = {d.m_nNewPort, d.m_nShownPort, d.m_nCurrentPort, d.ItemText(IDC_NEW_PORT)};
    };
    dlg.DoModal();

    std::vector<SeenBox> seen = watcher.Settled(c.boxes.size() + startFails);
    if (startFails) {
        ASSERT_FALSE(seen.empty());
        ExpectBoxes({seen.front()}, {box::kReadQueryFailed});
        seen.erase(seen.begin());
    }
    ExpectBoxes(seen, c.boxes);
    EXPECT_EQ(after, c.after);
    int oldPort = startFails ? 0 : 3389;
    EXPECT_EQ(startCurrent, oldPort);
    EXPECT_EQ(reg::TakeSnapshot(), c.changedTo ? reg::AfterChange(before, c.changedTo, oldPort, c.firewallAdded) : before);
}

namespace {
const std::vector<int> kNone{};
const std::vector<int> kOkOnly{IDOK};
const std::vector<int> kOkOk{IDOK, IDOK};
// No listener runs here: confirmed, written unguarded on Yes, told it is done.
const std::vector<int> kOkYesOk{IDOK, IDYES, IDOK};
const std::vector<int> kCancel{IDCANCEL};
} // namespace

INSTANTIATE_TEST_SUITE_P(
    Rows, Confirm,
    ::testing::Values(
        ChangeCase{"EmptyBox", Machine::Fresh, "", kOkOnly, {box::kEmpty}, {0, 3389, 3389, ""}, 0, false},
        ChangeCase{"ZeroAtStartIsOutOfRange", Machine::Fresh, nullptr, kOkOnly, {box::kRange}, {0, 3389, 3389, ""}, 0,
                   false},
        ChangeCase{"Nine", Machine::Fresh, "9", kOkOnly, {box::kRange}, {9, 3389, 3389, ""}, 0, false},
        ChangeCase{"Above65535", Machine::Fresh, "65536", kOkOnly, {box::kRange}, {65536, 3389, 3389, ""}, 0,
                   false},
        ChangeCase{"PortInUse", Machine::Fresh, "3389", kOkOnly, {box::kInUse}, {3389, 3389, 3389, ""}, 0, false},
        ChangeCase{"Cancelled", Machine::Fresh, "3390", kCancel, {box::Question(3390)},
                   {3390, 3389, 3389, "3390"}, 0, false},
        // Asked first; then the key that cannot be opened, and nothing written.
        ChangeCase{"WriteFailed", Machine::SecondKeyMissing, "3390", kOkOk,
                   {box::Question(3390), box::kWriteOpenFailed}, {3390, 3389, 3389, "3390"}, 0, false},
        // Not to be guarded, and No: nothing is written, and the box keeps what was typed.
        ChangeCase{"NotGuarded", Machine::Fresh, "3390", {IDOK, IDNO}, {box::Question(3390), box::Unguarded(3390)},
                   {3390, 3389, 3389, "3390"}, 0, false},
        ChangeCase{"Completed", Machine::Fresh, "3390", kOkYesOk,
                   {box::Question(3390), box::Unguarded(3390), box::DoneWithFirewall(3390)}, {0, 3390, 3390, ""}, 3390,
                   true},
        ChangeCase{"LowestPort", Machine::Fresh, "10", kOkYesOk,
                   {box::Question(10), box::Unguarded(10), box::DoneWithFirewall(10)}, {0, 10, 10, ""}, 10, true},
        // In the dynamic range: asked about first, and Yes goes on.
        ChangeCase{"HighestPort", Machine::Fresh, "65535", {IDYES, IDOK, IDYES, IDOK},
                   {box::LockoutRisk(L"[警告] 端口 65535 在动态端口范围 49152 到 65535 之内，重启后可能被系统保留或被其他程序占用。"),
                    box::Question(65535), box::Unguarded(65535), box::DoneWithFirewall(65535)},
                   {0, 65535, 65535, ""}, 65535, true},
        ChangeCase{"LeadingZeros", Machine::Fresh, "03390", kOkYesOk,
                   {box::Question(3390), box::Unguarded(3390), box::DoneWithFirewall(3390)}, {0, 3390, 3390, ""}, 3390,
                   true},
        ChangeCase{"NoFirewallList", Machine::NoFirewallList, "3390", kOkYesOk,
                   {box::Question(3390), box::Unguarded(3390), box::Done(3390)}, {0, 3390, 3390, ""}, 3390, false},
        // With nothing read at start, 0:TCP is the old entry that goes, and
        // there is no old port to go back to.
        ChangeCase{"AfterAFailedRead", Machine::PortValueMissing, "3390", kOkYesOk,
                   {box::Question(3390), box::Unguarded(3390), box::DoneWithFirewall(3390)}, {0, 3390, 3390, ""},
                   3390, true},
        // Digit strings past 32 bits: a wrapping read would make them 10 and
        // 3390. The library rejects them and the procedure stops there.
        ChangeCase{"WrapsToTen", Machine::Fresh, "4294967306", kOkOnly, {box::NotAnInteger(L"core_change_test")},
                   {0, 3389, 3389, "4294967306"}, 0, false},
        ChangeCase{"WrapsTo3390", Machine::Fresh, "4294970686", kOkOnly,
                   {box::NotAnInteger(L"core_change_test")}, {0, 3389, 3389, "4294970686"}, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A listener key that cannot be opened, missing (error 2) or denied by its
// DACL (error 5), either key: the question first, then on OK the write's own
// open failure, with nothing written and nothing asked about the guard.
struct KeyFailure {
    const char* name;
    const char* key;
    bool missing; // else locked
    friend void PrintTo(const KeyFailure& c, std::ostream* os) { *os << c.name; }
};

class KeyFailures : public ::testing::TestWithParam<KeyFailure> {};

TEST_P(KeyFailures, AskedFirstThenTheOpenFailsAndNothingIsWritten)
{
    const KeyFailure& c = GetParam();
    ASSERT_TRUE(PortsFree({3390}));
    Arrange(Machine::Fresh);
    if (c.missing) reg::DeleteKey(c.key);
    else reg::LockKey(c.key);
    reg::Snapshot before = reg::TakeSnapshot();
    // Without its first key the dialog starts with nothing read.
    const bool startFails = c.missing && std::string(c.key) == reg::kListenerKey;

    MessageBoxWatcher watcher;
    if (startFails) watcher.Answer({IDOK});
    watcher.Answer({IDOK, IDOK});
    CScriptedPortDlg dlg;
    State after{};
    dlg.script = [&](CScriptedPortDlg& d) {
        ::SetWindowTextA(d.Item(IDC_NEW_PORT), "3390");
        d.OnConfirm();
        after = {d.m_nNewPort, d.m_nShownPort, d.m_nCurrentPort, d.ItemText(IDC_NEW_PORT)};
    };
    dlg.DoModal();

    std::vector<ExpectedBox> boxes;
    if (startFails) boxes.push_back(box::kReadOpenFailed);
    boxes.push_back(box::Question(3390));
    boxes.push_back(box::kWriteOpenFailed);
    ExpectBoxes(watcher.Settled(boxes.size()), boxes);
    const int current = startFails ? 0 : 3389;
    EXPECT_EQ(after, (State{3390, current, current, "3390"})) << "the box keeps what was typed";
    EXPECT_EQ(reg::TakeSnapshot(), before) << "nothing is written anywhere";
}

INSTANTIATE_TEST_SUITE_P(Ways, KeyFailures,
                         ::testing::Values(KeyFailure{"FirstKeyMissing", reg::kListenerKey, true},
                                           KeyFailure{"SecondKeyMissing", reg::kListenerKey2, true},
                                           KeyFailure{"FirstKeyDenied", reg::kListenerKey, false},
                                           KeyFailure{"SecondKeyDenied", reg::kListenerKey2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A port the listener could not bind after the restart is refused before
// the question, like the port in use: the box emptied, nothing written.
class Unbindable : public ::testing::TestWithParam<Blocked> {};

TEST_P(Unbindable, RefusedBeforeTheQuestion)
{
    reg::LayFreshMachine();
    reg::Snapshot before = reg::TakeSnapshot();
    CSocketsStarted sockets;
    ASSERT_TRUE(sockets.Ok());
    CBlockedPort blocked(GetParam(), 3390);
    ASSERT_EQ(blocked.Failure(), nullptr) << blocked.Failure();
    const int port = blocked.Port();

    MessageBoxWatcher watcher;
    watcher.Answer({IDOK});
    CScriptedPortDlg dlg;
    State after{};
    dlg.script = [&](CScriptedPortDlg& d) {
        ::SetWindowTextA(d.Item(IDC_NEW_PORT), std::to_string(port).c_str());
        d.OnConfirm();
        after = {d.m_nNewPort, d.m_nShownPort, d.m_nCurrentPort, d.ItemText(IDC_NEW_PORT)};
    };
    dlg.DoModal();

    ExpectBoxes(watcher.Settled(1), {GetParam() == Blocked::Reserved ? box::Reserved(port) : box::Taken(port)});
    EXPECT_EQ(after, (State{port, 3389, 3389, ""}));
    EXPECT_EQ(reg::TakeSnapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Ways, Unbindable,
                         ::testing::Values(Blocked::Tcp, Blocked::Udp, Blocked::Tcp6, Blocked::Reserved),
                         [](const auto& info) {
                             return std::string(info.param == Blocked::Tcp    ? "HeldForTcp"
                                                : info.param == Blocked::Udp  ? "HeldForUdp"
                                                : info.param == Blocked::Tcp6 ? "HeldOnIpv6Only"
                                                                              : "Reserved");
                         });

// A sequence of clicks in one dialog: what one outcome leaves behind decides
// the next.
TEST(ConfirmSequence, EachClickStartsFromWhatTheLastOneLeft)
{
    reg::LayFreshMachine();
    MessageBoxWatcher watcher;
    watcher.Answer({IDCANCEL, IDOK, IDYES, IDOK, IDOK, IDOK, IDOK});
    CScriptedPortDlg dlg;
    std::vector<std::string> boxTexts;
    dlg.script = [&](CScriptedPortDlg& d) {
        auto click = [&](const char* typed) {
            if (typed) ::SetWindowTextA(d.Item(IDC_NEW_PORT), typed);
            d.OnConfirm();
            boxTexts.push_back(d.ItemText(IDC_NEW_PORT));
        };
        click("4000");  // cancelled at the question: m_nNewPort is now 4000
        click("3390");  // completed
        click(nullptr); // the box was emptied: the empty-box message
        click("3390");  // the port in use now
        click(nullptr); // emptied again by that rejection
    };
    dlg.DoModal();

    ExpectBoxes(watcher.Settled(7), {box::Question(4000), box::Question(3390), box::Unguarded(3390),
                                     box::DoneWithFirewall(3390), box::kEmpty, box::kInUse, box::kEmpty});
    EXPECT_EQ(boxTexts, (std::vector<std::string>{"4000", "", "", "", ""}));
    EXPECT_EQ(dlg.m_nCurrentPort, 3390);
    EXPECT_EQ(reg::Read(reg::kListenerKey).values["PortNumber"], reg::Dword(3390));
}

// After a cancelled 4000, an unreadable text must not bring 4000 back.
TEST(ConfirmSequence, AnUnreadableTextNeverOffersAnEarlierPort)
{
    reg::LayFreshMachine();
    reg::Snapshot before = reg::TakeSnapshot();
    MessageBoxWatcher watcher;
    watcher.Answer({IDCANCEL, IDOK, IDOK});
    CScriptedPortDlg dlg;
    dlg.script = [&](CScriptedPortDlg& d) {
        ::SetWindowTextA(d.Item(IDC_NEW_PORT), "4000");
        d.OnConfirm();
        ::SetWindowTextA(d.Item(IDC_NEW_PORT), "99999999999");
        d.OnConfirm();
    };
    dlg.DoModal();
    ExpectBoxes(watcher.Settled(2), {box::Question(4000), box::NotAnInteger(L"core_change_test")});
    EXPECT_EQ(reg::TakeSnapshot(), before);
}
