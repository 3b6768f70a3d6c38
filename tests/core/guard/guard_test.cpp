// A change applied at once under its guard, through the real tavikctl and
// the prefix's real service control manager: the stand-in listener really
// moves to the new port, and the guard (a copy of tavikctl) really runs as
// a service. Deadlines are moved in the guard's state instead of waited out.
#include "GuardFixture.h"

#include <functional>
#include <thread>

#include "EventLog.h"
#include "ImportHook.h"
#include "Security.h"
#include "TypedRegistry.h"
#include "GuardClock.h"
#include "GuardLeftovers.h"
#include "GuardRecords.h"
#include "StateKeys.h"
#include "PendingChange.h"
#include "Launch.h"
#include "OldPortHold.h"
#include "OldPortTakers.h"
#include "GuardRevert.h"
#include "PortOwners.h"

using namespace guard_fixture;

TEST_F(Guard, ArmThenConfirmKeepsTheNewPort)
{
    Arm();
    EXPECT_EQ(m_arm.err, Line(kWarning));
    // Only what holds: nothing waits for a restart of the computer.
    EXPECT_EQ(m_arm.out, Line(L"远程桌面端口已经更改为： 3390\n\n同时已将新端口添加到防火墙例外") +
                             Line(L"远程桌面服务已重新启动。有程序在新端口 3390 上监听，但系统无法确认它就是远程桌面服务。") +
                             Out(L"如果在 ") + std::string(FormatUtc(m_pending.deadline)) +
                             Line(L"（UTC）之前没有确认，Tavik 会自动改回端口 3389。管理员从其他计算机通过新端口连上的远程桌面会话保持 30 秒后也会确认它；通过网关或 NAT 连接时只能手动确认。从新端口连接成功后，请运行：tavikctl confirm") +
                             Line(box::OldPortHeldNotReserved(3389)) + Line(ClientHint(3390)));
    EXPECT_EQ(m_pending.port, 3390);
    EXPECT_EQ(m_pending.previousPort, 3389);
    const UtcTime now = NowUtc();
    EXPECT_GT(m_pending.deadline, now + 500 * kUtcSecond);
    EXPECT_LE(m_pending.deadline, now + 600 * kUtcSecond);
    EXPECT_EQ(reg::TakeSnapshot(), Changed());

    // What the guard is: a quoted copy, automatic start, the system's account.
    guard::ServiceInfo service = guard::Service();
    EXPECT_EQ(service.image, "\"" + guard::Folder() + "\\tavik-guard.exe\" --guard");
    EXPECT_EQ(service.startType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(service.account, "LocalSystem");

    // While it waits: what confirms it, after the line that says it waits.
    CtlRun waiting = RunCtl({"status"});
    const size_t waits = waiting.out.find(Out(L"等待确认：端口 3390（原端口 3389）"));
    EXPECT_NE(waits, std::string::npos) << waiting.out;
    EXPECT_NE(waiting.out.find(Line(L"确认方式：管理员从其他计算机通过新端口连上的远程桌面会话保持 30 秒，或手动确认（tavikctl confirm，或在 Tavik 的窗口中选择“是”）；通过网关或 NAT 连接时只能手动确认"), waits),
              std::string::npos)
        << waiting.out;

    CtlRun confirm = RunCtl({"confirm"});
    EXPECT_EQ(confirm.exitCode, 0u) << confirm.err;
    EXPECT_EQ(confirm.out, Line(L"已确认，远程桌面端口保持为 3390。"));
    // Before any other program of Tavik's could clear it: confirming
    // itself leaves neither the folder nor the mark of a guard installed.
    EXPECT_FALSE(guard::FolderExists());
    EXPECT_FALSE(guard::ValueExists(guard::kRootKey, "Installed"));
    EXPECT_EQ(reg::TakeSnapshot(), Changed());
    CGuardRecord record;
    EXPECT_EQ(LastOutcome(&record), GuardOutcome::Confirmed);
    EXPECT_EQ(record.port, 3390);
    EXPECT_EQ(record.previousPort, 3389);
    ExpectNoGuard();
    EXPECT_EQ(m_listener->Log(), "TermService listen 3389\nTermService start\nTermService stop-request\n"
                                 "TermService stop\nTermService listen 3390\nTermService start\n")
        << "restarted once, by the change";

    CtlRun status = RunCtl({"status"});
    EXPECT_NE(status.out.find(Out(L"上一次的结果：已确认，保留了端口 3390（") + std::string(FormatUtc(record.time)) + Line(L" UTC）")),
              std::string::npos)
        << status.out;
    EXPECT_EQ(RunCtl({"confirm"}).exitCode, 3u) << "nothing pending any more";
}

TEST_F(Guard, ItsStateAndFolderOnlyAdministratorsAndSystemCanChange)
{
    Arm();
    // Registry DACLs Wine keeps as they are set.
    const std::string dacl = "D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)";
    EXPECT_EQ(guard::KeyDacl(guard::kRootKey), dacl);
    EXPECT_EQ(guard::KeyDacl(guard::kPendingKey), dacl);
    EXPECT_EQ(guard::KeyDacl("SOFTWARE\\Tavik\\Pending\\Snapshot"), dacl);
    // Wine keeps no file DACL of its own: it shows what the Unix permissions
    // say, with the prefix's user (an administrator here) as the owner. What
    // must hold either way: nobody else may write.
    const DWORD writes = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD |
                         DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    HANDLE token = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
    BYTE user[256];
    DWORD size = sizeof user;
    ::GetTokenInformation(token, TokenUser, user, size, &size);
    ::CloseHandle(token);
    for (const std::string& path : {guard::Folder(), guard::Folder() + "\\tavik-guard.exe"}) {
        SCOPED_TRACE(path);
        std::vector<BYTE> sd(4096);
        DWORD needed = 0;
        ASSERT_TRUE(::GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, sd.data(), 4096, &needed));
        BOOL present = FALSE, defaulted = FALSE;
        PACL acl = nullptr;
        ASSERT_TRUE(::GetSecurityDescriptorDacl(sd.data(), &present, &acl, &defaulted));
        ASSERT_TRUE(present && acl) << "a DACL, not none (which lets everyone in)";
        for (DWORD i = 0; i < acl->AceCount; ++i) {
            ACCESS_ALLOWED_ACE* ace = nullptr;
            ASSERT_TRUE(::GetAce(acl, i, reinterpret_cast<void**>(&ace)));
            if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || !(ace->Mask & writes)) continue;
            PSID sid = &ace->SidStart;
            BYTE system[SECURITY_MAX_SID_SIZE], admins[SECURITY_MAX_SID_SIZE];
            DWORD n1 = sizeof system, n2 = sizeof admins;
            ::CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &n1);
            ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &n2);
            EXPECT_TRUE(::EqualSid(sid, system) || ::EqualSid(sid, admins) ||
                        ::EqualSid(sid, reinterpret_cast<TOKEN_USER*>(user)->User.Sid))
                << "ACE " << i << " lets someone else write: " << guard::FileDacl(path);
        }
    }
}

TEST_F(Guard, NobodyConfirmsAndEverythingComesBack)
{
    Arm({"--json"});
    json::Value v;
    json::Reader reader(m_arm.out);
    ASSERT_TRUE(reader.Read(v)) << reader.Error();
    const json::Value* pending = v.Get(L"pending");
    ASSERT_TRUE(pending && pending->kind == json::Value::Object) << m_arm.out;
    EXPECT_EQ(pending->Get(L"port")->number, 3390);
    EXPECT_EQ(pending->Get(L"previousPort")->number, 3389);
    const std::string deadline(FormatUtc(m_pending.deadline));
    EXPECT_EQ(pending->Get(L"deadline")->text, std::wstring(deadline.begin(), deadline.end()));

    guard::SetDeadline(NowUtc());
    ASSERT_TRUE(guard::WaitFor([this] { return LastOutcome() == GuardOutcome::RevertedNoConfirmation; }, kGenerous));
    EXPECT_EQ(reg::TakeSnapshot(), m_before) << "byte for byte, Tavik's rules for 3389 as they were";
    EXPECT_TRUE(guard::WaitFor([this] { return m_listener->Log().find("listen 3390\nTermService start\nTermService "
                                                                      "stop-request\nTermService stop\nTermService "
                                                                      "listen 3389\n") != std::string::npos; },
                               kGenerous))
        << m_listener->Log();
    ExpectNoGuard();
    CtlRun status = RunCtl({"status", "--json"});
    json::Value s;
    json::Reader statusReader(status.out);
    ASSERT_TRUE(statusReader.Read(s)) << statusReader.Error();
    EXPECT_EQ(s.Get(L"pending")->kind, json::Value::Null);
    EXPECT_EQ(s.Get(L"lastOutcome")->Get(L"outcome")->text, L"revertedNoConfirmation");
    EXPECT_EQ(s.Get(L"lastOutcome")->Get(L"detail")->kind, json::Value::Null);
}

TEST_F(Guard, RevertNowGoesBackAtOnce)
{
    Arm();
    CtlRun revert = RunCtl({"revert"});
    EXPECT_EQ(revert.exitCode, 0u) << revert.err;
    EXPECT_EQ(revert.out, Line(L"已改回端口 3389，远程桌面服务已重新启动。"));
    EXPECT_FALSE(guard::FolderExists()) << "going back itself leaves no folder";
    EXPECT_FALSE(guard::ValueExists(guard::kRootKey, "Installed"));
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
    EXPECT_EQ(LastOutcome(), GuardOutcome::RevertedOnRequest);
    EXPECT_NE(m_listener->Log().find("listen 3390\nTermService start\nTermService stop-request\nTermService stop\n"
                                     "TermService listen 3389\n"),
              std::string::npos)
        << m_listener->Log();
    ExpectNoGuard();
    CtlRun again = RunCtl({"revert", "--json"});
    EXPECT_EQ(again.exitCode, 3u);
    EXPECT_NE(again.out.find("\"outcome\":\"nothingPending\""), std::string::npos) << again.out;
    EXPECT_FALSE(guard::FolderExists()) << "asking leaves nothing behind";
}

namespace {
// The machine's Program Files folder named, for as long as the object
// lives, in a script that code page 936 has no character for.
class CProgramFilesElsewhere {
public:
    explicit CProgramFilesElsewhere(const wchar_t* folder) : m_folder(folder)
    {
        ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY, &m_key);
        wchar_t was[MAX_PATH] = L"";
        DWORD size = sizeof was - sizeof(wchar_t);
        ::RegQueryValueExW(m_key, L"ProgramFilesDir", nullptr, nullptr, reinterpret_cast<BYTE*>(was), &size);
        m_was = was;
        ::CreateDirectoryW(folder, nullptr);
        Set(folder);
    }
    ~CProgramFilesElsewhere()
    {
        Set(m_was.c_str());
        ::RegCloseKey(m_key);
        ::RemoveDirectoryW(m_folder.c_str());
    }
    CProgramFilesElsewhere(const CProgramFilesElsewhere&) = delete;
    CProgramFilesElsewhere& operator=(const CProgramFilesElsewhere&) = delete;
    bool Ok() const { return m_key && ::GetFileAttributesW(m_folder.c_str()) != INVALID_FILE_ATTRIBUTES; }

private:
    void Set(const wchar_t* value)
    {
        ::RegSetValueExW(m_key, L"ProgramFilesDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                         static_cast<DWORD>((::lstrlenW(value) + 1) * sizeof(wchar_t)));
    }
    std::wstring m_folder, m_was;
    HKEY m_key = nullptr;
};
} // namespace

// Program Files in a language whose letters code page 936 cannot hold: the
// guard lives there all the same, under its own name, and goes again.
TEST_F(Guard, TheGuardLivesInAProgramFilesFolderOfAnyLanguage)
{
    const std::wstring programFiles = L"C:\\\u0e42\u0e1b\u0e23\u0e41\u0e01\u0e23\u0e21"; // Thai
    CProgramFilesElsewhere elsewhere(programFiles.c_str());
    ASSERT_TRUE(elsewhere.Ok());
    const std::wstring copy = programFiles + L"\\Tavik\\Guard\\tavik-guard.exe";
    Arm();
    EXPECT_EQ(guard::Service().imageWide, L"\"" + copy + L"\" --guard");
    EXPECT_NE(::GetFileAttributesW(copy.c_str()), INVALID_FILE_ATTRIBUTES);
    CtlRun revert = RunCtl({"revert"});
    EXPECT_EQ(revert.exitCode, 0u) << revert.err;
    ASSERT_TRUE(guard::WaitFor([] { return !guard::Service().exists; }, kGenerous));
    EXPECT_TRUE(guard::WaitFor([&] { return ::GetFileAttributesW((programFiles + L"\\Tavik\\Guard").c_str()) == INVALID_FILE_ATTRIBUTES; },
                               kGenerous));
    // The events' message file stays there, named by their source.
    const std::wstring events = programFiles + L"\\Tavik\\tavik-events.exe";
    EXPECT_NE(::GetFileAttributesW(events.c_str()), INVALID_FILE_ATTRIBUTES);
    CWidePath named;
    EXPECT_TRUE(eventlog::SourceFile(&named));
    EXPECT_EQ(std::wstring(named.Get()), events);
    ::DeleteFileW(events.c_str());
    ::RemoveDirectoryW((programFiles + L"\\Tavik").c_str());
    EXPECT_EQ(LastOutcome(), GuardOutcome::RevertedOnRequest);
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
}

// Going back now fails while a policy locks a listener key: the console
// says so and changes nothing more; the guard, which still runs, tries
// again and goes back once it can.
TEST_F(Guard, AGoingBackThatFailsIsFinishedByTheGuard)
{
    Arm();
    reg::LockKey(reg::kListenerKey2);
    CtlRun revert = RunCtl({"revert"});
    EXPECT_EQ(revert.exitCode, 4u);
    EXPECT_EQ(revert.err, Line(L"无法改回原来的设置（错误 5）。Tavik 的自动改回服务会再试。"));
    EXPECT_EQ(reg::TakeSnapshot(), Changed()) << "nothing put back while the key is locked";
    EXPECT_EQ(guard::Service().state, static_cast<DWORD>(SERVICE_RUNNING));
    reg::UnlockKey(reg::kListenerKey2);
    ASSERT_TRUE(guard::WaitFor([this] { return LastOutcome() == GuardOutcome::RevertedOnRequest; }, kGenerous));
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
    ExpectNoGuard();
}

// The old port's openings go back while the listener still runs on the
// new port: where they cannot (the legacy list locked), nothing is put
// back and the listener is never stopped.
TEST_F(Guard, AWayBackWhoseOpeningsCannotComeBackStopsNothing)
{
    Arm();
    const std::string log = m_listener->Log();
    reg::LockKey(reg::kFirewallList);
    CtlRun revert = RunCtl({"revert"});
    EXPECT_EQ(revert.exitCode, 4u);
    EXPECT_EQ(revert.err, Line(L"无法改回原来的设置（错误 5）。Tavik 的自动改回服务会再试。"));
    EXPECT_EQ(reg::TakeSnapshot(), Changed()) << "both keys still on the new port";
    EXPECT_EQ(m_listener->Log(), log) << "the listener was stopped";
    reg::UnlockKey(reg::kFirewallList);
}

// Confirming needs the listener on the new port; until then nothing is
// confirmed and the guard keeps waiting.
TEST_F(Guard, NoConfirmationWhileTheListenerIsNotOnTheNewPort)
{
    Arm();
    m_listener.reset(); // the listener is gone
    const reg::Snapshot armed = reg::TakeSnapshot();
    CtlRun confirm = RunCtl({"confirm"});
    EXPECT_EQ(confirm.exitCode, 8u);
    const std::string deadline(FormatUtc(m_pending.deadline));
    EXPECT_EQ(confirm.err, Line(L"远程桌面服务没有在端口 3390 上监听，未确认。如果在 " +
                                std::wstring(deadline.begin(), deadline.end()) +
                                L"（UTC）之前没有确认，Tavik 会自动改回端口 3389。"));
    CPendingChange still;
    EXPECT_TRUE(ReadPendingChange(&still));
    EXPECT_EQ(guard::Service().state, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(reg::TakeSnapshot(), armed);
    EXPECT_EQ(LastOutcome(), GuardOutcome::None);
}

// The outcome of a change is told until a newer change is made, and not after.
TEST_F(Guard, StatusTellsNothingOfAnOlderChangesOutcome)
{
    Arm();
    ASSERT_EQ(RunCtl({"revert"}).exitCode, 0u);
    CtlRun status = RunCtl({"status", "--json"});
    EXPECT_NE(status.out.find("\"lastOutcome\":{\"outcome\":\"revertedOnRequest\""), std::string::npos) << status.out;
    ASSERT_EQ(RunCtl({"set", "3391", "--no-guard"}).exitCode, 0u);
    const reg::Snapshot changed = reg::TakeSnapshot();
    status = RunCtl({"status", "--json"});
    EXPECT_NE(status.out.find("\"lastOutcome\":null"), std::string::npos) << status.out;
    status = RunCtl({"status"});
    EXPECT_EQ(status.out.find(Out(L"上一次的结果：")), std::string::npos) << status.out;
    EXPECT_EQ(reg::TakeSnapshot(), changed) << "status only reads";
}

// While a change waits, no other may start: not from the console, not from the dialog.
TEST_F(Guard, ASecondChangeWaitsForTheFirst)
{
    Arm();
    const reg::Snapshot armed = reg::TakeSnapshot();
    CtlRun run = RunCtl({"set", "3391"});
    EXPECT_EQ(run.exitCode, 3u);
    EXPECT_EQ(run.err, Line(L"端口 3390 的修改还在等待确认：请先运行 tavikctl confirm 保留它，或运行 tavikctl revert "
                            L"改回，然后再修改。"));
    run = RunCtl({"set", "3391", "--json"});
    EXPECT_EQ(run.exitCode, 3u);
    EXPECT_NE(run.out.find("\"outcome\":\"notChanged\",\"reason\":\"pending\",\"changed\":false"), std::string::npos)
        << run.out;
    EXPECT_EQ(reg::TakeSnapshot(), armed);

    MessageBoxWatcher watcher;
    watcher.Answer({IDOK});
    CScriptedPortDlg dlg;
    std::string typed;
    dlg.script = [&](CScriptedPortDlg& d) {
        ::SetWindowTextA(d.Item(IDC_NEW_PORT), "3391");
        d.OnConfirm();
        typed = d.ItemText(IDC_NEW_PORT);
    };
    dlg.DoModal();
    ExpectBoxes(watcher.Settled(1), {box::PendingInDialog(3390)});
    EXPECT_EQ(typed, "3391");
    EXPECT_EQ(reg::TakeSnapshot(), armed);
}

// The listener will not stop when the guard goes back: the guard tries
// again, says why it failed, and leaves the new port open for the listener
// that still holds it. The listener's settings and the old port's openings
// are all back.
TEST_F(Guard, AListenerThatWillNotRestartKeepsTheNewPortOpen)
{
    Arm({"--timeout", "2"});
    StartListener(true); // one that never stops, on 3390 now
    guard::SetDeadline(NowUtc());
    // Put back, and nothing listens: the guard stays, and says why.
    ASSERT_TRUE(guard::WaitFor([] {
        CPendingChange p;
        return ReadPendingChange(&p) && p.restarting;
    }, kGenerous));
    reg::Snapshot expected = m_before;
    expected.keys[reg::kFirewallList].values["3390:TCP"] = Changed().keys[reg::kFirewallList].values["3390:TCP"];
    expected.rules = fw::operator+(m_before.rules, fw::TavikRules(3390));
    EXPECT_EQ(reg::TakeSnapshot(), expected) << "the new port's openings stay while the listener may be on it";
    EXPECT_EQ(m_listener->Log(), "TermService listen 3390\nTermService start\nTermService stop-request\n")
        << "still the same listener, asked to stop";
    EXPECT_EQ(LastOutcome(), GuardOutcome::None);
    EXPECT_TRUE(guard::Service().exists) << "the guard does not give up";
    CtlRun status = RunCtl({"status"});
    // Why the last try failed: at first the stop timed out, later it is refused while one is pending.
    const size_t said = status.out.find(Out(L"正在改回端口 3389：远程桌面服务还没能重新启动（远程桌面服务"));
    EXPECT_NE(said, std::string::npos) << status.out;
    EXPECT_NE(status.out.find(Line(L"），Tavik 会继续重试"), said), std::string::npos) << status.out;
    EXPECT_EQ(status.out.find(Out(L"确认方式：")), std::string::npos) << "going back, nothing to confirm: " << status.out;

    // Once the listener can run again, the guard's next try brings it up
    // on 3389, and only then closes 3390.
    StartListener(false);
    ASSERT_TRUE(guard::WaitFor([this] { return LastOutcome() == GuardOutcome::RevertedNoConfirmation; }, kGenerous));
    CGuardRecord record;
    LastOutcome(&record);
    EXPECT_EQ(record.detail, "");
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
    ExpectNoGuard();
}

// The listener will not come up again: the guard keeps trying, with a
// pause that grows, never once a second. Each try writes why it failed into
// the pending change's state; the test writes something else there after
// each, so that the next try's write is a change that it is told of (Wine
// tells of none when a value is written as it was). The tries are counted
// over a minute.
TEST_F(Guard, AListenerThatWillNotRestartIsTriedWithGrowingPauses)
{
    Arm({"--timeout", "2"});
    StartListener(true);
    HKEY pending = nullptr;
    ASSERT_EQ(::RegOpenKeyExA(HKEY_LOCAL_MACHINE, guard::kPendingKey, 0,
                              KEY_NOTIFY | KEY_SET_VALUE | KEY_WOW64_64KEY, &pending),
              ERROR_SUCCESS);
    HANDLE written = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    auto watch = [&] {
        return ::RegNotifyChangeKeyValue(pending, FALSE, REG_NOTIFY_CHANGE_LAST_SET, written, TRUE) == ERROR_SUCCESS;
    };
    ASSERT_TRUE(watch());
    guard::SetDeadline(NowUtc());
    std::vector<DWORD> tries; // when each burst of writes began
    const DWORD began = ::GetTickCount();
    DWORD last = 0;
    while (::GetTickCount() - began < 60000) {
        if (::WaitForSingleObject(written, 1000) != WAIT_OBJECT_0) continue;
        const DWORD now = ::GetTickCount();
        if (tries.empty() || now - last > 500) tries.push_back(now);
        last = now;
        ::RegSetValueExA(pending, "Detail", 0, REG_SZ, reinterpret_cast<const BYTE*>("seen"), 5);
        ASSERT_TRUE(watch());
    }
    ::CloseHandle(written);
    ::RegCloseKey(pending);
    CPendingChange state;
    ASSERT_TRUE(ReadPendingChange(&state));
    EXPECT_TRUE(state.restarting) << "still trying";
    std::string seen;
    for (DWORD t : tries) seen += std::to_string(t - began) + " ms ";
    // The first try goes back at the deadline (itself two attempts); then
    // the guard tries again, each time after a longer pause.
    ASSERT_GE(tries.size(), 4u) << seen;
    EXPECT_LE(tries.size(), 10u) << "tried every few seconds: " << seen;
    const DWORD first = tries[2] - tries[1], latest = tries.back() - tries[tries.size() - 2];
    EXPECT_GT(latest, 2 * first) << "the pause grows: " << seen;
    // Another tool writes the new port into both keys meanwhile: the old
    // port is the way back's, which restarts the listener, never the guard's.
    reg::SetDword(reg::kListenerKey2, "PortNumber", 3390);
    reg::SetDword(reg::kListenerKey, "PortNumber", 3390);
    GuardLooked();
    EXPECT_FALSE(OldPortHeld());
    EXPECT_TRUE(CHeldPort(3389, SOCK_DGRAM, AF_INET).Held()) << "held while the way back restarts the listener";
}

// Should the guard not be installable, nothing is left changed: the
// listener keys and both ports' openings are put back at once, and the
// listener is never restarted. A reboot by Windows Update then applies no
// change that nothing could undo.
TEST_F(Guard, AnArmingThatFailsChangesNothing)
{
    struct Case {
        const char* name;
        std::string faults;
        std::wstring why;
        bool fileAsFolder;
        bool stateLocked = false;
    };
    for (const Case& c : {Case{"a file where the folder would be", "", guard::FolderTakenWhy(guard::InTheWay::File), true},
                          Case{"the failure action refused", "fail:advapi32.dll!ChangeServiceConfig2A:1:0",
                               L"无法安装自动改回服务 TavikGuard（错误 0）。请检查这台计算机是否允许管理员安装服务。", false},
                          Case{"the state's key locked", "",
                               L"无法在注册表项 HKEY_LOCAL_MACHINE\\SOFTWARE\\Tavik 中记录当前设置（错误 5）。请检查 "
                               L"Administrators 和 SYSTEM 是否有权修改这个注册表项。",
                               false, true}}) {
        SCOPED_TRACE(c.name);
        if (c.fileAsFolder) {
            ASSERT_TRUE(guard::PutFileWhereTheFolderGoes());
        }
        if (c.stateLocked) guard::LockRootKey(true);
        CtlRun run = RunCtl({"set", "3390", "--restart-service"}, c.faults);
        if (c.fileAsFolder) guard::RemoveFileWhereTheFolderGoes();
        EXPECT_EQ(run.exitCode, 6u);
        // Armed before the write: nothing was written, and the refusal is all that is said.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, Line(L"无法启用自动改回：" + c.why + L"没有做任何更改。"));
        EXPECT_EQ(reg::TakeSnapshot(), m_before) << "byte for byte, both ports' openings as they were";
        EXPECT_FALSE(guard::Service().exists);
        EXPECT_FALSE(guard::KeyExists(guard::kPendingKey));
        EXPECT_EQ(m_listener->Log(), "TermService listen 3389\nTermService start\n") << "not restarted";
        // A script is told the same: nothing changed, because the guard could not be armed.
        if (c.fileAsFolder) {
            ASSERT_TRUE(guard::PutFileWhereTheFolderGoes());
        }
        CtlRun json = RunCtl({"set", "3390", "--restart-service", "--json"}, c.faults);
        if (c.fileAsFolder) guard::RemoveFileWhereTheFolderGoes();
        EXPECT_EQ(json.exitCode, 6u);
        EXPECT_NE(json.out.find("\"outcome\":\"notChanged\",\"reason\":\"notArmed\""), std::string::npos) << json.out;
        EXPECT_EQ(reg::TakeSnapshot(), m_before);
        if (c.stateLocked) guard::LockRootKey(false);
    }
}

// Applying at once cannot flush the state to disk: nothing is restarted,
// and the change waits, guarded, for the listener's next start.
TEST_F(Guard, AFlushThatFailsLeavesTheChangeGuardedForTheNextStart)
{
    CtlRun run = RunCtl({"set", "3390", "--restart-service"}, "fail:advapi32.dll!RegFlushKey:1:5");
    EXPECT_EQ(run.exitCode, 6u);
    EXPECT_EQ(run.out, Line(L"远程桌面端口已经更改为： 3390\n\n同时已将新端口添加到防火墙例外") + Line(ClientHint(3390)));
    EXPECT_EQ(run.err, Line(kWarning) + Line(L"无法立即应用端口 3390 的修改（错误 5），远程桌面服务未重启。这个修改仍受自动改回保护，"
                                             L"等待远程桌面服务下次启动。"));
    CPendingChange pending;
    ASSERT_TRUE(ReadPendingChange(&pending));
    EXPECT_EQ(pending.port, 3390);
    EXPECT_TRUE(pending.waitingForRestart);
    // 3389's rules stay while the listener is still there.
    reg::Snapshot waiting = Changed();
    waiting.rules = fw::operator+(m_before.rules, fw::TavikRules(3390));
    EXPECT_EQ(reg::TakeSnapshot(), waiting);
    EXPECT_EQ(m_listener->Log(), "TermService listen 3389\nTermService start\n") << "not restarted";
    EXPECT_EQ(RunCtl({"revert"}).exitCode, 0u);
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
}

// Either listener key without a port to go back to: nothing is guarded,
// and so nothing is written, whatever the listener listens on.
TEST_F(Guard, NoGuardWithoutAWayBack)
{
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which ? "the first key's value a string" : "the second key without a value");
        reg::LayMachine(Machine::Fresh);
        if (which) reg::SetValue(reg::kListenerKey, "PortNumber", REG_SZ, "3389", 5);
        else ASSERT_EQ(::RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, reg::kListenerKey2, "PortNumber"), ERROR_SUCCESS);
        const reg::Snapshot before = reg::TakeSnapshot();
        CtlRun run = RunCtl({"set", "3390", "--restart-service", "--json"});
        EXPECT_EQ(run.exitCode, 6u);
        EXPECT_NE(run.out.find("\"restart\":{\"result\":\"notArmed\""), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\"changed\":false"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find(Out(L"改回端口 0")), std::string::npos) << "never a way back to port 0";
        EXPECT_EQ(reg::TakeSnapshot(), before);
        EXPECT_FALSE(guard::Service().exists);
    }
}

// A restart is guarded unless the guard is declined outright: five minutes
// by default, and --no-guard says what it gives up.
TEST_F(Guard, ARestartIsGuardedByDefault)
{
    const UtcTime before = NowUtc();
    CtlRun run = RunCtl({"set", "3390", "--restart-service"});
    ASSERT_EQ(run.exitCode, 0u) << run.err;
    CPendingChange pending;
    ASSERT_TRUE(ReadPendingChange(&pending));
    EXPECT_GE(pending.deadline, before + 300 * kUtcSecond);
    EXPECT_LE(pending.deadline, NowUtc() + 300 * kUtcSecond);
    EXPECT_EQ(RunCtl({"revert"}).exitCode, 0u);
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
}

// The listener cannot be restarted while the change is applied: back to
// the old port at once.
TEST_F(Guard, ARestartThatFailsGoesBackAtOnce)
{
    // The service refuses to stop.
    CtlRun run = RunCtl({"set", "3390", "--restart-service", "--revert-after", "600", "--json"},
                        "fail:advapi32.dll!ControlService:1:0:5");
    EXPECT_EQ(run.exitCode, 6u);
    json::Value v;
    json::Reader reader(run.out);
    ASSERT_TRUE(reader.Read(v)) << reader.Error();
    EXPECT_EQ(v.Get(L"reverted")->boolean, true);
    // Written and put back at once: for a script, nothing changed.
    EXPECT_EQ(v.Get(L"outcome")->text, L"notChanged");
    EXPECT_EQ(v.Get(L"changed")->boolean, false);
    EXPECT_EQ(v.Get(L"pending")->kind, json::Value::Null);
    EXPECT_EQ(v.Get(L"restart")->Get(L"result")->text, L"failed");
    ASSERT_EQ(v.Get(L"messages")->items.size(), 2u);
    EXPECT_EQ(v.Get(L"messages")->items[1].text,
              L"重启远程桌面服务失败：远程桌面服务拒绝停止（错误 5）。已改回端口 3389。");
    // The listener never left 3389: everything is as it was.
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
    EXPECT_EQ(LastOutcome(), GuardOutcome::RevertedRestartFailed);
    ExpectNoGuard();
}

TEST(GuardUsage, AWindowOnlyForAGuardedSet)
{
    reg::LayMachine(Machine::Fresh);
    reg::Snapshot before = reg::TakeSnapshot();
    const std::wstring help = L"运行 tavikctl --help 查看用法。";
    const struct {
        std::vector<std::string> args;
        std::wstring line;
    } cases[] = {
        {{"confirm", "3390"}, L"3390：多余的参数。" + help},
        {{"revert", "--restart-service"}, L"--restart-service：不能用于 revert。" + help},
        {{"set", "3390", "--restart-service", "--no-guard", "--revert-after", "600"},
         L"--revert-after：不能与 --no-guard 一起使用。" + help},
        {{"revert", "--no-guard"}, L"--no-guard：不能用于 revert。" + help},
    };
    for (const auto& c : cases) {
        CtlRun run = RunCtl(c.args);
        EXPECT_EQ(run.exitCode, 2u) << c.args.back();
        EXPECT_EQ(run.err, Line(c.line));
    }
    EXPECT_EQ(reg::TakeSnapshot(), before);
}

// Confirming keeps what the listener keys hold: where a key no longer holds
// the pending port, nothing is confirmed, and the guard goes on waiting.
TEST_F(Guard, NoConfirmationOnceTheKeysHoldAnotherPort)
{
    Arm();
    reg::SetDword(reg::kListenerKey, "PortNumber", 3391);
    const reg::Snapshot changed = reg::TakeSnapshot();
    CtlRun run = RunCtl({"confirm"});
    EXPECT_EQ(run.exitCode, 3u);
    EXPECT_EQ(run.err, Line(L"监听键中的端口已不是等待确认的端口 3390，所以不能确认。\n\n不确认的话，Tavik "
                            L"会在截止时间自动改回端口 3389。"));
    EXPECT_EQ(reg::TakeSnapshot(), changed);
    CPendingChange pending;
    EXPECT_TRUE(ReadPendingChange(&pending) && pending.port == 3390) << "still pending";
    EXPECT_EQ(LastOutcome(), GuardOutcome::None);
}

// A revert under way by a process alive: confirming neither keeps the
// change nor touches the state.
TEST_F(Guard, NoConfirmationWhileGoingBack)
{
    Arm();
    guard::SetReverter(::GetCurrentProcessId(), guard::ThisProcessStarted());
    guard::SetPendingValue("Phase", 2);
    const reg::Snapshot reverting = reg::TakeSnapshot();
    CtlRun run = RunCtl({"confirm", "--json"});
    EXPECT_EQ(run.exitCode, 3u);
    EXPECT_NE(run.out.find("\"outcome\":\"reverting\""), std::string::npos) << run.out;
    EXPECT_EQ(reg::TakeSnapshot(), reverting);
    CPendingChange pending;
    EXPECT_TRUE(ReadPendingChange(&pending) && pending.reverting);
    EXPECT_EQ(LastOutcome(), GuardOutcome::None);
}

// A revert claimed by a process that is gone, whose id now names a process
// alive (after a restart of the machine, say): the claim is stale, and
// going back now finishes it instead of answering "going back" for ever.
TEST_F(Guard, AStaleClaimDoesNotWedgeTheGuard)
{
    Arm();
    // The guard stopped, as by the restart that interrupted the revert.
    guard::StopService();
    // This process is alive, but it is not the one that claimed: that one
    // started in 1970.
    guard::SetReverter(::GetCurrentProcessId(), 116444736000000000ull);
    guard::SetPendingValue("Reason", static_cast<DWORD>(GuardOutcome::RevertedNoConfirmation));
    guard::SetPendingValue("Phase", 2);
    CtlRun revert = RunCtl({"revert"});
    EXPECT_EQ(revert.exitCode, 0u) << revert.err;
    EXPECT_EQ(revert.out, Line(L"已改回端口 3389，远程桌面服务已重新启动。"));
    EXPECT_FALSE(guard::FolderExists()) << "going back itself leaves no folder";
    EXPECT_FALSE(guard::ValueExists(guard::kRootKey, "Installed"));
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
    EXPECT_EQ(LastOutcome(), GuardOutcome::RevertedNoConfirmation) << "the interrupted revert keeps its reason";
    ExpectNoGuard();
}

// Once the listener has left the old port, the guard holds it, TCP and
// UDP, IPv4 and IPv6: no other program can take it and stop the way back.
// It lets go just before the listener goes back, at the deadline or on
// request, and the listener takes the port again.
namespace {
// Looks on while the listener moves: at the first answer to a hand-over
// (HandoverSeen), whether the mark of the old port was there already. Woken
// by every change under HKLM\SOFTWARE, so that it reads at once.
class CHandoverWatch {
public:
    CHandoverWatch() : m_changed(::CreateEventA(nullptr, FALSE, FALSE, nullptr)), m_stop(::CreateEventA(nullptr, TRUE, FALSE, nullptr))
    {
        ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_NOTIFY | KEY_WOW64_64KEY, &m_software);
        m_thread = std::thread([this] { Run(); });
    }
    ~CHandoverWatch() { Stop(); }
    CHandoverWatch(const CHandoverWatch&) = delete;
    CHandoverWatch& operator=(const CHandoverWatch&) = delete;
    void Stop()
    {
        if (!m_thread.joinable()) return;
        ::SetEvent(m_stop);
        m_thread.join();
        ::RegCloseKey(m_software);
        ::CloseHandle(m_changed);
        ::CloseHandle(m_stop);
    }
    bool Answered() const { return m_answered; }
    bool HeldWhenAnswered() const { return m_held; }

private:
    void Run()
    {
        const HANDLE waits[2] = {m_stop, m_changed};
        do {
            if (::RegNotifyChangeKeyValue(m_software, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, m_changed,
                                          TRUE) != ERROR_SUCCESS)
                return;
            if (guard::PendingQword("HandoverSeen") != 0) {
                m_held = OldPortHeld();
                m_answered = true;
                return;
            }
        } while (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1);
    }
    HKEY m_software = nullptr;
    HANDLE m_changed, m_stop;
    bool m_answered = false, m_held = false;
    std::thread m_thread;
};
} // namespace

TEST_F(Guard, TheGuardHoldsTheOldPortUntilItGoesBack)
{
    for (bool onRequest : {false, true}) {
        SCOPED_TRACE(onRequest ? "on request" : "at the deadline");
        // The second change starts from what the first one left: the machine as it was.
        // The listener, stopped to move, starts on the new port only once
        // the guard holds the old one: its answer to the hand-over says so.
        CHandoverWatch handover;
        Arm();
        handover.Stop();
        EXPECT_TRUE(handover.Answered());
        EXPECT_TRUE(handover.HeldWhenAnswered()) << "answered before the guard held 3389";
        EXPECT_TRUE(OldPortHeld()) << "once tavikctl set has exited";
        EXPECT_FALSE(CHeldPort(3389, SOCK_STREAM, AF_INET, true).Held());
        auto anyTaken = [] {
            for (int family : {AF_INET, AF_INET6})
                for (int type : {SOCK_STREAM, SOCK_DGRAM})
                    if (CHeldPort(3389, type, family).Held()) return true;
            return false;
        };
        ASSERT_TRUE(guard::WaitFor([&] { return !anyTaken(); }, kGenerous)) << "the guard never held 3389";
        // Held for exclusive use: nobody takes it, on all addresses or on one
        // of them. A TCP socket on one address would take a port from a
        // holder without exclusive use; here it is refused with WSAEACCES.
        for (int family : {AF_INET, AF_INET6})
            for (int type : {SOCK_STREAM, SOCK_DGRAM})
                for (const char* address : {static_cast<const char*>(nullptr), family == AF_INET ? "127.0.0.1" : "::1"}) {
                    SCOPED_TRACE(std::string(type == SOCK_STREAM ? "TCP" : "UDP") + (family == AF_INET6 ? "6 " : "4 ") +
                                 (address ? address : "all addresses"));
                    CHeldPort squatter(3389, type, family, false, address);
                    EXPECT_FALSE(squatter.Held());
                    if (type == SOCK_STREAM && address) {
                        EXPECT_EQ(squatter.Error(), WSAEACCES);
                    }
                }
        if (onRequest) {
            CtlRun run = RunCtl({"revert"});
            EXPECT_EQ(run.exitCode, 0u) << run.err;
            EXPECT_EQ(run.out, Line(L"已改回端口 3389，远程桌面服务已重新启动。"));
        } else {
            guard::SetDeadline(NowUtc());
        }
        const GuardOutcome expected = onRequest ? GuardOutcome::RevertedOnRequest : GuardOutcome::RevertedNoConfirmation;
        EXPECT_TRUE(guard::WaitFor([&] { return LastOutcome() == expected; }, kGenerous))
            << static_cast<int>(LastOutcome());
        EXPECT_EQ(reg::TakeSnapshot(), m_before);
        EXPECT_NE(m_listener->Log().rfind("TermService listen 3389\nTermService start\n"), std::string::npos)
            << m_listener->Log();
        ExpectNoGuard();
    }
}

// Going back on request, the old port taken before the guard could hold
// it (UDP on IPv6, which the listener never had): the new port stays, and
// so does the guard, which goes back by itself once the port is free. This
// test holds the socket, elevated as every program under Wine: the admin's
// own, which nobody ends, named with its program.
TEST_F(Guard, GoingBackToATakenPortWaitsUntilItIsFree)
{
    auto squatter = std::make_unique<CHeldPort>(3389, SOCK_DGRAM, AF_INET6);
    ASSERT_TRUE(squatter->Held());
    Arm();
    // The rest of it is the guard's, and the mark says so: whoever goes back
    // waits for the guard to let go of that.
    GuardLooked();
    EXPECT_EQ(OldPortHolder(), guard::Service().pid);
    EXPECT_FALSE(CHeldPort(3389, SOCK_STREAM, AF_INET).Held());
    wchar_t self[MAX_PATH];
    const std::wstring image(self, ::GetModuleFileNameW(nullptr, self, MAX_PATH));
    const std::wstring holder = L"端口 3389 已被进程 " + std::to_wstring(::GetCurrentProcessId()) + L"（" + image +
                                L"）占用，它以系统或管理员的权限运行。";
    CtlRun run = RunCtl({"revert"});
    EXPECT_EQ(run.exitCode, 3u);
    EXPECT_EQ(run.err, Line(L"暂时不能改回端口 3389：" + holder + L"为免无法连接，保留了端口 3390 和它的防火墙例外；"
                            L"原来的端口空出来后，自动改回会改回去。"));
    EXPECT_EQ(reg::TakeSnapshot(), Changed());
    EXPECT_EQ(LastOutcome(), GuardOutcome::None);
    EXPECT_TRUE(guard::Service().exists) << "the guard stays";
    CPendingChange pending;
    ASSERT_TRUE(ReadPendingChange(&pending));
    EXPECT_EQ(std::string(pending.heldUp), Cp936Text(holder.c_str()));
    CtlRun status = RunCtl({"status"});
    EXPECT_NE(status.out.find(Line(L"改回端口 3389 要等它空出来：" + holder + L"Tavik 会继续尝试")), std::string::npos)
        << status.out;
    CtlRun json = RunCtl({"status", "--json"});
    EXPECT_NE(json.out.find("\"heldUp\":\""), std::string::npos) << json.out;

    squatter.reset();
    EXPECT_TRUE(guard::WaitFor([this] { return LastOutcome() == GuardOutcome::RevertedOnRequest; }, kGenerous))
        << static_cast<int>(LastOutcome());
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
    ExpectNoGuard();
}

// Taken between the check and the restart: the listener is not seen on the
// old port, so it goes back to the new one, and both ports stay open. (The
// socket tables of tavikctl name the holder here; Wine's name none.) The
// guard, which sees the tables as they are, then goes back by itself.
TEST_F(Guard, AListenerThatCannotTakeTheOldPortGoesBackToTheNewOne)
{
    Arm();
    CtlRun run = RunCtl({"revert"}, "owner:tcp4:3389:4242");
    EXPECT_EQ(run.exitCode, 3u);
    EXPECT_EQ(run.err, Line(L"暂时不能改回端口 3389：端口 3389 已被进程 4242 占用。为免无法连接，保留了端口 3390 和它的防火墙例外；"
                            L"原来的端口空出来后，自动改回会改回去。"));
    EXPECT_NE(m_listener->Log().rfind("TermService listen 3390\nTermService start\n"), std::string::npos)
        << m_listener->Log();
    EXPECT_TRUE(guard::WaitFor([this] { return LastOutcome() == GuardOutcome::RevertedOnRequest; }, kGenerous))
        << static_cast<int>(LastOutcome());
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
    EXPECT_NE(m_listener->Log().rfind("TermService listen 3389\nTermService start\n"), std::string::npos)
        << m_listener->Log();
    ExpectNoGuard();
}

namespace {
// The wall clock as this process reads it, moved by some hours.
struct CMovedClock {
    static inline LONGLONG shift = 0;
    static inline decltype(&::GetSystemTimeAsFileTime) real = nullptr;
    static void WINAPI Call(LPFILETIME time)
    {
        real(time);
        ULONGLONG t = (static_cast<ULONGLONG>(time->dwHighDateTime) << 32 | time->dwLowDateTime) + shift;
        time->dwLowDateTime = static_cast<DWORD>(t);
        time->dwHighDateTime = static_cast<DWORD>(t >> 32);
    }
};
} // namespace

// The time left is counted on the monotonic tick: a wall clock set forward
// (time sync after boot, a restored snapshot) or back by hours neither
// ends the window early nor stretches it.
TEST_F(Guard, AClockMovedByHoursMovesNothing)
{
    Arm();
    CPendingChange before;
    ASSERT_TRUE(ReadPendingChange(&before));
    CMovedClock::real = reinterpret_cast<decltype(CMovedClock::real)>(
        hook::PatchImport("kernel32.dll", "GetSystemTimeAsFileTime", reinterpret_cast<void*>(&CMovedClock::Call)));
    ASSERT_NE(CMovedClock::real, nullptr);
    for (LONGLONG hours : {5, -5}) {
        SCOPED_TRACE(hours);
        CMovedClock::shift = hours * 3600 * static_cast<LONGLONG>(kUtcSecond);
        CPendingChange pending;
        ASSERT_TRUE(ReadPendingChange(&pending));
        EXPECT_GT(SecondsLeft(pending), 500);
        EXPECT_LE(SecondsLeft(pending), 600);
        // The deadline shown is the one recorded (by the guard, whose clock
        // did not move), not this process's clock plus the time left.
        const UtcTime apart = pending.deadline > before.deadline ? pending.deadline - before.deadline
                                                                 : before.deadline - pending.deadline;
        EXPECT_LE(apart, 2 * kUtcSecond);
    }
    hook::PatchImport("kernel32.dll", "GetSystemTimeAsFileTime", reinterpret_cast<void*>(CMovedClock::real));
}

// A record of the time left cut short, wherever: the time since the last
// record is never counted twice, so the deadline never comes early. Each
// cut is a registry write of the record that fails, after which nothing
// more is written, as after a crash there.
TEST_F(Guard, ARecordCutShortNeverBringsTheDeadlineForward)
{
    Arm();
    for (int cut : {1, 2, 3}) {
        SCOPED_TRACE(cut);
        CRegKey pending, clock;
        ASSERT_EQ(store::OpenState(guard::kPendingKey, KEY_ALL_ACCESS, pending), ERROR_SUCCESS);
        // Last recorded 5 s ago with 600 s left: 595 s are left now.
        ASSERT_EQ(store::RecordTimeLeft(pending.Get(), 600000), ERROR_SUCCESS);
        ASSERT_EQ(::RegOpenKeyExA(pending.Get(), "Clock", 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, clock.Put()), ERROR_SUCCESS);
        ASSERT_EQ(SetRegQword(clock.Get(), "Tick", ::GetTickCount64() - 5000), ERROR_SUCCESS);
        const ULONGLONG left = store::TimeLeftMs(pending.Get());
        {
            hook::CFailCalls<decltype(&::RegSetValueExA)> failing("advapi32.dll", "RegSetValueExA", {cut, cut + 1, cut + 2},
                                                                  ERROR_WRITE_FAULT);
            ASSERT_TRUE(failing.Active());
            EXPECT_NE(store::RecordTimeLeft(pending.Get(), left), ERROR_SUCCESS);
        }
        EXPECT_GE(store::TimeLeftMs(pending.Get()) + 1000, left) << "counted twice";
        EXPECT_LE(store::TimeLeftMs(pending.Get()), 600000u);
    }
}

// Whole seconds left are rounded up: 10.5 s is 11, never 10.
TEST_F(Guard, SecondsLeftRoundUp)
{
    Arm();
    guard::SetDeadline(NowUtc() + 105 * kUtcSecond / 10);
    CPendingChange pending;
    ASSERT_TRUE(ReadPendingChange(&pending));
    EXPECT_EQ(SecondsLeft(pending), 11);
}

// Two listener keys that disagree come back each as it was: the second's
// value is never the first's.
TEST_F(Guard, KeysThatDisagreeComeBackEachAsItWas)
{
    reg::SetDword(reg::kListenerKey2, "PortNumber", 3388);
    const reg::Snapshot before = reg::TakeSnapshot();
    CtlRun run = RunCtl({"set", "3390", "--restart-service"});
    ASSERT_EQ(run.exitCode, 0u) << run.err;
    CtlRun revert = RunCtl({"revert"});
    EXPECT_EQ(revert.exitCode, 0u) << revert.err;
    EXPECT_EQ(reg::TakeSnapshot(), before);
}

// A guard service left behind with demand start, another program and an
// account of less right is made the guard again: automatic start, the
// quoted copy, LocalSystem.
TEST_F(Guard, ALeftOverServiceIsMadeTheGuardAgain)
{
    ASSERT_NO_FATAL_FAILURE(PlantLeftOverService());
    ASSERT_EQ(guard::Service().account, "NT AUTHORITY\\LocalService");
    Arm();
    guard::ServiceInfo service = guard::Service();
    EXPECT_EQ(service.startType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(service.image, "\"" + guard::Folder() + "\\tavik-guard.exe\" --guard");
    EXPECT_EQ(service.account, "LocalSystem");
    EXPECT_EQ(RunCtl({"revert"}).exitCode, 0u);
}

// Going back on request, and the listener cannot be restarted: exit 6, and
// the new port's openings stay until it runs.
TEST_F(Guard, GoingBackIntoARestartThatFails)
{
    Arm();
    m_listener.reset(); // no TermService any more
    CtlRun run = RunCtl({"revert"});
    EXPECT_EQ(run.exitCode, 6u);
    EXPECT_EQ(run.err, Line(L"已改回端口 3389，但重启远程桌面服务失败：无法打开远程桌面服务 TermService（错误 1060）。\n\n端口 3390 "
                            L"的防火墙例外保留到服务重新启动为止。请重启计算机。"));
    reg::Snapshot expected = m_before;
    expected.keys[reg::kFirewallList].values["3390:TCP"] = Changed().keys[reg::kFirewallList].values["3390:TCP"];
    expected.rules = fw::operator+(m_before.rules, fw::TavikRules(3390));
    EXPECT_EQ(reg::TakeSnapshot(), expected);
    EXPECT_EQ(LastOutcome(), GuardOutcome::RevertedOnRequest);
}

// A change to 3390 was written and never applied: the listener still
// listens on 3389. A guarded change to 3391 then goes back to 3389, where
// the listener was (the socket tables name it here; Wine's name nobody),
// not to 3390, which nothing ever listened on; and 3389 is open again.
TEST_F(Guard, TheWayBackIsWhereTheListenerListens)
{
    CtlRun unapplied = RunCtl({"set", "3390", "--no-guard"});
    ASSERT_EQ(unapplied.exitCode, 0u) << unapplied.err;
    const std::string pid = std::to_string(m_listener->Pid());
    CtlRun armed = RunCtl({"set", "3391", "--restart-service", "--json"}, "owner:tcp4:3389:" + pid);
    // Those tables show the listener on 3389 still, so it is not said to be on 3391.
    ASSERT_EQ(armed.exitCode, 8u) << armed.err;
    EXPECT_NE(armed.out.find("\"pending\":{\"port\":3391,\"previousPort\":3389"), std::string::npos) << armed.out;
    CtlRun revert = RunCtl({"revert"});
    EXPECT_EQ(revert.exitCode, 0u) << revert.err;
    EXPECT_EQ(revert.out, Line(L"已改回端口 3389，远程桌面服务已重新启动。"));
    const reg::Snapshot back = reg::TakeSnapshot();
    for (const char* key : {reg::kListenerKey, reg::kListenerKey2})
        EXPECT_EQ(back.keys.at(key).values.at("PortNumber"), m_before.keys.at(key).values.at("PortNumber")) << key;
    // 3389's rules stayed through the unapplied change, since the listener
    // was still there, and are back exactly as they were (the UDP one disabled).
    CtlRun status = RunCtl({"status"});
    EXPECT_NE(status.out.find(Line(L"Tavik 的防火墙规则：TCP 有，UDP 无")), std::string::npos) << status.out;
    EXPECT_NE(m_listener->Log().rfind("TermService listen 3389\nTermService start\n"), std::string::npos);
}

// The listener runs and the tables show it listening nowhere: there is no
// way back, so nothing is written.
TEST_F(Guard, NoGuardWhereTheListenerListensNowhere)
{
    const std::string pid = std::to_string(m_listener->Pid());
    // Its process named as the holder of a port that is not its own, which is a UDP one.
    CtlRun run = RunCtl({"set", "3390", "--restart-service"}, "owner:udp4:3389:" + pid + ";owner:tcp4:445:4");
    EXPECT_EQ(run.exitCode, 6u);
    EXPECT_EQ(run.err, Line(L"无法启用自动改回：远程桌面服务没有在任何端口上监听，没有可以改回的端口。端口未修改。"
                            L"如果仍要在没有自动改回的情况下修改，请加上 --no-guard。"));
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
    EXPECT_FALSE(guard::Service().exists);
}

// The same, and the guard cannot be armed: the change is undone exactly, the
// keys back on 3390 (not on 3389, the way back after a restart), and 3390's
// openings as the first change left them.
TEST_F(Guard, UndoneExactlyWhenTheWayBackIsAnotherPort)
{
    ASSERT_EQ(RunCtl({"set", "3390", "--no-guard"}).exitCode, 0u);
    EXPECT_FALSE(guard::FolderExists()) << "a change without a guard leaves no folder";
    const reg::Snapshot unapplied = reg::TakeSnapshot();
    ASSERT_TRUE(guard::PutFileWhereTheFolderGoes());
    const std::string pid = std::to_string(m_listener->Pid());
    CtlRun run = RunCtl({"set", "3391", "--restart-service"}, "owner:tcp4:3389:" + pid);
    guard::RemoveFileWhereTheFolderGoes();
    EXPECT_EQ(run.exitCode, 6u);
    EXPECT_EQ(reg::TakeSnapshot(), unapplied);
}

// What an uninstall runs: nothing while a change waits, and everything the
// guard left once none does.
TEST_F(Guard, TheLeftoversGoOnlyOnceNoChangeIsPending)
{
    Arm();
    const reg::Snapshot armed = reg::TakeSnapshot();
    const guard::ServiceInfo running = guard::Service();
    CtlRun refused = RunCtl({kRemoveLeftoversArgument});
    EXPECT_EQ(refused.exitCode, 3u);
    EXPECT_EQ(refused.err, Line(L"端口 3390 的修改还在等待确认，不能删除 Tavik 的自动改回服务：请先运行 tavikctl confirm "
                                L"保留它，或运行 tavikctl revert 改回，然后再卸载 Tavik。"));
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(reg::TakeSnapshot(), armed);
    CPendingChange still;
    ASSERT_TRUE(ReadPendingChange(&still));
    EXPECT_EQ(still.port, 3390);
    EXPECT_EQ(guard::Service().pid, running.pid) << "the guard runs on, untouched";
    EXPECT_EQ(guard::Service().state, static_cast<DWORD>(SERVICE_RUNNING));

    ASSERT_EQ(RunCtl({"revert"}).exitCode, 0u);
    // What a restart in the middle of a removal leaves: the service, a copy
    // in the folder, and the key with the outcome.
    ASSERT_NO_FATAL_FAILURE(PlantLeftOverService());
    ::CreateDirectoryA((guard::ProgramFilesDir() + "\\Tavik").c_str(), nullptr);
    ::CreateDirectoryA(guard::Folder().c_str(), nullptr);
    const std::string copy = guard::Folder() + "\\tavik-guard.exe";
    ASSERT_TRUE(::CopyFileA((BuildDir() + "\\cli\\tavikctl.exe").c_str(), copy.c_str(), FALSE)) << ::GetLastError();
    ASSERT_TRUE(guard::KeyExists(guard::kRootKey));

    // Not from a folder that users may write, where something else could
    // have been put beside it: nothing is removed.
    const std::string open = TestDir() + "\\leftovers-open";
    ::CreateDirectoryA(open.c_str(), nullptr);
    ASSERT_TRUE(::CopyFileA((BuildDir() + "\\cli\\tavikctl.exe").c_str(), (open + "\\tavikctl.exe").c_str(), FALSE));
    CSecurity everyone("D:(A;OICI;FA;;;WD)");
    ASSERT_TRUE(::SetFileSecurityA(open.c_str(), DACL_SECURITY_INFORMATION, everyone.Get()));
    CtlRun unsafe = RunCtlAt(open + "\\tavikctl.exe", {kRemoveLeftoversArgument});
    EXPECT_EQ(unsafe.exitCode, 4u);
    EXPECT_EQ(unsafe.err, Line(L"tavikctl 所在的文件夹 " + std::wstring(open.begin(), open.end()) +
                               L" 允许普通用户写入，别人可能在其中放了别的程序：不会以系统的权限从这里删除自动改回服务留下的内容。"
                               L"请把 Tavik 装在 C:\\Program Files\\Tavik 再试。"));
    EXPECT_TRUE(guard::Service().exists);
    EXPECT_TRUE(guard::KeyExists(guard::kRootKey));
    EXPECT_NE(::GetFileAttributesA(copy.c_str()), INVALID_FILE_ATTRIBUTES);

    CtlRun removed = RunCtl({kRemoveLeftoversArgument});
    EXPECT_EQ(removed.exitCode, 0u) << removed.err;
    EXPECT_EQ(removed.err, Line(L"已删除 Tavik 的自动改回服务留在这台计算机上的内容。"));
    EXPECT_FALSE(guard::Service().exists);
    EXPECT_FALSE(guard::FolderExists());
    EXPECT_FALSE(guard::KeyExists(guard::kRootKey));
    // The port as the revert left it; only Tavik's own records went.
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
    // Nothing left is no failure.
    removed = RunCtl({kRemoveLeftoversArgument});
    EXPECT_EQ(removed.exitCode, 0u) << removed.err;
    EXPECT_EQ(RunCtlLimited({kRemoveLeftoversArgument}).exitCode, 7u);
}

// The guard is armed before the listener keys are written. A write that
// fails takes it back: nothing of it stays, and the keys are as they were.
TEST_F(Guard, AWriteThatFailsTakesTheGuardBack)
{
    CtlRun run = RunCtl({"set", "3390"}, "failvalue:PortNumber:5");
    EXPECT_EQ(run.exitCode, 4u);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, Line(L"端口修改失败"));
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
    EXPECT_FALSE(guard::Service().exists);
    EXPECT_FALSE(guard::KeyExists(guard::kPendingKey));
    EXPECT_FALSE(guard::FolderExists());
}

// An outcome whose record is cut short in its details is none: never the
// older outcome with the newer change's details.
TEST_F(Guard, ARecordCutShortNamesNoOutcome)
{
    CPendingChange older, newer;
    older.port = 3390;
    older.previousPort = 3389;
    newer.port = 3391;
    newer.previousPort = 3390;
    ASSERT_TRUE(store::RecordOutcome(GuardOutcome::Confirmed, older, nullptr));
    CGuardRecord record;
    ASSERT_TRUE(ReadGuardRecord(&record));
    {
        hook::CFailValue failing("LastDetail", ERROR_ACCESS_DENIED);
        EXPECT_FALSE(store::RecordOutcome(GuardOutcome::RevertedRestartFailed, newer, "the listener would not start"));
    }
    EXPECT_FALSE(ReadGuardRecord(&record)) << "told as outcome " << static_cast<DWORD>(record.outcome) << " for port "
                                           << record.port;
}

// Each outcome's record says whether the listener was restarted, whatever
// the one before it said: the dialog tells it from there.
TEST_F(Guard, EachOutcomeRecordsWhetherTheListenerRestarted)
{
    CPendingChange change;
    change.port = 3390;
    change.previousPort = 3389;
    for (bool restarted : {false, true, false}) {
        SCOPED_TRACE(restarted ? "restarted" : "not restarted");
        ASSERT_TRUE(store::RecordOutcome(GuardOutcome::RevertedOnRequest, change, nullptr, ERROR_SUCCESS, nullptr, nullptr,
                                         restarted));
        CGuardRecord record;
        ASSERT_TRUE(ReadGuardRecord(&record));
        EXPECT_EQ(record.restarted, restarted);
    }
}

// Status tells each recorded outcome with the port it left: the new one
// where the change was kept or could not go back, the old one where it went
// back.
TEST_F(Guard, StatusTellsEachOutcomeWithThePortItLeft)
{
    CPendingChange change;
    change.port = 3390;
    change.previousPort = 3389;
    const struct {
        GuardOutcome outcome;
        const char* detail;
        std::wstring told;
    } rows[] = {
        {GuardOutcome::Confirmed, nullptr, L"已确认，保留了端口 3390"},
        {GuardOutcome::ConfirmedByConnection, nullptr, L"已由 VM\\admin 从 198.18.0.2 连上的远程桌面会话确认，保留了端口 3390"},
        {GuardOutcome::RevertBlocked, "port 3389 taken.", L"原来的端口不能用，没有改回，保留了端口 3390：port 3389 taken."},
        {GuardOutcome::RevertedNoConfirmation, nullptr, L"没有人确认，已自动改回端口 3389"},
        {GuardOutcome::RevertedOnRequest, nullptr, L"已按要求改回端口 3389"},
        {GuardOutcome::RevertedRestartFailed, "stop refused.",
         L"重启远程桌面服务失败，已改回端口 3389；但远程桌面服务没能重新启动：stop refused."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.outcome));
        ASSERT_TRUE(store::RecordOutcome(r.outcome, change, r.detail, ERROR_SUCCESS, "198.18.0.2", "VM\\admin"));
        CGuardRecord record;
        ASSERT_TRUE(ReadGuardRecord(&record));
        const std::string time(FormatUtc(record.time));
        CtlRun status = RunCtl({"status"});
        EXPECT_NE(status.out.find(Line(L"上一次的结果：" + r.told + L"（" + std::wstring(time.begin(), time.end()) + L" UTC）")),
                  std::string::npos)
            << status.out;
    }
}

// A copy that a restart of the machine deleted is no leftover: the next
// program of Tavik's forgets it, and that a guard was installed.
TEST_F(Guard, ALeftoverThatIsGoneIsForgotten)
{
    guard::SetRootValue("Installed", 1);
    guard::SetRootText("Leftover", "C:\\windows\\Temp\\tavik-guard-1-1.exe");
    guard::SetRootValue("LeftoverNotScheduled", ERROR_ACCESS_DENIED);
    EXPECT_EQ(RunCtl({"status"}).exitCode, 0u);
    for (const char* name : {"Leftover", "LeftoverNotScheduled", "Installed"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(guard::ValueExists(guard::kRootKey, name));
    }
}

namespace {
// What the guard's record says it ended, for a process and its program.
std::wstring EndedSentence(DWORD pid, const std::wstring& image)
{
    return L"进程 " + std::to_wstring(pid) + L"（" + image + L"）在没有管理员权限的情况下占用了端口 3389，阻碍改回，Tavik 结束了它。";
}

// The mark as the guard writes it, naming a process and its start.
void MarkHeldBy(DWORD pid, ULONGLONG started)
{
    guard::SetPendingQword("OldPortHolderStarted", started);
    guard::SetPendingValue("OldPortHeld", pid);
}

// Ends the guard's process as a crash would: no stop, nothing said.
void KillTheGuard()
{
    const DWORD pid = guard::Service().pid;
    ASSERT_NE(pid, 0u);
    HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    ASSERT_NE(process, nullptr) << ::GetLastError();
    ASSERT_TRUE(::TerminateProcess(process, 1));
    EXPECT_EQ(::WaitForSingleObject(process, guard::kGenerous), WAIT_OBJECT_0);
    ::CloseHandle(process);
}
} // namespace

// A program of a user without an administrator's rights races for 3389,
// every millisecond, TCP and UDP, IPv4 and IPv6: from before the change (it
// has IPv6 at once, which the listener never had), or from after the move,
// when the guard holds all of it. Whatever it got, the way back is never
// stopped: the listener listens on 3389 again, and a racer that had taken
// the port in the way back was ended, and is named in the outcome.
TEST_F(Guard, ARacerWithoutRightsNeverStopsTheWayBack)
{
    for (bool beforeTheChange : {true, false}) {
        SCOPED_TRACE(beforeTheChange ? "racing from before the change" : "racing from after the move");
        std::unique_ptr<CPortRacer> racer;
        if (beforeTheChange) racer = std::make_unique<CPortRacer>(3389);
        Arm();
        if (!beforeTheChange) {
            ASSERT_TRUE(guard::WaitFor([] { return OldPortHeld(); }, kGenerous));
            racer = std::make_unique<CPortRacer>(3389);
        }
        ASSERT_TRUE(racer->Started());
        const std::wstring image = racer->Image();
        if (beforeTheChange) {
            // It held IPv6 before the change, which stood in the guard's way.
            ASSERT_TRUE(racer->Ended(kGenerous)) << racer->Log();
            ASSERT_TRUE(guard::WaitFor([] { return OldPortHeld(); }, kGenerous));
            CPendingChange pending;
            ASSERT_TRUE(ReadPendingChange(&pending));
            EXPECT_EQ(std::string(pending.ended), Cp936Text(EndedSentence(racer->Pid(), image)));
        }
        guard::SetDeadline(NowUtc());
        ASSERT_TRUE(guard::WaitFor([this] { return LastOutcome() == GuardOutcome::RevertedNoConfirmation; }, kGenerous))
            << racer->Log();
        CGuardRecord record;
        LastOutcome(&record);
        const bool ended = racer->Ended(0);
        if (ended) {
            EXPECT_NE(std::string(record.ended).find(Cp936Text(EndedSentence(racer->Pid(), image))), std::string::npos)
                << record.ended;
        } else {
            EXPECT_EQ(std::string(record.ended), "") << "a racer that still runs was ended: " << racer->Log();
        }
        EXPECT_EQ(reg::TakeSnapshot(), m_before);
        const std::string log = m_listener->Log();
        EXPECT_EQ(log.substr(log.rfind("TermService listen ")), "TermService listen 3389\nTermService start\n") << log;
        EXPECT_TRUE(ListenerListensOn(3389));
        racer.reset();
        ExpectNoGuard();
    }
}

// The guard was down when the listener moved, and a program without an
// administrator's rights took all of 3389: once the guard runs again it
// ends that program, takes the port and names it. The same happens again
// with another program: both are named, a line each, in the pending
// change, in status and in the outcome; going back then works.
TEST_F(Guard, AProgramWithoutRightsThatTookTheOldPortIsEnded)
{
    Arm();
    ASSERT_TRUE(guard::WaitFor([] { return OldPortHeld(); }, kGenerous));
    std::vector<std::wstring> said;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        guard::StopService();
        EXPECT_EQ(OldPortHolder(), 0u) << "a guard that stopped holds nothing, and says so";
        CPortRacer taker(3389);
        ASSERT_TRUE(guard::WaitFor([&] { return taker.Log().find("held udp6") != std::string::npos; }, kGenerous))
            << taker.Log();
        said.push_back(EndedSentence(taker.Pid(), taker.Image()));
        guard::StartService();
        ASSERT_TRUE(taker.Ended(kGenerous)) << "the guard did not end it";
        // The guard names what it ended before it marks the port held.
        CPendingChange pending;
        ASSERT_TRUE(guard::WaitFor([&] { return OldPortHeld() && ReadPendingChange(&pending) && !pending.ended.IsEmpty(); },
                                   kGenerous));
        EXPECT_EQ(OldPortHolder(), guard::Service().pid);
        std::wstring all;
        for (const std::wstring& sentence : said) all += (all.empty() ? L"" : L"\n") + sentence;
        EXPECT_EQ(std::string(pending.ended), Cp936Text(all));
    }
    CtlRun status = RunCtl({"status"});
    EXPECT_NE(status.out.find(Line(said[0]) + Line(said[1])), std::string::npos) << status.out;

    guard::SetDeadline(NowUtc());
    ASSERT_TRUE(guard::WaitFor([this] { return LastOutcome() == GuardOutcome::RevertedNoConfirmation; }, kGenerous));
    CGuardRecord record;
    LastOutcome(&record);
    EXPECT_EQ(std::string(record.ended), Cp936Text(said[0] + L"\n" + said[1]));
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
    EXPECT_TRUE(ListenerListensOn(3389));
    ExpectNoGuard();
}

// A guard that ended holds nothing: stopped, it takes its mark away; killed,
// its mark names a process that is gone, and nobody believes it. Going
// back then needs no wait for it.
TEST_F(Guard, AGuardThatEndedHoldsUpNoWayBack)
{
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "stopped");
        Arm();
        ASSERT_TRUE(guard::WaitFor([] { return OldPortHeld(); }, kGenerous));
        const DWORD guardPid = guard::Service().pid;
        EXPECT_EQ(OldPortHolder(), guardPid);
        EXPECT_TRUE(store::OldPortMarkedHeld());
        if (killed) {
            KillTheGuard();
            EXPECT_EQ(OldPortHolder(), guardPid) << "nobody took the mark away";
        } else {
            guard::StopService();
            EXPECT_EQ(OldPortHolder(), 0u);
        }
        EXPECT_FALSE(store::OldPortMarkedHeld());
        EXPECT_TRUE(CHeldPort(3389, SOCK_STREAM, AF_INET, true).Held()) << "its sockets went with it";
        CtlRun revert = RunCtl({"revert"});
        EXPECT_EQ(revert.exitCode, 0u) << revert.err;
        EXPECT_EQ(revert.out, Line(L"已改回端口 3389，远程桌面服务已重新启动。"));
        EXPECT_EQ(reg::TakeSnapshot(), m_before);
        EXPECT_TRUE(ListenerListensOn(3389));
        ExpectNoGuard();
    }
}

// The mark is believed while the process it names runs, the same process
// that started then; one that names a process that ended, or another that
// has its id now, is not. One that says nothing of its start is.
TEST_F(Guard, TheOldPortsMarkIsBelievedWhileItsProcessRuns)
{
    HKEY pending = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, guard::kPendingKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                                nullptr, &pending, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(pending);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION ended{};
    char line[] = "cmd.exe /c exit";
    ASSERT_TRUE(::CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &ended));
    ASSERT_EQ(::WaitForSingleObject(ended.hProcess, kGenerous), WAIT_OBJECT_0);
    FILETIME created{}, exited{}, kernel{}, user{};
    ::GetProcessTimes(ended.hProcess, &created, &exited, &kernel, &user);
    const ULONGLONG endedStarted = (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    ::CloseHandle(ended.hThread);
    const DWORD self = ::GetCurrentProcessId();
    const ULONGLONG started = guard::ThisProcessStarted();
    const struct {
        const char* name;
        DWORD pid;
        ULONGLONG started; // 0: not recorded
        bool believed;
    } rows[] = {
        {"this process, as it started", self, started, true},
        {"this process's id with another start", self, started - 10000000, false},
        {"a process that ended, its handle still open", ended.dwProcessId, endedStarted, false},
        {"a mark without its start", self, 0, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        guard::Reset();
        ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, guard::kPendingKey, 0, nullptr, 0,
                                    KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &pending, nullptr),
                  ERROR_SUCCESS);
        ::RegCloseKey(pending);
        if (r.started) MarkHeldBy(r.pid, r.started);
        else guard::SetPendingValue("OldPortHeld", r.pid);
        EXPECT_EQ(store::OldPortMarkedHeld(), r.believed);
    }
    // Its handle closed, the process's id names nothing.
    ::CloseHandle(ended.hProcess);
    MarkHeldBy(ended.dwProcessId, endedStarted);
    EXPECT_FALSE(store::OldPortMarkedHeld()) << "a process that ended";
    guard::SetPendingValue("OldPortHeld", 0);
    EXPECT_FALSE(store::OldPortMarkedHeld()) << "no process named";
}

namespace {
// For as long as the object lives, the steps this process marks (its
// OutputDebugString) are seen here, and one of them sets off a call.
class CStepWatch {
public:
    CStepWatch(const char* step, std::function<void()> then)
    {
        s_step = step;
        s_then = std::move(then);
        s_real = reinterpret_cast<decltype(s_real)>(
            hook::PatchImport("kernel32.dll", "OutputDebugStringA", reinterpret_cast<void*>(&Seen)));
    }
    ~CStepWatch()
    {
        if (s_real) hook::PatchImport("kernel32.dll", "OutputDebugStringA", reinterpret_cast<void*>(s_real));
        s_then = nullptr;
    }
    CStepWatch(const CStepWatch&) = delete;
    CStepWatch& operator=(const CStepWatch&) = delete;
    bool Active() const { return s_real != nullptr; }

private:
    static void WINAPI Seen(LPCSTR line)
    {
        const std::string text(line ? line : "");
        if (s_then && text.find(s_step) != std::string::npos) {
            auto then = std::move(s_then);
            s_then = nullptr;
            then();
        }
        s_real(line);
    }
    static inline std::string s_step;
    static inline std::function<void()> s_then;
    static inline void(WINAPI* s_real)(LPCSTR) = nullptr;
};
} // namespace

// Whoever goes back, other than the guard, waits between the listener's
// stop and its start until the guard has let go of the old port. The guard
// is stopped here, and this process holds the port in its place, with the
// mark naming it; it lets go only once the way back waits for it (the way
// back runs in this process, so that its own socket is no other's). The
// listener then comes up on the old port.
TEST_F(Guard, AnotherProgramsWayBackWaitsForTheGuardToLetGo)
{
    Arm();
    guard::StopService();
    auto held = std::make_unique<CHeldPort>(3389, SOCK_STREAM, AF_INET, true);
    ASSERT_TRUE(held->Held());
    MarkHeldBy(::GetCurrentProcessId(), guard::ThisProcessStarted());
    bool keysBackWhenAsked = false;
    CStepWatch watch("revert: waits for the guard to let go", [&] {
        keysBackWhenAsked = reg::Read(reg::kListenerKey) == m_before.keys[reg::kListenerKey] &&
                            reg::Read(reg::kListenerKey2) == m_before.keys[reg::kListenerKey2];
        held.reset();
        MarkHeldBy(0, 0);
    });
    ASSERT_TRUE(watch.Active());
    const CRevertResult back = RevertPendingChange(GuardOutcome::RevertedOnRequest);
    EXPECT_EQ(back.kind, CRevertResult::Reverted) << back.detail;
    EXPECT_FALSE(held) << "never waited for";
    EXPECT_TRUE(keysBackWhenAsked) << "waited with the keys put back, the listener stopped";
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
    const std::string log = m_listener->Log();
    EXPECT_EQ(log.substr(log.rfind("TermService stop\n")), "TermService stop\nTermService listen 3389\nTermService start\n");
    EXPECT_TRUE(ListenerListensOn(3389));
}

// While a revert is claimed by a process alive and the keys still name the
// new port, the guard keeps the old port; it lets go the moment the keys
// name it again, woken by their change, so that the listener's start on it
// (by Tavik or by any other tool) takes it.
TEST_F(Guard, TheGuardLetsGoOfTheOldPortWhenTheKeysNameItAgain)
{
    Arm();
    ASSERT_TRUE(guard::WaitFor([] { return OldPortHeld(); }, kGenerous));
    guard::SetPendingValue("Phase", 2);
    guard::SetReverter(::GetCurrentProcessId(), guard::ThisProcessStarted());
    // The guard has looked since the claim: asked, and answered.
    const ULONGLONG asked = ::GetTickCount64();
    guard::SetPendingQword("Handover", asked);
    ASSERT_TRUE(guard::WaitFor([&] { return guard::PendingQword("HandoverSeen") == asked; }, kGenerous));
    EXPECT_TRUE(OldPortHeld());
    EXPECT_FALSE(CHeldPort(3389, SOCK_DGRAM, AF_INET).Held()) << "let go while the keys named the new port";

    reg::SetDword(reg::kListenerKey2, "PortNumber", 3389);
    reg::SetDword(reg::kListenerKey, "PortNumber", 3389);
    ASSERT_TRUE(guard::WaitFor([] { return !OldPortHeld(); }, kGenerous));
    EXPECT_TRUE(CHeldPort(3389, SOCK_DGRAM, AF_INET).Held());
    guard::SetPendingValue("Phase", 1);
    guard::SetReverter(0, 0);
    reg::SetDword(reg::kListenerKey2, "PortNumber", 3390);
    reg::SetDword(reg::kListenerKey, "PortNumber", 3390);
    EXPECT_EQ(RunCtl({"revert"}).exitCode, 0u);
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
}

// With nothing pending (here a state whose phase is not written, as an
// arming cut short leaves it) the guard lets go of the old port at once,
// while it stays to see whether a change comes back; it holds the port
// again when one does.
TEST_F(Guard, TheGuardLetsGoOfTheOldPortWhileNothingIsPending)
{
    Arm();
    ASSERT_TRUE(guard::WaitFor([] { return OldPortHeld(); }, kGenerous));
    guard::SetPendingValue("Phase", 0);
    ASSERT_TRUE(guard::WaitFor([] { return !OldPortHeld(); }, kGenerous));
    ASSERT_EQ(guard::Service().state, static_cast<DWORD>(SERVICE_RUNNING)) << "let go only as it left";
    EXPECT_TRUE(CHeldPort(3389, SOCK_STREAM, AF_INET, true).Held());
    EXPECT_TRUE(CHeldPort(3389, SOCK_DGRAM, AF_INET, true).Held());
    guard::SetPendingValue("Phase", 1);
    EXPECT_TRUE(guard::WaitFor([] { return OldPortHeld(); }, kGenerous)) << "the guard left";
    EXPECT_EQ(RunCtl({"revert"}).exitCode, 0u);
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
}

// The guard tries again soon to take what the admin's own program holds,
// and then less often: every 50 ms for the first hundred tries, then once a
// second, and soon again once it has held all of it.
TEST(RetakePace, QuickThenOnceASecond)
{
    CRetakePace pace;
    for (int i = 0; i < CRetakePace::kQuickRetakes; ++i) ASSERT_EQ(pace.Next(false), 50u) << "try " << i;
    EXPECT_EQ(pace.Next(false), 1000u);
    EXPECT_EQ(pace.Next(false), 1000u);
    EXPECT_EQ(pace.Next(true), 0u);
    EXPECT_EQ(pace.Next(false), 50u);
}

namespace {
// Tokens as the system would hand them out, for this process's calls of
// GetTokenInformation: of the account named, elevated or not.
struct CFakeToken {
    static inline WELL_KNOWN_SID_TYPE account = WinLocalSystemSid;
    static inline bool ownUser = false; // this process's own user instead
    static inline bool elevated = false;
    static inline BOOL(WINAPI* real)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD) = nullptr;

    static BOOL WINAPI Get(HANDLE token, TOKEN_INFORMATION_CLASS what, LPVOID data, DWORD size, PDWORD needed)
    {
        if (what == TokenElevation) {
            *needed = sizeof(TOKEN_ELEVATION);
            if (size < *needed) return FALSE;
            static_cast<TOKEN_ELEVATION*>(data)->TokenIsElevated = elevated;
            return TRUE;
        }
        if (what != TokenUser || ownUser) return real(token, what, data, size, needed);
        DWORD sidSize = SECURITY_MAX_SID_SIZE;
        *needed = sizeof(TOKEN_USER) + sidSize;
        if (size < *needed) return FALSE;
        auto* user = static_cast<TOKEN_USER*>(data);
        user->User.Sid = reinterpret_cast<BYTE*>(data) + sizeof(TOKEN_USER);
        user->User.Attributes = 0;
        return ::CreateWellKnownSid(account, nullptr, user->User.Sid, &sidSize);
    }
};
} // namespace

// Who holds the old port, by its token: the system's own accounts (the
// local system, and the local and network services, whose tokens are
// never elevated) and an elevated administrator are the admin's own, never
// ended; any other user's program is not.
TEST(OldPortTakers, TheSystemsAccountsAndElevatedTokensAreTheAdminsOwn)
{
    const struct {
        const char* name;
        WELL_KNOWN_SID_TYPE account;
        bool ownUser, elevated;
        Taker taker;
    } rows[] = {
        {"the local system", WinLocalSystemSid, false, false, Taker::Own},
        {"the local service", WinLocalServiceSid, false, false, Taker::Own},
        {"the network service", WinNetworkServiceSid, false, false, Taker::Own},
        {"an administrator, elevated", WinLocalSystemSid, true, true, Taker::Own},
        {"a user without an administrator's rights", WinLocalSystemSid, true, false, Taker::Hostile},
    };
    CFakeToken::real = reinterpret_cast<decltype(CFakeToken::real)>(
        hook::PatchImport("advapi32.dll", "GetTokenInformation", reinterpret_cast<void*>(&CFakeToken::Get)));
    ASSERT_NE(CFakeToken::real, nullptr);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        CFakeToken::account = r.account;
        CFakeToken::ownUser = r.ownUser;
        CFakeToken::elevated = r.elevated;
        EXPECT_EQ(WhoseTaker(::GetCurrentProcessId()), r.taker);
    }
    hook::PatchImport("advapi32.dll", "GetTokenInformation", reinterpret_cast<void*>(CFakeToken::real));
}
