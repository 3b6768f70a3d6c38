// Restarts of the machine around a change under its guard, in phases that
// reboot_test.sh runs with the prefix shut down and booted again in between
// (Wine ends a prefix's services with its last process, as a shutdown does,
// and starts automatic services again at the next boot). The phases hand
// over what they need in files beside this program.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <fstream>

#include "CtlProcess.h"
#include "FilterEngine.h"
#include "Firewall.h"
#include "GuardState.h"
#include "Launch.h"
#include "Peer.h"
#include "Registry.h"
#include "Services.h"
#include "Sockets.h"
#include "GuardRecords.h"
#include "PendingChange.h"

namespace {
using guard::kGenerous;

std::string File(const char* name) { return TestDir() + "\\" + name; }

void SaveTime(const char* name, UtcTime t) { std::ofstream(File(name), std::ios::trunc) << t; }
UtcTime LoadTime(const char* name)
{
    UtcTime t = 0;
    std::ifstream(File(name)) >> t;
    return t;
}

// A machine with its listener on 3389, started with the machine.
void LayMachine()
{
    ASSERT_TRUE(PortsFree({3389, 3390}));
    guard::Reset();
    reg::LayMachine(reg::Machine::Fresh);
    fw::StoreRule("{00000000-0000-0000-0000-000000003389}", fw::RuleText(6, 3389, L"远程桌面端口 (TCP)", L"Tavik"));
    fw::Use(fw::Api::StandIn);
    // As on Windows, the listener starts with the machine.
    CStandInService listener({false, true, "TermService", nullptr, true});
    ASSERT_TRUE(listener.Start()) << listener.Error();
    listener.Keep();
    reg::SaveSnapshot(reg::TakeSnapshot(), File("before.txt"));
}

// Then a change to 3390 applied at once under a guard whose deadline is
// secondsLeft away.
void Arm(int secondsLeft)
{
    LayMachine();
    if (::testing::Test::HasFatalFailure()) return;
    CtlRun run = RunCtl({"set", "3390", "--restart-service", "--revert-after", "600"});
    ASSERT_EQ(run.exitCode, 0u) << run.err;
    ASSERT_EQ(guard::Service().state, static_cast<DWORD>(SERVICE_RUNNING));
    const UtcTime deadline = NowUtc() + secondsLeft * kUtcSecond;
    guard::SetDeadline(deadline);
    SaveTime("deadline.txt", deadline);
}

// Or a change to 3390 for the listener's next start, which is the boot.
void ArmForNextStart()
{
    LayMachine();
    if (::testing::Test::HasFatalFailure()) return;
    CtlRun run = RunCtl({"set", "3390"});
    ASSERT_EQ(run.exitCode, 0u) << run.err;
    CPendingChange pending;
    ASSERT_TRUE(ReadPendingChange(&pending));
    ASSERT_TRUE(pending.waitingForRestart);
    ASSERT_FALSE(pending.counting);
}

// Everything as it was before the change, and nothing of the guard left.
void ExpectReverted()
{
    CGuardRecord record;
    ASSERT_TRUE(guard::WaitFor([&] { return ReadGuardRecord(&record); }, kGenerous));
    EXPECT_EQ(record.outcome, GuardOutcome::RevertedNoConfirmation);
    EXPECT_EQ(record.detail, "");
    EXPECT_GE(record.time, LoadTime("deadline.txt")) << "not before the deadline";
    EXPECT_EQ(reg::TakeSnapshot(), reg::LoadSnapshot(File("before.txt")));
    EXPECT_TRUE(guard::WaitFor([] { return CStandInService::SharedLog().find("TermService listen 3389\n") != std::string::npos; },
                               kGenerous))
        << "the listener back on 3389: " << CStandInService::SharedLog();
    guard::ExpectGone([] { RunCtl({"status"}); });
    CStandInService::RemoveInstalled();
    fw::Use(fw::Api::WineStub);
}
} // namespace

TEST(Reboot, BeforeDeadlineArm) { Arm(600); }

// Booted again before the deadline: the guard is back, has not gone back at
// boot, and goes back at the deadline, not before. (The deadline is moved
// near only now, so that a slow boot cannot pass it.)
TEST(Reboot, BeforeDeadlineRevertsOnTime)
{
    ASSERT_LT(NowUtc(), LoadTime("deadline.txt"));
    ASSERT_TRUE(guard::WaitFor([] { return guard::Service().state == SERVICE_RUNNING; }, kGenerous))
        << "the guard started with the machine";
    ::Sleep(3000); // a guard that went back at boot would have done so by now
    CGuardRecord record;
    EXPECT_FALSE(ReadGuardRecord(&record)) << "nothing done before the deadline";
    CPendingChange pending;
    EXPECT_TRUE(ReadPendingChange(&pending));
    const UtcTime deadline = NowUtc() + 5 * kUtcSecond;
    guard::SetDeadline(deadline);
    SaveTime("deadline.txt", deadline);
    ExpectReverted();
}

TEST(Reboot, AfterDeadlineArm) { Arm(3); }

// Down past the deadline with three seconds left: the time the machine was
// off does not count, so the guard goes back once those seconds have passed
// after the boot.
TEST(Reboot, AfterDeadlineRevertsAtBoot)
{
    ASSERT_GT(NowUtc(), LoadTime("deadline.txt"));
    ExpectReverted();
}

TEST(Reboot, NextStartArm) { ArmForNextStart(); }

// The boot is the listener's next start: it listens on 3390, the window
// begins, and nobody connects or confirms, so the change goes back.
TEST(Reboot, NextStartWindowBeginsAtBoot)
{
    CPendingChange pending;
    ASSERT_TRUE(guard::WaitFor([&] { return ReadPendingChange(&pending) && !pending.waitingForRestart; }, kGenerous))
        << "the window began: " << CStandInService::SharedLog();
    EXPECT_TRUE(pending.counting);
    EXPECT_GT(pending.timeLeftMs, 500000u);
    EXPECT_NE(CStandInService::SharedLog().find("TermService listen 3390\n"), std::string::npos);
    const UtcTime deadline = NowUtc() + 5 * kUtcSecond;
    guard::SetDeadline(deadline);
    SaveTime("deadline.txt", deadline);
    ExpectReverted();
}

TEST(Reboot, NextStartConnectionArm) { ArmForNextStart(); }

// After the boot someone comes in through 3390 from outside and stays. Wine
// lists no Remote Desktop session for it, so the connection alone proves
// nothing: the change waits for a confirmation by hand, and status says so.
TEST(Reboot, NextStartConfirmedByConnection)
{
    ASSERT_TRUE(CPeerConnection::Available()) << "the suite's second machine";
    ASSERT_TRUE(guard::WaitFor([] { return CStandInService::SharedLog().find("TermService listen 3390\n") != std::string::npos; },
                               kGenerous));
    CPeerConnection peer(3390, 90);
    ASSERT_TRUE(peer.WaitConnected(30000)) << peer.Report();
    CPendingChange pending;
    ASSERT_TRUE(guard::WaitFor([&] { return ReadPendingChange(&pending) && pending.unproven == kPeerAddress; }, kGenerous))
        << RunCtl({"status", "--json"}).out << peer.Report() << CStandInService::SharedLog();
    CtlRun confirm = RunCtl({"confirm"});
    EXPECT_EQ(confirm.exitCode, 0u) << confirm.err;
    CGuardRecord record;
    ASSERT_TRUE(ReadGuardRecord(&record));
    EXPECT_EQ(record.outcome, GuardOutcome::Confirmed);
    reg::Snapshot kept = reg::AfterChange(reg::LoadSnapshot(File("before.txt")), 3390, 3389);
    kept.rules = fw::operator+(reg::BuiltInRules(), fw::TavikRules(3390));
    EXPECT_EQ(reg::TakeSnapshot(), kept) << "3389's rules went once the listener had left it";
    guard::ExpectGone([] { RunCtl({"status"}); });
    CStandInService::RemoveInstalled();
    fw::Use(fw::Api::WineStub);
}

TEST(Reboot, NextStartReservedArm) { ArmForNextStart(); }

// The system keeps 3390 from programs from this boot on: the listener
// cannot take it, and when the window after the guard's start has passed,
// the change goes back.
TEST(Reboot, NextStartPortReservedAtBoot)
{
    ASSERT_TRUE(guard::WaitFor([] { return CStandInService::SharedLog().find("TermService listen 3390 failed\n") != std::string::npos; },
                               kGenerous))
        << CStandInService::SharedLog();
    CPendingChange pending;
    ASSERT_TRUE(guard::WaitFor([&] { return ReadPendingChange(&pending) && pending.counting; }, kGenerous))
        << "the time counts from the guard's start after the boot";
    EXPECT_TRUE(pending.waitingForRestart);
    // The time counts, and what it waits for is still the listener.
    CtlRun json = RunCtl({"status", "--json"});
    EXPECT_NE(json.out.find("\"waitingFor\":\"restart\""), std::string::npos) << json.out;
    const UtcTime deadline = NowUtc() + 3 * kUtcSecond;
    guard::SetDeadline(deadline);
    SaveTime("deadline.txt", deadline);
    ExpectReverted();
}

namespace {
// The machine with the stand-in filter engine, and its listener as on
// Windows (NetworkService, its own SID in its token), started with the
// machine; a change to 3390 under a guard, applied at once or for the next
// start. The filters are in place before the machine goes down.
void ArmFiltered(bool now)
{
    ASSERT_TRUE(PortsFree({3389, 3390}));
    guard::Reset();
    wfp_test::Clear();
    wfp_test::Use(wfp_test::Engine::StandIn);
    reg::LayMachine(reg::Machine::Fresh);
    fw::StoreRule("{00000000-0000-0000-0000-000000003389}", fw::RuleText(6, 3389, L"远程桌面端口 (TCP)", L"Tavik"));
    fw::Use(fw::Api::StandIn);
    CStandInService::Options o;
    o.listen = true;
    o.autoStart = true;
    o.account = "NT AUTHORITY\\NetworkService";
    o.sidType = 1;
    CStandInService listener(o);
    ASSERT_TRUE(listener.Start()) << listener.Error();
    listener.Keep();
    reg::SaveSnapshot(reg::TakeSnapshot(), File("before.txt"));
    CtlRun run = now ? RunCtl({"set", "3390", "--restart-service", "--revert-after", "600"}) : RunCtl({"set", "3390"});
    ASSERT_EQ(run.exitCode, 0u) << run.err;
    wfp_test::ExpectTavikSet(wfp_test::Read(), 3389, {wfp_test::kTermServiceSid, "S-1-5-18"});
}

// After the boot: the set is there once, as it was (persistent: the stand-in
// forgets what is not at a boot, and the guard made it again at its start,
// replacing it); a program without rights never gets 3389 while the change
// waits; at the deadline the listener is back on 3389, and the set is gone.
void ExpectFilteredAfterBoot()
{
    ASSERT_TRUE(guard::WaitFor([] { return guard::Service().state == SERVICE_RUNNING; }, kGenerous));
    ASSERT_TRUE(guard::WaitFor([] { return CStandInService::SharedLog().find("TermService listen 3390\n") != std::string::npos; },
                               kGenerous))
        << CStandInService::SharedLog();
    wfp_test::ExpectTavikSet(wfp_test::Read(), 3389, {wfp_test::kTermServiceSid, "S-1-5-18"});
    CPendingChange pending;
    ASSERT_TRUE(ReadPendingChange(&pending));
    EXPECT_TRUE(pending.oldPortReserved);
    {
        CPortRacer racer(3389);
        ASSERT_TRUE(racer.Started());
        ASSERT_TRUE(guard::WaitFor([] { return wfp_test::Decisions().find("port_racer.exe") != std::string::npos; },
                                   kGenerous))
            << "the racer was refused: " << wfp_test::Decisions();
        EXPECT_EQ(racer.Log().find("held"), std::string::npos) << racer.Log();
    }
    const UtcTime deadline = NowUtc() + 3 * kUtcSecond;
    guard::SetDeadline(deadline);
    SaveTime("deadline.txt", deadline);
    ExpectReverted();
    EXPECT_TRUE(guard::WaitFor([] { return wfp_test::Read().Empty(); }, kGenerous));
    wfp_test::Use(wfp_test::Engine::WineStub);
    wfp_test::Clear();
}
} // namespace

TEST(Reboot, FilteredArm) { ArmFiltered(true); }
TEST(Reboot, FilteredAfterBoot) { ExpectFilteredAfterBoot(); }
TEST(Reboot, FilteredNextStartArm) { ArmFiltered(false); }
TEST(Reboot, FilteredNextStartAtBoot) { ExpectFilteredAfterBoot(); }
