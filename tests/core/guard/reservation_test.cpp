// The old port kept by the filtering platform for the listener and the
// system, from the arming of a change to its end: tavikctl arms and places
// the filters, the guard (a service) makes them again and removes them, the
// stand-in filter engine (tests/wfp/) keeps them in its store, and the
// wineserver's preloaded library enforces them on every bind and listen in
// the prefix. The listener is the stand-in, as the real one runs: as
// NetworkService, with its own service SID in its token.
#include "GuardFixture.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "FilterEngine.h"
#include "GuardLeftovers.h"
#include "Lang.h"
#include "Launch.h"
#include "PortFilters.h"
#include "PortOwners.h"
#include "WinePath.h"

using namespace guard_fixture;

namespace {
using wfp_test::kTermServiceSid;

std::wstring ReservedSentence(int port)
{
    const std::wstring p = std::to_wstring(port);
    return Tr(L"原端口 " + p + L" 已由 Windows 筛选平台保留：在这个修改被确认或改回之前，只有远程桌面服务和系统能使用它。",
              L"The old port " + p + L" is reserved by the Windows Filtering Platform: until this change is confirmed or "
                                     L"goes back, only the Remote Desktop service and the system can use it.");
}

std::wstring NotReservedSentence(int port, const std::wstring& why)
{
    const std::wstring p = std::to_wstring(port);
    return Tr(L"原端口 " + p + L" 没有被 Windows 筛选平台保留：" + why +
                  L"远程桌面服务离开它以后，由 Tavik 的自动改回服务自己占住它，直到这个修改被确认或改回。",
              L"The old port " + p + L" is not reserved by the Windows Filtering Platform: " + why +
                  L" Once the Remote Desktop service has left it, Tavik's revert service holds it itself until this "
                  L"change is confirmed or goes back.");
}

bool Marked() { return guard::ValueExists(guard::kRootKey, "OldPortFilters"); }

class Reserved : public Guard {
protected:
    void SetUp() override
    {
        m_engine = std::make_unique<wfp_test::CUsing>(wfp_test::Engine::StandIn);
        Guard::SetUp();
        if (HasFatalFailure()) return;
        StartWindowsListener(1);
        m_before = reg::TakeSnapshot();
    }

    void TearDown() override
    {
        Guard::TearDown();
        m_engine.reset();
    }

    // As the real one: NetworkService, with the SID type given.
    void StartWindowsListener(DWORD sidType)
    {
        m_listener.reset();
        CStandInService::Options o;
        o.listen = true;
        o.account = "NT AUTHORITY\\NetworkService";
        o.sidType = sidType;
        m_listener = std::make_unique<CStandInService>(o);
        ASSERT_TRUE(m_listener->Start()) << m_listener->Error();
    }

    std::unique_ptr<wfp_test::CUsing> m_engine;
};

// bind_attempts.exe, as a program of the same user without an
// administrator's rights; with go, it binds and then waits for that file
// before it listens.
class CBindAttempts {
public:
    explicit CBindAttempts(int port, const std::string& go = "")
    {
        char temp[MAX_PATH];
        ::GetTempPathA(MAX_PATH, temp);
        m_log = std::string(temp) + "tavik-binds-" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(::GetTickCount64()) + ".log";
        const std::string exe = WinePath(TAVIK_BIND_ATTEMPTS);
        std::string command = "\"" + exe + "\" " + std::to_string(port) + " \"" + m_log + "\"";
        if (!go.empty()) command += " --bind-then-listen \"" + go + "\"";
        STARTUPINFOA si{};
        si.cb = sizeof si;
        HANDLE token = LimitedToken();
        if (token && !LaunchProgram(exe, command, CREATE_NO_WINDOW, si, m_info, {}, "", token)) m_info = {};
        if (token) ::CloseHandle(token);
    }
    CBindAttempts(const CBindAttempts&) = delete;
    CBindAttempts& operator=(const CBindAttempts&) = delete;
    ~CBindAttempts()
    {
        if (m_info.hProcess) {
            ::TerminateProcess(m_info.hProcess, 1);
            ::WaitForSingleObject(m_info.hProcess, 10000);
            ::CloseHandle(m_info.hProcess);
            ::CloseHandle(m_info.hThread);
        }
        ::DeleteFileA(m_log.c_str());
    }
    bool Started() const { return m_info.hProcess != nullptr; }
    std::string Log() const
    {
        std::ifstream in(m_log, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool Logged(const std::string& line) const
    {
        return guard::WaitFor([&] { return Log().find(line + "\n") != std::string::npos; }, kGenerous);
    }

private:
    PROCESS_INFORMATION m_info{};
    std::string m_log;
};

// Where in the shared log a line begins, or npos.
size_t LineAt(const std::string& log, const std::string& line)
{
    return log.find(line);
}
} // namespace

// Applying at once: the filters are placed, in one transaction, before the
// listener is stopped, exactly as they should be; status, set and its JSON
// say that the old port is reserved.
TEST_F(Reserved, TheOldPortIsReservedBeforeTheListenerStops)
{
    Arm();
    const wfp_test::Store s = wfp_test::Read();
    wfp_test::ExpectTavikSet(s, 3389, {kTermServiceSid, "S-1-5-18"});
    EXPECT_TRUE(Marked());
    const std::string log = CStandInService::SharedLog();
    const size_t placed = LineAt(log, " FwpmTransactionCommit0 0 filters permit:3389");
    const size_t stopped = LineAt(log, "TermService stop-request\n");
    ASSERT_NE(placed, std::string::npos) << log;
    ASSERT_NE(stopped, std::string::npos) << log;
    EXPECT_LT(placed, stopped) << log;
    // Every add and delete inside a transaction.
    for (const std::string& call : wfp_test::Calls(log)) {
        if (call.find("Add0") != std::string::npos || call.find("Delete") != std::string::npos) {
            EXPECT_EQ(call.substr(call.size() - 4), " txn") << call;
        }
    }

    EXPECT_NE(m_arm.out.find(Line(ReservedSentence(3389))), std::string::npos) << m_arm.out;
    CtlRun status = RunCtl({"status"});
    EXPECT_NE(status.out.find(Line(ReservedSentence(3389))), std::string::npos) << status.out;
    CtlRun json = RunCtl({"status", "--json"});
    EXPECT_NE(json.out.find("\"oldPortReserved\":true"), std::string::npos) << json.out;
    CPendingChange pending;
    ASSERT_TRUE(ReadPendingChange(&pending));
    EXPECT_TRUE(pending.oldPortReserved);
}

// The attack, with the filtering platform's stand-in: a program of a user
// without an administrator's rights binds 3389 every millisecond, TCP and
// UDP, IPv4 and IPv6. Started before the change, it never gets the IPv4
// port the listener leaves (it may hold what the listener never held, from
// before the change, until the guard ends it); started again once the
// listener has moved, and each time it ends, it gets nothing at all, while
// the guard takes the old port and the listener takes it back at the
// deadline. The stand-in refused it, and let the guard and the listener
// through.
TEST_F(Reserved, NoRacerEverBindsAReservedOldPort)
{
    auto first = std::make_unique<CPortRacer>(3389);
    ASSERT_TRUE(first->Started());
    Arm();
    // The program the guard runs, as the service manager starts it.
    const std::string image = guard::Service().image;
    const std::string guardProgram = image.substr(1, image.find('"', 1) - 1);
    ASSERT_TRUE(guard::WaitFor([] { return OldPortHeld(); }, kGenerous)) << first->Log();
    const std::string firstLog = first->Log();
    EXPECT_EQ(firstLog.find("held tcp4"), std::string::npos) << firstLog;
    EXPECT_EQ(firstLog.find("held udp4"), std::string::npos) << firstLog;
    first.reset();

    // The moment that remains: the way back, when the guard lets go and the
    // listener binds. The filters stay until the change has ended (their
    // removal made to fail, so that the racer's log can be read while they
    // are still there).
    std::unique_ptr<CPortRacer> racer = std::make_unique<CPortRacer>(3389);
    ASSERT_TRUE(racer->Started());
    std::string log;
    wfp_test::Fail("DeleteFails", ERROR_ACCESS_DENIED);
    guard::SetDeadline(NowUtc());
    const DWORD started = ::GetTickCount();
    while (LastOutcome() != GuardOutcome::RevertedNoConfirmation && ::GetTickCount() - started < kGenerous) {
        if (racer->Ended(0)) {
            log += racer->Log();
            racer = std::make_unique<CPortRacer>(3389);
        }
        ::Sleep(20);
    }
    ASSERT_EQ(LastOutcome(), GuardOutcome::RevertedNoConfirmation);
    log += racer->Log();
    EXPECT_EQ(log.find("held"), std::string::npos) << log;
    EXPECT_TRUE(guard::WaitFor([] { return ListenerListensOn(3389); }, 5000));
    const std::string decisions = wfp_test::Decisions();
    for (const char* line : {"refused bind4 3389 ", "refused bind6 3389 "}) {
        const size_t at = decisions.find(line);
        ASSERT_NE(at, std::string::npos) << line << "\n" << decisions;
        EXPECT_NE(decisions.find("port_racer.exe", at), std::string::npos) << decisions;
    }
    EXPECT_NE(decisions.find("allowed bind4 3389 " + guardProgram), std::string::npos)
        << "the guard's hold: " << decisions;
    EXPECT_NE(decisions.find("allowed listen4 3389 "), std::string::npos) << decisions;
    EXPECT_NE(decisions.find("standin_service.exe"), std::string::npos) << decisions;
    racer.reset();

    // Their removal failed: the next start of a program of Tavik's removes them.
    EXPECT_FALSE(wfp_test::Read().Empty());
    EXPECT_TRUE(Marked());
    wfp_test::Fail("DeleteFails", 0);
    RunCtl({"status"});
    EXPECT_TRUE(wfp_test::Read().Empty());
    EXPECT_FALSE(Marked());
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
    ExpectNoGuard();
}

// However the change ends, its filters go with it, and the mark that they
// may be there: kept, put back by hand, put back at the deadline, or its
// arming taken back because the write that followed failed. For the next
// start too: placed at the arming, while the listener still runs on the old
// port (which they let it keep), and gone with the change.
TEST_F(Reserved, TheFiltersGoWhenTheChangeEnds)
{
    struct Case {
        const char* name;
        std::vector<std::string> arm;
        std::function<void()> end;
        GuardOutcome outcome;
    };
    const std::vector<std::string> now{"set", "3390", "--restart-service", "--revert-after", "600"};
    const std::vector<std::string> nextStart{"set", "3390"};
    for (const Case& c : {Case{"confirmed", now, [] { EXPECT_EQ(RunCtl({"confirm"}).exitCode, 0u); }, GuardOutcome::Confirmed},
                          Case{"put back by hand", now, [] { EXPECT_EQ(RunCtl({"revert"}).exitCode, 0u); },
                               GuardOutcome::RevertedOnRequest},
                          Case{"put back at the deadline", now, [] { guard::SetDeadline(NowUtc()); },
                               GuardOutcome::RevertedNoConfirmation},
                          Case{"for the next start, put back by hand", nextStart,
                               [] { EXPECT_EQ(RunCtl({"revert"}).exitCode, 0u); }, GuardOutcome::RevertedOnRequest}}) {
        SCOPED_TRACE(c.name);
        CtlRun armed = RunCtl(c.arm);
        ASSERT_EQ(armed.exitCode, 0u) << armed.err;
        wfp_test::ExpectTavikSet(wfp_test::Read(), 3389, {kTermServiceSid, "S-1-5-18"});
        EXPECT_NE(armed.out.find(Line(ReservedSentence(3389))), std::string::npos) << armed.out;
        c.end();
        ASSERT_TRUE(guard::WaitFor([&] { return LastOutcome() == c.outcome; }, kGenerous));
        EXPECT_TRUE(guard::WaitFor([] { return wfp_test::Read().Empty() && !Marked(); }, kGenerous))
            << wfp_test::Read().filters.size() << " filters left";
        ExpectNoGuard();
        const int now = c.outcome == GuardOutcome::Confirmed ? 3390 : 3389;
        ASSERT_TRUE(guard::WaitFor([now] { return ListenerListensOn(now); }, kGenerous));
        if (c.outcome == GuardOutcome::Confirmed) {
            // Back to 3389 for the next case, as the machine was.
            reg::LayMachine(reg::Machine::Fresh);
            StartWindowsListener(1);
        }
    }
    // The write that follows the arming fails: the arming is taken back, its filters with it.
    CtlRun failed = RunCtl({"set", "3390"}, "failvalue:PortNumber:5");
    EXPECT_EQ(failed.exitCode, 4u) << failed.err;
    EXPECT_NE(CStandInService::SharedLog().find(" FwpmTransactionCommit0 0 filters permit:3389"), std::string::npos)
        << "placed before the write";
    EXPECT_TRUE(wfp_test::Read().Empty());
    EXPECT_FALSE(Marked());
    EXPECT_FALSE(guard::KeyExists(guard::kPendingKey));
}

// Where no filter can be had, the change is guarded as before, and what is
// said is that the old port is held but not reserved, with why: Wine's own
// engine (a stub), an engine that is stopped, a filter refused in the middle
// of the transaction (which is aborted, and nothing of it stays), a commit
// refused, and a listener whose token would not carry its SID (which a
// filter would keep off its own port). Nothing of Tavik's is left in the
// engine, and a set an earlier change left goes.
TEST_F(Reserved, WithoutFiltersTheOldPortIsHeldButNotReserved)
{
    struct Case {
        const char* name;
        std::function<void()> make;
        std::wstring why;
    };
    const Case cases[] = {
        {"Wine's own engine", [] { wfp_test::Use(wfp_test::Engine::WineStub); },
         Tr(L"无法使用筛选引擎（错误 1764）。", L"the filter engine cannot be used (error 1764).")},
        {"the engine stopped", [] { wfp_test::Fail("OpenFails", EPT_S_NOT_REGISTERED); },
         Tr(L"无法使用筛选引擎（错误 1753）。", L"the filter engine cannot be used (error 1753).")},
        {"a filter refused", [] {
             wfp_test::Fail("FilterAddFails", static_cast<DWORD>(FWP_E_INVALID_WEIGHT));
             wfp_test::Fail("FilterAddFailsAt", 5);
         },
         Tr(L"筛选引擎没有接受 Tavik 的筛选器（错误 0x80320025）。",
            L"the filter engine did not accept Tavik's filters (error 0x80320025).")},
        {"the commit refused", [] { wfp_test::Fail("CommitFails", static_cast<DWORD>(FWP_E_TXN_ABORTED)); },
         Tr(L"筛选引擎没有接受 Tavik 的筛选器（错误 0x8032000F）。",
            L"the filter engine did not accept Tavik's filters (error 0x8032000F).")},
        {"the listener's SID not in its token", [this] { StartWindowsListener(0); },
         Tr(L"远程桌面服务的令牌中没有它自己的服务 SID（它的 SID 类型为“无”），筛选器无法把它与其他程序区分开。",
            L"the Remote Desktop service's token does not carry its own service SID (its SID type is none), so no "
            L"filter can tell it from other programs.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // What an earlier change left, for another port.
        wfp_test::Use(wfp_test::Engine::StandIn);
        const char* exempt[] = {"S-1-5-18"};
        ASSERT_TRUE(wfp::ReservePort(3391, exempt, 1).Ok());
        guard::SetRootValue("OldPortFilters", 3391);
        c.make();
        CtlRun armed = RunCtl({"set", "3390", "--restart-service", "--revert-after", "600"});
        ASSERT_EQ(armed.exitCode, 0u) << armed.err;
        EXPECT_NE(armed.out.find(Line(NotReservedSentence(3389, c.why))), std::string::npos) << armed.out;
        CtlRun status = RunCtl({"status"});
        EXPECT_NE(status.out.find(Line(NotReservedSentence(3389, c.why))), std::string::npos) << status.out;
        EXPECT_NE(RunCtl({"status", "--json"}).out.find("\"oldPortReserved\":false"), std::string::npos);
        // Guarded as before: the guard holds the old port itself.
        EXPECT_TRUE(guard::WaitFor([] { return OldPortHeld(); }, kGenerous));
        // Where the engine takes a removal (which a refused commit refuses too).
        const std::string name = c.name;
        const bool removable = name == "a filter refused" || name == "the listener's SID not in its token";
        if (std::string(c.name) == "a filter refused") {
            EXPECT_NE(CStandInService::SharedLog().find(" FwpmTransactionAbort0 txn"), std::string::npos);
        }
        // The earlier set is gone where the engine took its removal; and
        // nothing of this change's was ever stored.
        wfp_test::Fail("OpenFails", 0);
        wfp_test::Fail("FilterAddFails", 0);
        wfp_test::Fail("CommitFails", 0);
        wfp_test::Use(wfp_test::Engine::StandIn);
        const wfp_test::Store left = wfp_test::Read();
        if (removable) {
            EXPECT_TRUE(left.Empty()) << left.filters.size() << " filters left";
            EXPECT_FALSE(Marked());
        } else {
            // Nothing took them: the mark stays, and the change's end tries again.
            EXPECT_EQ(left.filters.size(), 8u);
            EXPECT_TRUE(Marked());
        }
        EXPECT_EQ(RunCtl({"revert"}).exitCode, 0u);
        EXPECT_TRUE(guard::WaitFor([] { return wfp_test::Read().Empty() && !Marked(); }, kGenerous));
        ExpectNoGuard();
        EXPECT_EQ(reg::TakeSnapshot(), m_before);
        if (std::string(c.name) == "the listener's SID not in its token") StartWindowsListener(1);
    }
}

// A set of Tavik's that an earlier change left (for another port, or for
// this one) is replaced by the new change's, never doubled: one provider,
// one sublayer, eight filters, for the new change's old port.
TEST_F(Reserved, ALeftoverSetIsReplacedNotDoubled)
{
    const char* exempt[] = {"S-1-5-18"};
    ASSERT_TRUE(wfp::ReservePort(3391, exempt, 1).Ok());
    ASSERT_EQ(wfp_test::Read().filters.size(), 8u);
    Arm();
    wfp_test::ExpectTavikSet(wfp_test::Read(), 3389, {kTermServiceSid, "S-1-5-18"});
    EXPECT_EQ(RunCtl({"revert"}).exitCode, 0u);
    EXPECT_TRUE(guard::WaitFor([] { return wfp_test::Read().Empty(); }, kGenerous));
}

// What an uninstall runs takes Tavik's filters away, whatever the state says
// of them (here, nothing: its key is gone); refuses while a change waits;
// and where the engine cannot be asked while filters of Tavik's may be
// there, says so and keeps the rest for the next try.
TEST_F(Reserved, TheUninstallTakesTheFiltersAway)
{
    Arm();
    CtlRun refused = RunCtl({kRemoveLeftoversArgument});
    EXPECT_EQ(refused.exitCode, 3u);
    wfp_test::ExpectTavikSet(wfp_test::Read(), 3389, {kTermServiceSid, "S-1-5-18"});
    EXPECT_EQ(RunCtl({"revert"}).exitCode, 0u);
    ASSERT_TRUE(guard::WaitFor([] { return wfp_test::Read().Empty(); }, kGenerous));
    ExpectNoGuard();

    const char* exempt[] = {"S-1-5-18"};
    ASSERT_TRUE(wfp::ReservePort(3389, exempt, 1).Ok());
    guard::SetRootValue("OldPortFilters", 3389);
    wfp_test::Fail("OpenFails", EPT_S_NOT_REGISTERED);
    CtlRun down = RunCtl({kRemoveLeftoversArgument});
    EXPECT_EQ(down.exitCode, 4u);
    EXPECT_EQ(down.err, Line(Tr(L"无法从 Windows 筛选平台中删除 Tavik 的筛选器（错误 0x000006D9）。请在基本筛选引擎服务（BFE）运行时再运行一次 tavikctl --remove-leftovers。",
                                L"Could not remove Tavik's filters from the Windows Filtering Platform (error 0x000006D9). Run "
                                L"tavikctl --remove-leftovers again while the Base Filtering Engine service (BFE) runs.")));
    EXPECT_TRUE(Marked());
    EXPECT_EQ(wfp_test::Read().filters.size(), 8u);
    wfp_test::Fail("OpenFails", 0);

    guard::Reset(); // the key, and with it the mark, gone
    ASSERT_FALSE(Marked());
    CtlRun removed = RunCtl({kRemoveLeftoversArgument});
    EXPECT_EQ(removed.exitCode, 0u) << removed.err;
    EXPECT_TRUE(wfp_test::Read().Empty());
    // Under Wine's own engine, where nothing of Tavik's can be, nothing fails.
    wfp_test::Use(wfp_test::Engine::WineStub);
    EXPECT_EQ(RunCtl({kRemoveLeftoversArgument}).exitCode, 0u);
}

// The filters never stand in the way back: tavikctl, which they keep off the
// old port like any program of the admin's, goes back while the guard is
// down (so that nothing holds the old port), and the listener, which they
// let through, takes it.
TEST_F(Reserved, TheFiltersNeverStopTheWayBack)
{
    Arm();
    ASSERT_TRUE(guard::WaitFor([] { return OldPortHeld(); }, kGenerous));
    guard::StopService();
    // Its hold went with its process; its mark too, as if it had let go.
    HKEY pending = nullptr;
    ASSERT_EQ(::RegOpenKeyExA(HKEY_LOCAL_MACHINE, guard::kPendingKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &pending),
              ERROR_SUCCESS);
    ::RegDeleteValueA(pending, "OldPortHeld");
    ::RegCloseKey(pending);
    CHeldPort probe(3389, SOCK_DGRAM, AF_INET);
    EXPECT_FALSE(probe.Held()) << "the admin's own program, kept off the reserved port";
    CtlRun revert = RunCtl({"revert"});
    EXPECT_EQ(revert.exitCode, 0u) << revert.out << revert.err;
    EXPECT_EQ(LastOutcome(), GuardOutcome::RevertedOnRequest);
    EXPECT_TRUE(guard::WaitFor([] { return ListenerListensOn(3389); }, 5000));
    EXPECT_TRUE(wfp_test::Read().Empty());
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
}

// The guard's start (at a boot, or after it ended by accident) makes the
// set again for the change that waits: where the engine could not be had at
// the arming and can now, and where the set went meanwhile; status says so.
TEST_F(Reserved, TheGuardsStartMakesTheSetAgain)
{
    wfp_test::Fail("OpenFails", EPT_S_NOT_REGISTERED);
    Arm();
    ASSERT_TRUE(wfp_test::Read().Empty());
    CPendingChange pending;
    ASSERT_TRUE(ReadPendingChange(&pending));
    EXPECT_FALSE(pending.oldPortReserved);
    wfp_test::Fail("OpenFails", 0);
    for (const char* when : {"the engine back", "the set taken away by hand"}) {
        SCOPED_TRACE(when);
        guard::StopService();
        guard::StartService();
        ASSERT_TRUE(guard::WaitFor([] { return wfp_test::Read().filters.size() == 8u; }, kGenerous));
        wfp_test::ExpectTavikSet(wfp_test::Read(), 3389, {kTermServiceSid, "S-1-5-18"});
        ASSERT_TRUE(guard::WaitFor([&] { return ReadPendingChange(&pending) && pending.oldPortReserved; }, kGenerous));
        EXPECT_NE(RunCtl({"status"}).out.find(Line(ReservedSentence(3389))), std::string::npos);
        wfp_test::Clear();
    }
    EXPECT_EQ(RunCtl({"revert"}).exitCode, 0u);
    EXPECT_TRUE(wfp_test::Read().Empty());
}

// Every way a program without an administrator's rights knows to take the
// old port is refused while Tavik's set is in place: TCP and UDP, IPv4 and
// IPv6, all addresses and loopback, SO_REUSEADDR and SO_EXCLUSIVEADDRUSE,
// an IPv6 socket for both families; and a socket it bound to the part the
// listener never held, before the set was placed, cannot listen once it is.
// What is free of the port (as the same program finds once the set is gone)
// the filters refuse with WSAEACCES, as Windows refuses what a filter
// blocks; what the listener holds stays refused as in use (Wine's server
// answers a bind on a held address itself, before it binds).
TEST_F(Reserved, EveryWayToTakeAReservedPortIsRefused)
{
    char temp[MAX_PATH];
    ::GetTempPathA(MAX_PATH, temp);
    const std::string go = std::string(temp) + "tavik-binds-go-" + std::to_string(::GetCurrentProcessId());
    ::DeleteFileA(go.c_str());
    auto early = std::make_unique<CBindAttempts>(3389, go);
    ASSERT_TRUE(early->Started());
    ASSERT_TRUE(early->Logged("bound tcp6 0")) << early->Log();
    ASSERT_TRUE(early->Logged("bound tcp4 10048")) << "the listener's: " << early->Log();
    // The set Tavik places for a change, placed here by the test itself.
    const char* exempt[] = {kTermServiceSid, "S-1-5-18"};
    ASSERT_TRUE(wfp::ReservePort(3389, exempt, 2).Ok());
    ::CloseHandle(::CreateFileA(go.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(early->Logged("done 0")) << early->Log();
    EXPECT_NE(early->Log().find("listen tcp6 10013\n"), std::string::npos) << early->Log();
    early.reset();
    ::DeleteFileA(go.c_str());

    const auto errors = [](const CBindAttempts& run) {
        std::map<std::string, std::string> found;
        std::istringstream lines(run.Log());
        for (std::string line; std::getline(lines, line);)
            if (line != "done 0") found[line.substr(0, line.rfind(' '))] = line.substr(line.rfind(' ') + 1);
        return found;
    };
    CBindAttempts reserved(3389);
    ASSERT_TRUE(reserved.Logged("done 0")) << reserved.Log();
    const std::map<std::string, std::string> refused = errors(reserved);
    ASSERT_TRUE(wfp::RemovePortFilters().Ok());
    CBindAttempts free(3389);
    ASSERT_TRUE(free.Logged("done 0")) << free.Log();
    const std::map<std::string, std::string> unreserved = errors(free);
    ASSERT_EQ(refused.size(), 13u);
    ASSERT_EQ(unreserved.size(), 13u);
    int freeWays = 0;
    for (const auto& [way, error] : unreserved) {
        SCOPED_TRACE(way);
        if (error == "0") {
            ++freeWays;
            EXPECT_EQ(refused.at(way), "10013");
        } else {
            EXPECT_NE(refused.at(way), "0");
        }
    }
    EXPECT_EQ(freeWays, 5) << "IPv6, TCP and UDP, in their ways, free of the listener: " << free.Log();
}

// An old port that something else keeps (here another provider's block for
// everyone, as an excluded port range would keep it) is no filter of
// Tavik's: where Tavik placed none, going back waits for it, and the
// listener is not restarted onto a port it could not take.
TEST_F(Reserved, AnOldPortSomethingElseKeepsIsNotTaviksToLetThrough)
{
    StartWindowsListener(0);
    m_before = reg::TakeSnapshot();
    Arm();
    CPendingChange pending;
    ASSERT_TRUE(ReadPendingChange(&pending));
    ASSERT_FALSE(pending.oldPortReserved);
    ASSERT_TRUE(guard::WaitFor([] { return OldPortHeld(); }, kGenerous));
    guard::StopService();
    HKEY key = nullptr;
    ASSERT_EQ(::RegOpenKeyExA(HKEY_LOCAL_MACHINE, guard::kPendingKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key),
              ERROR_SUCCESS);
    ::RegDeleteValueA(key, "OldPortHeld");
    ::RegCloseKey(key);
    ASSERT_TRUE(wfp_test::PlantOthersBlock(3389));
    const std::string before = m_listener->Log();
    CtlRun held = RunCtl({"revert"});
    EXPECT_EQ(held.exitCode, 3u) << held.out << held.err;
    EXPECT_EQ(m_listener->Log(), before) << "restarted for a port it could not take";
    ASSERT_TRUE(ReadPendingChange(&pending));
    EXPECT_FALSE(pending.heldUp.IsEmpty());
    // Once it is free again, going back goes.
    wfp_test::Clear();
    EXPECT_EQ(RunCtl({"revert"}).exitCode, 0u);
    EXPECT_TRUE(guard::WaitFor([] { return ListenerListensOn(3389); }, 5000));
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
}

// An engine that cannot be had at the arming leaves no mark that Tavik's
// filters may be on the machine: nothing was placed. The uninstall, with
// the engine still down, has nothing to fail on.
TEST_F(Reserved, NoEngineLeavesNoMark)
{
    wfp_test::Fail("OpenFails", EPT_S_NOT_REGISTERED);
    Arm();
    EXPECT_FALSE(Marked());
    EXPECT_EQ(RunCtl({"revert"}).exitCode, 0u);
    ExpectNoGuard();
    CtlRun removed = RunCtl({kRemoveLeftoversArgument});
    EXPECT_EQ(removed.exitCode, 0u) << removed.err;
}
