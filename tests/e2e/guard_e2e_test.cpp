// Applying a change at once from the real Tavik.exe: the question after the
// completion text, the guard (a copy of Tavik.exe itself), the question to
// keep the new port once the listener is up on it, and a question that no
// longer holds going away.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "CtlProcess.h"
#include "Expect.h"
#include "FileBytes.h"
#include "Firewall.h"
#include "GuardState.h"
#include "Peer.h"
#include "Registry.h"
#include "Services.h"
#include "Sockets.h"
#include "TavikProcess.h"
#include "resource.h"
#include "ImportHook.h"
#include "RecordedEvents.h"
#include "Unique.h"
#include "UtcTime.h"
#include "EventIds.h"
#include "GuardRecords.h"
#include "GuardConfirm.h"
#include "PendingChange.h"

namespace {
using guard::kGenerous;

// The seconds left that a keep-or-revert question names.
int SecondsIn(const std::wstring& text)
{
    const std::wstring before = Tr(L"会在 ", L"confirm within ");
    const size_t at = text.find(before);
    return at == std::wstring::npos ? -1 : std::stoi(text.substr(at + before.size()));
}

class TavikGuard : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(PortsFree({3389, 3390}));
        guard::Reset();
        reg::LayMachine(reg::Machine::Fresh);
        m_firewall = std::make_unique<fw::CUsing>(fw::Api::StandIn);
        m_listener = std::make_unique<CStandInService>(CStandInService::Options{false, true});
        ASSERT_TRUE(m_listener->Start()) << m_listener->Error();
        m_before = reg::TakeSnapshot();
    }
    void TearDown() override
    {
        m_watcher.reset();
        m_tavik.reset();
        guard::Reset();
        m_listener.reset();
        m_firewall.reset();
    }

    void Start(const std::string& faults = "")
    {
        m_tavik = std::make_unique<TavikProcess>(faults);
        m_watcher = std::make_unique<MessageBoxWatcher>(m_tavik->Pid());
        m_watcher->SetPatience(kGenerous); // the questions here wait for the test
        ASSERT_NE(m_tavik->WaitForMainWindow(), nullptr);
    }

    // Changes to 3390 and says Yes to applying it now; returns once the
    // keep-or-revert question is on screen.
    void ApplyNow()
    {
        Start();
        m_watcher->Answer({IDOK, IDOK, IDYES});
        m_tavik->Type(IDC_NEW_PORT, "3390");
        m_tavik->Click(IDC_CONFIRM);
        ASSERT_TRUE(guard::WaitFor([this] { return !m_watcher->Waiting().empty(); }, kGenerous));
    }

    // The same with a listener that takes ten seconds to stop; returns as
    // the restart begins.
    void ApplyNowWithASlowListener()
    {
        m_listener.reset();
        m_listener =
            std::make_unique<CStandInService>(CStandInService::Options{false, true, "TermService", nullptr, false, 10000});
        ASSERT_TRUE(m_listener->Start()) << m_listener->Error();
        Start();
        m_watcher->Answer({IDOK, IDOK, IDYES});
        m_tavik->Type(IDC_NEW_PORT, "3390");
        m_tavik->Click(IDC_CONFIRM);
    }

    // The boxes of a change to 3390 applied at once, with the keep question.
    void ExpectApplied(const std::vector<SeenBox>& seen)
    {
        ASSERT_GE(seen.size(), 4u);
        const int left = SecondsIn(seen[3].text);
        EXPECT_GT(left, 60) << "five minutes to confirm, less the restart";
        EXPECT_LE(left, 300);
        ExpectBoxes({seen.begin(), seen.begin() + 4}, {box::Question(3390), box::DoneWithFirewall(3390),
                                                       box::ApplyNow(3390, 3389), box::KeepNewPort(3390, left, 3389)});
        EXPECT_EQ(seen[2].defaultButton, IDNO) << "Enter never applies a change by accident";
        EXPECT_EQ(seen[3].defaultButton, IDNO) << "nor keeps a port nobody came through";
    }

    reg::Snapshot Changed() const
    {
        reg::Snapshot s = reg::AfterChange(m_before, 3390, 3389);
        s.rules = fw::operator+(reg::BuiltInRules(), fw::TavikRules(3390));
        return s;
    }
    // The listener's settings and the old openings back, the new port's kept.
    reg::Snapshot BackButNewPortOpen() const
    {
        reg::Snapshot s = m_before;
        s.keys[reg::kFirewallList].values["3390:TCP"] = Changed().keys[reg::kFirewallList].values["3390:TCP"];
        s.rules = fw::operator+(m_before.rules, fw::TavikRules(3390));
        return s;
    }

    GuardOutcome LastOutcome()
    {
        CGuardRecord r;
        return ReadGuardRecord(&r) ? r.outcome : GuardOutcome::None;
    }
    void ExpectNoGuard() { guard::ExpectGone([] { RunCtl({"status"}); }); }

    std::unique_ptr<fw::CUsing> m_firewall;
    std::unique_ptr<CStandInService> m_listener;
    std::unique_ptr<TavikProcess> m_tavik;
    std::unique_ptr<MessageBoxWatcher> m_watcher;
    reg::Snapshot m_before;
};
} // namespace

TEST_F(TavikGuard, ApplyNowThenKeepTheNewPort)
{
    ApplyNow();
    // While it waits: the listener is on 3390 and the guard, a copy of Tavik.exe, runs.
    EXPECT_NE(m_listener->Log().find("TermService listen 3390\n"), std::string::npos) << m_listener->Log();
    EXPECT_EQ(guard::Service().state, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(FileBytes(guard::Folder() + "\\tavik-guard.exe"), FileBytes(BuildDir() + "\\ui\\Tavik.exe"));
    m_watcher->Answer({IDYES, IDOK});
    std::vector<SeenBox> seen = m_watcher->Settled(5);
    ExpectApplied(seen);
    ExpectBoxes({seen.begin() + 4, seen.end()}, {box::Notice(Tr(L"已确认，远程桌面端口保持为 3390。", L"Confirmed. The Remote Desktop port stays 3390."))});
    EXPECT_EQ(reg::TakeSnapshot(), Changed());
    EXPECT_EQ(LastOutcome(), GuardOutcome::Confirmed);
    EXPECT_EQ(m_tavik->Text(IDC_CURRENT_PORT), L"3390");
    ExpectNoGuard();
}

TEST_F(TavikGuard, ApplyNowThenGoBack)
{
    ApplyNow();
    m_watcher->Answer({IDNO, IDOK});
    std::vector<SeenBox> seen = m_watcher->Settled(5);
    ExpectApplied(seen);
    ExpectBoxes({seen.begin() + 4, seen.end()},
                {box::Notice(Tr(L"已改回端口 3389，远程桌面服务已重新启动。",
                                L"Changed back to port 3389. The Remote Desktop service has been restarted."))});
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
    EXPECT_EQ(LastOutcome(), GuardOutcome::RevertedOnRequest);
    EXPECT_EQ(m_tavik->Text(IDC_CURRENT_PORT), L"3389");
    EXPECT_NE(m_listener->Log().find("TermService listen 3389\nTermService start\n", 30), std::string::npos)
        << "back on 3389: " << m_listener->Log();
    ExpectNoGuard();
}

// The question's seconds go on counting while it is open. Then the guard
// goes back: the question goes, what happened is told, and the current-port
// box shows the port in force.
TEST_F(TavikGuard, AQuestionThatNoLongerHoldsGoesAway)
{
    ApplyNow();
    const HWND question = FindWindowOf(m_tavik->Pid(), IsMessageBox);
    ASSERT_NE(question, nullptr);
    const int first = SecondsIn(ReadMessageBox(question).text);
    ::Sleep(2500);
    const std::wstring later = ReadMessageBox(question).text;
    EXPECT_LE(SecondsIn(later), first - 2) << "the text is kept current";
    EXPECT_GE(SecondsIn(later), first - 3);
    EXPECT_EQ(later, box::KeepNewPortText(3390, SecondsIn(later), 3389));
    guard::SetDeadline(NowUtc());
    ASSERT_TRUE(guard::WaitFor([this] { return m_watcher->Seen().size() == 4; }, kGenerous));
    m_watcher->Answer({IDOK});
    std::vector<SeenBox> seen = m_watcher->Settled(5);
    ExpectApplied(seen);
    EXPECT_TRUE(seen[3].withdrawn) << "Tavik closed the question itself";
    ExpectBoxes({seen.begin() + 4, seen.end()},
                {box::Notice(Tr(L"截止时间前没有人确认。\n\n已改回端口 3389，远程桌面服务已重新启动。",
                                L"Nobody confirmed before the deadline.\n\nChanged back to port 3389. The Remote Desktop "
                                L"service has been restarted."))});
    EXPECT_TRUE(guard::WaitFor([this] { return m_tavik->Text(IDC_CURRENT_PORT) == L"3389"; }, kGenerous));
    EXPECT_EQ(LastOutcome(), GuardOutcome::RevertedNoConfirmation);
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
    ExpectNoGuard();
}

// No listener runs when the dialog asks whether to change the port without
// a guard; it has started by the time the admin says Yes. What can be
// guarded is read again under the gate: the change is guarded after all.
TEST_F(TavikGuard, AChangeThatBecameGuardableWhileAskedIsGuarded)
{
    m_listener.reset();
    Start();
    m_watcher->Answer({IDOK});
    m_tavik->Type(IDC_NEW_PORT, "3390");
    m_tavik->Click(IDC_CONFIRM);
    ASSERT_TRUE(guard::WaitFor([this] { return m_watcher->Seen().size() == 1 && !m_watcher->Waiting().empty(); },
                               kGenerous));
    EXPECT_EQ(m_watcher->Waiting(), box::Unguarded(3390).text);
    m_listener = std::make_unique<CStandInService>(CStandInService::Options{false, true});
    ASSERT_TRUE(m_listener->Start()) << m_listener->Error();
    m_watcher->Answer({IDYES, IDOK, IDNO, IDOK});
    ExpectBoxes(m_watcher->Settled(5), {box::Question(3390), box::Unguarded(3390), box::DoneWithFirewall(3390),
                                        box::ApplyNow(3390, 3389), box::ArmedForNextStart(3390, 3389)});
    CPendingChange pending;
    ASSERT_TRUE(ReadPendingChange(&pending));
    EXPECT_EQ(pending.port, 3390);
    EXPECT_EQ(pending.previousPort, 3389);
    EXPECT_TRUE(pending.waitingForRestart);
    EXPECT_EQ(guard::Service().state, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(RunCtl({"revert"}).exitCode, 0u);
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
}

// No to applying now: the change waits for the next start under the guard,
// and says so; the listener is not touched. While it waits, the system menu
// offers both ends of it, and going back restarts nothing.
TEST_F(TavikGuard, NoToApplyNowGuardsTheNextStart)
{
    Start();
    m_watcher->Answer({IDOK, IDOK, IDNO, IDOK});
    m_tavik->Type(IDC_NEW_PORT, "3390");
    m_tavik->Click(IDC_CONFIRM);
    ExpectBoxes(m_watcher->Settled(4), {box::Question(3390), box::DoneWithFirewall(3390), box::ApplyNow(3390, 3389),
                                        box::ArmedForNextStart(3390, 3389)});
    CPendingChange pending;
    ASSERT_TRUE(ReadPendingChange(&pending));
    EXPECT_TRUE(pending.waitingForRestart);
    EXPECT_EQ(pending.windowMs, 600000u);
    EXPECT_EQ(guard::Service().state, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(reg::TakeSnapshot(), Changed());
    EXPECT_EQ(m_listener->Log(), "TermService listen 3389\nTermService start\n") << "not restarted";

    // Keeping a port the listener is not on yet is refused, and says why.
    // Going back asks first, with No the default; No leaves it waiting.
    m_watcher->Answer({IDOK, IDNO});
    ::PostMessageW(m_tavik->Main(), WM_SYSCOMMAND, 0x0020, 0);
    ASSERT_TRUE(m_watcher->WaitForBoxes(5, kGenerous));
    ::PostMessageW(m_tavik->Main(), WM_SYSCOMMAND, 0x0030, 0);
    ASSERT_TRUE(m_watcher->WaitForBoxes(6, kGenerous));
    m_tavik->Sync();
    EXPECT_EQ(m_watcher->Seen()[5].defaultButton, IDNO);
    EXPECT_EQ(reg::TakeSnapshot(), Changed()) << "No changes nothing";
    EXPECT_TRUE(ReadPendingChange(&pending));
    m_watcher->Answer({IDYES, IDOK});
    ::PostMessageW(m_tavik->Main(), WM_SYSCOMMAND, 0x0030, 0);
    std::vector<SeenBox> seen = m_watcher->Settled(8);
    ExpectBoxes({seen.begin() + 4, seen.end()},
                {box::Error(Tr(L"远程桌面服务还没有在端口 3390 上监听，所以不能确认。\n\n重启计算机后，新端口要得到确认才会保留。\n\n" +
                                   box::kWhatConfirmsZh,
                               L"The Remote Desktop service is not listening on port 3390 yet, so the change cannot be "
                               L"confirmed.\n\nAfter the computer restarts, the new port is kept only once it is "
                               L"confirmed.\n\n" + box::kWhatConfirmsEn)),
                 box::AskRevert(3389), box::AskRevert(3389),
                 box::Notice(Tr(L"已改回端口 3389。远程桌面服务一直在这个端口上监听，无需重启。",
                                L"Changed back to port 3389. The Remote Desktop service never stopped listening on it, "
                                L"so no restart is needed."))});
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
    EXPECT_EQ(m_tavik->Text(IDC_CURRENT_PORT), L"3389");
    EXPECT_EQ(m_listener->Log(), "TermService listen 3389\nTermService start\n");
    ExpectNoGuard();
}

// The listener takes ten seconds to stop: the dialog answers all along,
// shows what it waits for with its controls off, and asks as before.
TEST_F(TavikGuard, TheDialogAnswersWhileTheListenerRestarts)
{
    ApplyNowWithASlowListener();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(guard::WaitFor([this] { return m_watcher->Seen().size() >= 3; }, kGenerous));
    DWORD slowest = 0, answers = 0;
    bool sawWaiting = false, sawDisabled = false;
    const DWORD started = ::GetTickCount();
    while (m_watcher->Waiting().empty() && ::GetTickCount() - started < 60000) {
        const DWORD before = ::GetTickCount();
        DWORD_PTR ignored = 0;
        ASSERT_NE(::SendMessageTimeoutW(m_tavik->Main(), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &ignored), 0)
            << "no answer within a second, " << before - started << " ms into the restart";
        slowest = std::max<DWORD>(slowest, ::GetTickCount() - before);
        ++answers;
        const std::wstring line = m_tavik->Text(IDC_SLOGAN);
        sawWaiting |= line.rfind(Tr(L"正在重启远程桌面服务，请稍候……（",
                                   L"Restarting the Remote Desktop service, please wait... ("), 0) == 0;
        sawDisabled |= !::IsWindowEnabled(m_tavik->Item(IDC_CONFIRM));
        ::Sleep(100);
    }
    EXPECT_GE(::GetTickCount() - started, 9000u) << "the stop took its ten seconds";
    EXPECT_LT(slowest, 1000u);
    EXPECT_GT(answers, 50u);
    EXPECT_TRUE(sawWaiting) << "what it waits for is shown";
    EXPECT_TRUE(sawDisabled) << "its controls are off meanwhile";
    EXPECT_TRUE(::IsWindowEnabled(m_tavik->Item(IDC_CONFIRM))) << "and on again after";
    EXPECT_EQ(m_tavik->Text(IDC_SLOGAN).find(Tr(L"正在重启", L"Restarting")), std::wstring::npos);
    m_watcher->Answer({IDYES, IDOK});
    std::vector<SeenBox> seen = m_watcher->Settled(5);
    ExpectApplied(seen);
    EXPECT_EQ(LastOutcome(), GuardOutcome::Confirmed);
}

// Closed while the listener restarts: the change is seen through under its
// guard, and the dialog goes; the guard is in charge.
TEST_F(TavikGuard, ClosedWhileTheListenerRestartsTheGuardStays)
{
    ApplyNowWithASlowListener();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(guard::WaitFor([this] { return m_listener->Log().find("stop-request") != std::string::npos; }, kGenerous));
    ::PostMessageW(m_tavik->Main(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(m_tavik->WaitForExit(kGenerous));
    EXPECT_EQ(m_watcher->Seen().size(), 3u) << "nothing more shown";
    CPendingChange pending;
    ASSERT_TRUE(ReadPendingChange(&pending));
    EXPECT_FALSE(pending.reverting);
    EXPECT_NE(m_listener->Log().find("TermService listen 3390\n"), std::string::npos) << m_listener->Log();
    EXPECT_EQ(guard::Service().state, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(reg::TakeSnapshot(), Changed());
}

// The guard confirms by a connection while the question is open: the
// question goes, and who came through is told.
TEST_F(TavikGuard, AConnectionConfirmsWhileTheQuestionIsOpen)
{
    ApplyNow();
    // The guard's own confirmation once its proof holds: a connection from
    // outside with an administrator's session from the same address (Wine
    // lists no sessions, so the guard's proof itself is tested in-process).
    ASSERT_EQ(ConfirmByConnection("198.18.0.2", "TAVIK\\admin"), ConfirmResult::Confirmed);
    ASSERT_TRUE(guard::WaitFor([this] { return m_watcher->Seen().size() == 4; }, kGenerous));
    m_watcher->Answer({IDOK});
    std::vector<SeenBox> seen = m_watcher->Settled(5);
    ExpectApplied(seen);
    EXPECT_TRUE(seen[3].withdrawn);
    ExpectBoxes({seen.begin() + 4, seen.end()},
                {box::Notice(Tr(L"TAVIK\\admin 从 198.18.0.2 通过新端口连上了远程桌面，端口 3390 已保留。",
                                L"TAVIK\\admin connected to Remote Desktop from 198.18.0.2 through the new port. Port 3390 "
                                L"is kept."))});
    EXPECT_EQ(LastOutcome(), GuardOutcome::ConfirmedByConnection);
    EXPECT_EQ(reg::TakeSnapshot(), Changed());
    ExpectNoGuard();
}

// Started while a change waits: the question right after start-up.
TEST_F(TavikGuard, StartedWhileAChangeWaitsItAsks)
{
    CtlRun arm = RunCtl({"set", "3390", "--restart-service", "--revert-after", "600"});
    ASSERT_EQ(arm.exitCode, 0u) << arm.err;
    ASSERT_TRUE(guard::WaitFor([this] { return m_listener->Log().find("listen 3390") != std::string::npos; }, kGenerous));
    Start();
    EXPECT_EQ(m_tavik->Text(IDC_CURRENT_PORT), L"3390");
    m_watcher->Answer({IDYES, IDOK});
    std::vector<SeenBox> seen = m_watcher->Settled(2);
    ASSERT_EQ(seen.size(), 2u);
    const int left = SecondsIn(seen[0].text);
    EXPECT_GT(left, 500);
    ExpectBoxes(seen, {box::KeepNewPort(3390, left, 3389),
                       box::Notice(Tr(L"已确认，远程桌面端口保持为 3390。", L"Confirmed. The Remote Desktop port stays 3390."))});
    EXPECT_EQ(LastOutcome(), GuardOutcome::Confirmed);
    EXPECT_EQ(reg::TakeSnapshot(), Changed());
    ExpectNoGuard();
}

// Opened while a change waits for the listener's next start: the
// current-port box holds the port in the keys, and the frame around it says
// that this port waits for the next start, until the change is gone.
TEST_F(TavikGuard, StartedWhileAChangeWaitsForTheNextStartItSaysSo)
{
    CtlRun arm = RunCtl({"set", "3390"});
    ASSERT_EQ(arm.exitCode, 0u) << arm.err;
    Start();
    m_tavik->Sync();
    EXPECT_EQ(m_tavik->Text(IDC_CURRENT_PORT), L"3390");
    EXPECT_EQ(m_tavik->Text(IDC_FRAME),
              Tr(L"端口 3390 在远程桌面服务下次启动后生效", L"Port 3390 takes effect at the next start"));
    m_watcher->Answer({IDOK});
    ASSERT_EQ(RunCtl({"revert"}).exitCode, 0u);
    ExpectBoxes(m_watcher->Settled(1),
                {box::Notice(Tr(L"已改回端口 3389。远程桌面服务一直在这个端口上监听，无需重启。",
                                L"Changed back to port 3389. The Remote Desktop service never stopped listening on it, "
                                L"so no restart is needed."))});
    m_tavik->Sync();
    EXPECT_EQ(m_tavik->Text(IDC_CURRENT_PORT), L"3389");
    EXPECT_EQ(m_tavik->Text(IDC_FRAME), Tr(L"Tavik - 远程桌面端口修改工具", L"Tavik - Remote Desktop Port Changer"));
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
}

// The listener cannot be restarted: back to the old port at once, and said so.
TEST_F(TavikGuard, ARestartThatFailsGoesBackAtOnce)
{
    Start("fail:advapi32.dll!ControlService:1:0:5");
    m_watcher->Answer({IDOK, IDOK, IDYES, IDOK});
    m_tavik->Type(IDC_NEW_PORT, "3390");
    m_tavik->Click(IDC_CONFIRM);
    ExpectBoxes(m_watcher->Settled(4),
                {box::Question(3390), box::DoneWithFirewall(3390), box::ApplyNow(3390, 3389),
                 box::Error(Tr(L"重启远程桌面服务失败：远程桌面服务拒绝停止（错误 5）。\n\n已改回端口 3389。",
                               L"The Remote Desktop service could not be restarted: the Remote Desktop service refused "
                               L"to stop (error 5).\n\nChanged back to port 3389."))});
    EXPECT_EQ(m_tavik->Text(IDC_CURRENT_PORT), L"3389");
    // The listener never left 3389: nothing of the change stays.
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
    EXPECT_EQ(LastOutcome(), GuardOutcome::RevertedRestartFailed);
    ExpectNoGuard();
}

// The guard cannot be armed: nothing is written, and the first thing said
// after the question is why; the listener is never touched.
TEST_F(TavikGuard, AnArmingThatFailsChangesNothing)
{
    ASSERT_TRUE(guard::PutFileWhereTheFolderGoes());
    Start();
    m_watcher->Answer({IDOK, IDOK});
    m_tavik->Type(IDC_NEW_PORT, "3390");
    m_tavik->Click(IDC_CONFIRM);
    const std::vector<SeenBox> seen = m_watcher->Settled(2);
    guard::RemoveFileWhereTheFolderGoes();
    ExpectBoxes(seen, {box::Question(3390), box::ArmFailed(guard::FolderTakenWhy(guard::InTheWay::File))});
    EXPECT_EQ(m_tavik->Text(IDC_CURRENT_PORT), L"3389");
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
    EXPECT_EQ(m_listener->Log(), "TermService listen 3389\nTermService start\n") << "not restarted";
    EXPECT_FALSE(guard::Service().exists);
}

// tavikctl tries a change while the dialog's apply-now question is open:
// the dialog's change is guarded already, so tavikctl's is refused and
// writes nothing; whatever the answer, the change that waits is the dialog's.
struct OpenQuestionCase {
    const char* name;
    int answer; // 0: the dialog is killed instead
    bool waitingForRestart; // afterwards
    friend void PrintTo(const OpenQuestionCase& c, std::ostream* os) { *os << c.name; }
};
class DuringTheQuestion : public TavikGuard, public ::testing::WithParamInterface<OpenQuestionCase> {};

TEST_P(DuringTheQuestion, TavikctlIsRefusedAndTheDialogsChangeWaits)
{
    const OpenQuestionCase& c = GetParam();
    Start();
    m_watcher->Answer({IDOK, IDOK});
    m_tavik->Type(IDC_NEW_PORT, "3390");
    m_tavik->Click(IDC_CONFIRM);
    // Two answered, the third waiting.
    ASSERT_TRUE(guard::WaitFor([this] { return m_watcher->Seen().size() == 2 && !m_watcher->Waiting().empty(); },
                               kGenerous));
    EXPECT_EQ(m_watcher->Waiting(), box::ApplyNow(3390, 3389).text);
    // Guarded from the write on: armed for the next start, under the guard.
    CPendingChange pending;
    ASSERT_TRUE(ReadPendingChange(&pending));
    EXPECT_EQ(pending.port, 3390);
    EXPECT_TRUE(pending.waitingForRestart);
    EXPECT_EQ(guard::Service().state, static_cast<DWORD>(SERVICE_RUNNING));
    const reg::Snapshot open = reg::TakeSnapshot();
    EXPECT_EQ(open, Changed());

    CtlRun run = RunCtl({"set", "3391", "--restart-service", "--revert-after", "60"});
    EXPECT_EQ(run.exitCode, 3u);
    EXPECT_EQ(run.out, "");
    // As status has it: the change waits for the next start.
    EXPECT_EQ(run.err, Line(Tr(L"端口 3390 的修改正在等待远程桌面服务下次启动，在此之前原端口 3389 照常可用：请先运行 "
                               L"tavikctl revert 撤销它，或等它生效并确认后，再修改。重启远程桌面服务会让它立即生效，当前所有远程桌面会话都会断开。",
                               L"The change to port 3390 waits for the Remote Desktop service's next start, and until "
                               L"then the old port 3389 works as before: run tavikctl revert to undo it, or wait until it "
                               L"takes effect and confirm it, then make another change. A restart of the Remote Desktop "
                               L"service applies it now, and drops every current Remote Desktop session.")));
    EXPECT_EQ(reg::TakeSnapshot(), open);

    if (c.answer == 0) {
        // Killed with its question open: the change stays, guarded.
        m_watcher.reset();
        HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, m_tavik->Pid());
        ASSERT_NE(process, nullptr);
        EXPECT_TRUE(::TerminateProcess(process, 1));
        ::CloseHandle(process);
        ASSERT_TRUE(m_tavik->WaitForExit(kGenerous));
        EXPECT_EQ(guard::Service().state, static_cast<DWORD>(SERVICE_RUNNING));
    } else if (c.answer == IDYES) {
        m_watcher->Answer({IDYES});
        // Applied: the keep-or-revert question, once the listener is on 3390.
        ASSERT_TRUE(guard::WaitFor([this] { return m_watcher->Seen().size() == 3 && !m_watcher->Waiting().empty(); },
                                   kGenerous));
        const std::wstring keep = m_watcher->Waiting();
        EXPECT_EQ(keep, box::KeepNewPortText(3390, SecondsIn(keep), 3389));
    } else {
        m_watcher->Answer({IDNO, IDOK});
        ExpectBoxes(m_watcher->Settled(4), {box::Question(3390), box::DoneWithFirewall(3390), box::ApplyNow(3390, 3389),
                                            box::ArmedForNextStart(3390, 3389)});
    }
    ASSERT_TRUE(ReadPendingChange(&pending));
    EXPECT_EQ(pending.port, 3390);
    EXPECT_EQ(pending.previousPort, 3389);
    EXPECT_EQ(pending.waitingForRestart, c.waitingForRestart);
    EXPECT_EQ(reg::TakeSnapshot(), Changed());
    m_tavik.reset();
    EXPECT_EQ(RunCtl({"revert"}).exitCode, 0u);
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
}

INSTANTIATE_TEST_SUITE_P(Answers, DuringTheQuestion,
                         ::testing::Values(OpenQuestionCase{"Yes", IDYES, false}, OpenQuestionCase{"No", IDNO, true},
                                           OpenQuestionCase{"Killed", 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another change is armed while the dialog's question is open: OK then
// writes nothing, because the dialog asks again right before the write.
TEST_F(TavikGuard, ASecondChangeDuringAnOpenQuestionIsRefused)
{
    Start();
    m_tavik->Type(IDC_NEW_PORT, "3391");
    m_tavik->Click(IDC_CONFIRM);
    ASSERT_TRUE(guard::WaitFor([this] { return !m_watcher->Waiting().empty(); }, kGenerous));
    CtlRun armed = RunCtl({"set", "3390", "--restart-service"});
    ASSERT_EQ(armed.exitCode, 0u) << armed.err;
    const reg::Snapshot pending = reg::TakeSnapshot();
    m_watcher->Answer({IDOK, IDOK});
    ExpectBoxes(m_watcher->Settled(2),
                {box::Question(3391),
                 box::PendingInDialog(3390)});
    EXPECT_EQ(reg::TakeSnapshot(), pending) << "3391 was never written";
    CPendingChange waiting;
    EXPECT_TRUE(ReadPendingChange(&waiting) && waiting.port == 3390);
    EXPECT_EQ(RunCtl({"revert"}).exitCode, 0u);
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
}

// The dialog's change applied at once and kept: on record as tavikctl's
// are, with the dialog's program. Tavik.exe's ReportEventW calls are kept
// by the injected library, as Wine writes no events.
TEST_F(TavikGuard, TheDialogsChangeIsOnRecord)
{
    // The test programs' folder is shared with the tests beside this one.
    const std::string file = TestDir() + "\\events-" + UniqueTag() + ".txt";
    Start("events:" + file);
    m_watcher->Answer({IDOK, IDOK, IDYES});
    m_tavik->Type(IDC_NEW_PORT, "3390");
    m_tavik->Click(IDC_CONFIRM);
    ASSERT_TRUE(guard::WaitFor([this] { return m_watcher->Seen().size() == 3 && !m_watcher->Waiting().empty(); },
                               kGenerous));
    CPendingChange pending;
    ASSERT_TRUE(ReadPendingChange(&pending));
    const std::string deadline(FormatUtc(pending.deadline));
    m_watcher->Answer({IDYES, IDOK});
    ASSERT_TRUE(guard::WaitFor([] { return !guard::Service().exists; }, kGenerous));
    std::vector<hook::Event> events;
    ASSERT_TRUE(guard::WaitFor([&] { return (events = hook::CEventRecorder::Read(file.c_str())).size() >= 5; },
                               kGenerous));
    ::DeleteFileA(file.c_str());
    const std::wstring tavik = L"Tavik.exe";
    const WORD info = EVENTLOG_INFORMATION_TYPE;
    ExpectEvents(events, {{event_id::kGuardArmed, info, {L"3390", L"3389", L"600"}},
                          {event_id::kChangeGuarded, info, {L"3390", L"3389", tavik}},
                          {event_id::kApplied, info, {L"3390", L"3389", std::wstring(deadline.begin(), deadline.end())}},
                          {event_id::kConfirmedByHand, info, {L"3390", L"3389", tavik}},
                          {event_id::kGuardRemoved, info, {}}});
}
