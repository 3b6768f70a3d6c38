// The guard runs as SYSTEM and arms from a program an administrator may
// have started anywhere. Here another process attacks what a user who is
// no administrator can reach: a named object, the program's own file and
// folder, and the DLLs beside it.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "EventLog.h"
#include "FileBytes.h"
#include "GuardFixture.h"
#include "ImportHook.h"
#include "Launch.h"
#include "MessageBoxWatcher.h"
#include "Security.h"
#include "WinePath.h"
#include "Wide.h"
#include "GuardConfirm.h"
#include "GuardCopy.h"
#include "GuardLock.h"
#include "GuardRecords.h"
#include "GuardRevert.h"
#include "StateKeys.h"
#include "PendingChange.h"

using namespace guard_fixture;

namespace {
using guard::Sddl;

const std::wstring kBusy = L"Tavik 的另一个程序正在修改自动改回的状态，请稍后再试。";
const char kPlantedMark[] = "C:\\tavik-planted.txt";

// A folder of the test's own with a copy of tavikctl in it.
std::string CopyOfCtl(const std::string& name)
{
    const std::string folder = TestDir() + "\\" + name;
    ::CreateDirectoryA(folder.c_str(), nullptr);
    const std::string exe = folder + "\\tavikctl.exe";
    EXPECT_TRUE(::CopyFileA((BuildDir() + "\\cli\\tavikctl.exe").c_str(), exe.c_str(), FALSE)) << ::GetLastError();
    return exe;
}

std::string Bytes(const std::string& path)
{
    std::string data;
    HANDLE f = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return data;
    char buffer[65536];
    DWORD n = 0;
    while (::ReadFile(f, buffer, sizeof buffer, &n, nullptr) && n) data.append(buffer, n);
    ::CloseHandle(f);
    return data;
}

// What the lock's file is opened with, seen on its way to the system.
struct CSeenOpen {
    static inline std::string path, dacl;
    static inline DWORD share = ~0u, flags = 0;
    static inline decltype(&::CreateFileW) real = nullptr;
    static HANDLE WINAPI Call(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                              DWORD flags, HANDLE temp)
    {
        if (Cp936Text(name).find("guard.lock") != std::string::npos) {
            path = Cp936Text(name);
            dacl = sa ? Sddl(sa->lpSecurityDescriptor) : "";
            CSeenOpen::share = share;
            CSeenOpen::flags = flags;
        }
        return real(name, access, share, sa, disposition, flags, temp);
    }
};
// The DACLs that keys are created with, seen on their way to the system.
struct CSeenCreate {
    static inline std::vector<std::string> dacls;
    static inline decltype(&::RegCreateKeyExA) real = nullptr;
    static LONG WINAPI Call(HKEY parent, LPCSTR name, DWORD reserved, LPSTR cls, DWORD options, REGSAM access,
                            LPSECURITY_ATTRIBUTES sa, PHKEY key, LPDWORD disposition)
    {
        dacls.push_back(sa ? Sddl(sa->lpSecurityDescriptor) : "none");
        return real(parent, name, reserved, cls, options, access, sa, key, disposition);
    }
};
// The DACLs that files and folders are given, by path, seen on their way.
struct CSeenDacls {
    static inline std::vector<std::pair<std::string, std::string>> seen;
    static inline decltype(&::CreateDirectoryW) realDirectory = nullptr;
    static inline decltype(&::CreateFileW) realFile = nullptr;
    static inline decltype(&::SetFileSecurityW) realSet = nullptr;
    static BOOL WINAPI Directory(LPCWSTR path, LPSECURITY_ATTRIBUTES sa)
    {
        seen.push_back({Cp936Text(path), sa ? Sddl(sa->lpSecurityDescriptor) : "none"});
        return realDirectory(path, sa);
    }
    static HANDLE WINAPI File(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                              DWORD flags, HANDLE temp)
    {
        if (disposition == CREATE_ALWAYS) seen.push_back({Cp936Text(path), sa ? Sddl(sa->lpSecurityDescriptor) : "none"});
        return realFile(path, access, share, sa, disposition, flags, temp);
    }
    static BOOL WINAPI Set(LPCWSTR path, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR sd)
    {
        seen.push_back({Cp936Text(path), Sddl(sd)});
        return realSet(path, what, sd);
    }
};
} // namespace

// Any user may create a name in the global namespace first and hold it:
// a mutex of the guard's old name stops nothing, because the lock is no
// named object at all.
TEST_F(Guard, AHeldNameStopsNeitherArmingNorGoingBack)
{
    HANDLE squatter = ::CreateMutexA(nullptr, TRUE, "Global\\TavikGuard");
    ASSERT_NE(squatter, nullptr);
    Arm();
    guard::SetDeadline(NowUtc());
    EXPECT_TRUE(guard::WaitFor([this] { return LastOutcome() == GuardOutcome::RevertedNoConfirmation; }, kGenerous));
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
    ExpectNoGuard();
    ::CloseHandle(squatter);
}

// Only Administrators and SYSTEM may open the lock, so nobody else can take
// it first or hold it; it is opened unshared and goes when it is closed.
// (Wine keeps no file DACLs: what counts is the one the code passes.)
TEST_F(Guard, TheLockIsForAdministratorsAndSystemOnly)
{
    CSeenOpen::real = reinterpret_cast<decltype(CSeenOpen::real)>(
        hook::PatchImport("kernel32.dll", "CreateFileW", reinterpret_cast<void*>(&CSeenOpen::Call)));
    ASSERT_NE(CSeenOpen::real, nullptr);
    {
        store::CGuardLock lock;
        EXPECT_TRUE(lock.Held()) << lock.Error();
    }
    hook::PatchImport("kernel32.dll", "CreateFileW", reinterpret_cast<void*>(CSeenOpen::real));
    EXPECT_EQ(CSeenOpen::path, guard::Folder() + "\\guard.lock");
    EXPECT_EQ(CSeenOpen::dacl, "D:P(A;;FA;;;SY)(A;;FA;;;BA)");
    EXPECT_EQ(CSeenOpen::share, 0u);
    EXPECT_TRUE(CSeenOpen::flags & FILE_FLAG_DELETE_ON_CLOSE);
    EXPECT_EQ(::GetFileAttributesA(CSeenOpen::path.c_str()), INVALID_FILE_ATTRIBUTES) << "gone once closed";
}

namespace {
// The lock's file as Windows shows it for a moment after its last holder
// closed it: on its way out, and refused with ERROR_ACCESS_DENIED until it
// is gone. Made here for the next few opens, as the moment cannot be
// caught from outside.
struct CDeletePending {
    static inline int left = 0;
    static inline decltype(&::CreateFileW) real = nullptr;
    static HANDLE WINAPI Call(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                              DWORD flags, HANDLE temp)
    {
        if (left > 0 && Cp936Text(name).find("guard.lock") != std::string::npos) {
            --left;
            ::SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        return real(name, access, share, sa, disposition, flags, temp);
    }
};
} // namespace

// A lock on its way out is busy for a moment, not refused: it is had.
TEST_F(Guard, ALockOnItsWayOutIsBusyNotRefused)
{
    CDeletePending::left = 3;
    CDeletePending::real = reinterpret_cast<decltype(CDeletePending::real)>(
        hook::PatchImport("kernel32.dll", "CreateFileW", reinterpret_cast<void*>(&CDeletePending::Call)));
    ASSERT_NE(CDeletePending::real, nullptr);
    {
        store::CGuardLock lock(1000);
        EXPECT_TRUE(lock.Held()) << lock.Error();
    }
    hook::PatchImport("kernel32.dll", "CreateFileW", reinterpret_cast<void*>(CDeletePending::real));
    EXPECT_EQ(CDeletePending::left, 0);
}

namespace {
// This process as a program that was not elevated sees itself: its token
// says so. Every other question about a token reaches the system.
struct CNotElevated {
    static inline decltype(&::GetTokenInformation) real = nullptr;
    static BOOL WINAPI Call(HANDLE token, TOKEN_INFORMATION_CLASS what, void* info, DWORD size, DWORD* needed)
    {
        if (what != TokenElevation) return real(token, what, info, size, needed);
        if (needed) *needed = sizeof(TOKEN_ELEVATION);
        if (size < sizeof(TOKEN_ELEVATION)) {
            ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        static_cast<TOKEN_ELEVATION*>(info)->TokenIsElevated = 0;
        return TRUE;
    }
};
} // namespace

// Windows refuses the lock to a program without an administrator's rights
// as it refuses one on its way out (ERROR_ACCESS_DENIED; Wine keeps no file
// DACLs, so the refusal is made here). An elevated program waits for the
// lock to be free; one that was not elevated is told at once that it needs
// an administrator's rights, never that another program is busy, and
// neither confirming nor going back changes anything.
TEST_F(Guard, TheLockRefusedForWantOfRightsSaysSoAtOnce)
{
    ASSERT_EQ(RunCtl({"set", "3390"}).exitCode, 0u);
    const reg::Snapshot armed = reg::TakeSnapshot();
    CDeletePending::real = reinterpret_cast<decltype(CDeletePending::real)>(
        hook::PatchImport("kernel32.dll", "CreateFileW", reinterpret_cast<void*>(&CDeletePending::Call)));
    ASSERT_NE(CDeletePending::real, nullptr);
    {
        CDeletePending::left = 1000;
        store::CGuardLock lock(0);
        EXPECT_FALSE(lock.Held());
        EXPECT_TRUE(lock.Busy()) << "elevated: a lock on its way out";
        EXPECT_FALSE(lock.Denied());
    }
    CNotElevated::real = reinterpret_cast<decltype(CNotElevated::real)>(
        hook::PatchImport("advapi32.dll", "GetTokenInformation", reinterpret_cast<void*>(&CNotElevated::Call)));
    ASSERT_NE(CNotElevated::real, nullptr);
    {
        CDeletePending::left = 1000;
        store::CGuardLock lock;
        EXPECT_FALSE(lock.Held());
        EXPECT_FALSE(lock.Busy());
        EXPECT_TRUE(lock.Denied());
        EXPECT_EQ(lock.Error(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(CDeletePending::left, 999) << "asked once: no holder's end changes a refusal";
    }
    CDeletePending::left = 1000000;
    EXPECT_EQ(ConfirmPendingChange(3390, 3389), ConfirmResult::NotElevated);
    EXPECT_EQ(RevertPendingChange(GuardOutcome::RevertedOnRequest).kind, CRevertResult::NotElevated);
    MessageBoxWatcher watcher;
    watcher.Answer({IDOK, IDYES, IDOK});
    CScriptedPortDlg dlg;
    dlg.script = [&](CScriptedPortDlg& d) {
        ::SendMessageA(d.GetSafeHwnd(), WM_SYSCOMMAND, CPortChangeDlg::kMenuKeepId, 0);
        ::SendMessageA(d.GetSafeHwnd(), WM_SYSCOMMAND, CPortChangeDlg::kMenuRevertId, 0);
    };
    dlg.DoModal();
    hook::PatchImport("advapi32.dll", "GetTokenInformation", reinterpret_cast<void*>(CNotElevated::real));
    hook::PatchImport("kernel32.dll", "CreateFileW", reinterpret_cast<void*>(CDeletePending::real));
    const ExpectedBox notElevated = box::Error(Tr(L"需要管理员权限：请以管理员身份运行 Tavik。",
                                                  L"Administrator rights needed: run Tavik as administrator."));
    ExpectBoxes(watcher.Settled(3), {notElevated, box::AskRevert(3389), notElevated});
    EXPECT_EQ(reg::TakeSnapshot(), armed);
    CPendingChange pending;
    EXPECT_TRUE(ReadPendingChange(&pending) && !pending.reverting) << "still pending, still guarded";
}

// The admin answered about one change, and another is pending by then:
// nothing is confirmed, and the change that waits is named.
TEST_F(Guard, AConfirmationIsForTheChangeItAnswers)
{
    ASSERT_EQ(RunCtl({"set", "3390"}).exitCode, 0u);
    const reg::Snapshot armed = reg::TakeSnapshot();
    const std::pair<int, int> others[] = {{3391, 3389}, {3390, 3388}};
    for (const auto& [port, previous] : others) {
        CPendingChange now;
        EXPECT_EQ(ConfirmPendingChange(port, previous, &now), ConfirmResult::OtherChange);
        EXPECT_EQ(now.port, 3390);
        EXPECT_EQ(now.previousPort, 3389);
        EXPECT_EQ(reg::TakeSnapshot(), armed);
    }
    // The change asked about is looked at as always: here the listener is
    // not on its port yet.
    EXPECT_EQ(ConfirmPendingChange(3390, 3389), ConfirmResult::NotListening);
    EXPECT_EQ(reg::TakeSnapshot(), armed);
}

// The guard's folder is there already, and users may change it: one that
// holds nothing is made anew, for the guard alone; one that holds anything
// (here a program of someone else's, where the guard's copy would go) is
// never used, nor is anything in it touched, and nothing is changed.
TEST_F(Guard, AGuardFolderThatUsersMayChangeIsNeverUsedAsItIs)
{
    const std::string folder = guard::Folder();
    const std::string planted = folder + "\\tavik-guard.exe";
    CSecurity everyone("D:(A;OICI;FA;;;WD)");
    for (bool holdsAProgram : {false, true}) {
        SCOPED_TRACE(holdsAProgram ? "a program in it" : "empty");
        ::CreateDirectoryA(guard::ProgramFilesDir().append("\\Tavik").c_str(), nullptr);
        ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr));
        ASSERT_TRUE(::SetFileSecurityA(folder.c_str(), DACL_SECURITY_INFORMATION, everyone.Get()));
        ASSERT_TRUE(UsersMayWriteFolder(CWideText(folder.c_str())));
        if (holdsAProgram) {
            ASSERT_TRUE(WriteFileBytes(planted, "not the guard"));
        }
        const std::string log = m_listener->Log();
        CtlRun run = RunCtl({"set", "3390", "--restart-service", "--revert-after", "600"});
        if (!holdsAProgram) {
            EXPECT_EQ(run.exitCode, 0u) << run.err;
            EXPECT_FALSE(UsersMayWriteFolder(CWideText(folder.c_str()))) << "made anew, for the guard alone";
            EXPECT_TRUE(Bytes(planted) == Bytes(BuildDir() + "\\cli\\tavikctl.exe")) << "the guard's copy";
            EXPECT_EQ(RunCtl({"revert"}).exitCode, 0u);
            ASSERT_TRUE(guard::WaitFor([] { return !guard::Service().exists; }, kGenerous));
            EXPECT_FALSE(guard::FolderExists());
        } else {
            EXPECT_EQ(run.exitCode, 6u);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, Line(L"无法启用自动改回：" + guard::FolderTakenWhy(guard::InTheWay::OpenAndFull) + L"没有做任何更改。"));
            EXPECT_EQ(Bytes(planted), "not the guard");
            EXPECT_FALSE(guard::Service().exists);
            EXPECT_FALSE(guard::KeyExists(guard::kPendingKey));
            EXPECT_EQ(m_listener->Log(), log) << "not restarted";
            ::DeleteFileA(planted.c_str());
            ::RemoveDirectoryA(folder.c_str());
            ::RemoveDirectoryA(guard::ProgramFilesDir().append("\\Tavik").c_str());
        }
        EXPECT_EQ(reg::TakeSnapshot(), m_before);
    }
}

// Tavik's own folder under Program Files, made before the first arming and
// open to everyone (an unpacked portable's, say): the event message file
// goes there, and the guard's folder inside it. Checked as the guard's is:
// empty, it is made anew with what Program Files gives it; holding
// anything, here the forged message file that a user without an
// administrator's rights put there, it is never used, nothing in it is
// touched, no source names it, and nothing is changed.
TEST_F(Guard, ATavikFolderThatUsersMayChangeIsNeverUsedAsItIs)
{
    const std::string tavik = guard::ProgramFilesDir() + "\\Tavik";
    const std::string forged = tavik + "\\tavik-events.exe";
    CSecurity everyone("D:(A;OICI;FA;;;WD)");
    for (bool planted : {false, true}) {
        SCOPED_TRACE(planted ? "a forged message file in it" : "empty");
        ASSERT_TRUE(::CreateDirectoryA(tavik.c_str(), nullptr));
        ASSERT_TRUE(::SetFileSecurityA(tavik.c_str(), DACL_SECURITY_INFORMATION, everyone.Get()));
        ASSERT_TRUE(UsersMayWriteFolder(CWideText(tavik.c_str())));
        if (planted) {
            // The user's own program, with the user's own rights.
            HANDLE token = LimitedToken();
            ASSERT_NE(token, nullptr);
            STARTUPINFOA si{};
            si.cb = sizeof si;
            PROCESS_INFORMATION pi{};
            const std::string cmd = "C:\\windows\\system32\\cmd.exe";
            ASSERT_TRUE(LaunchProgram(cmd, "cmd.exe /c echo forged>\"" + forged + "\"", CREATE_NO_WINDOW, si, pi, {}, "",
                                      token));
            ::CloseHandle(token);
            ::WaitForSingleObject(pi.hProcess, 30000);
            ::CloseHandle(pi.hProcess);
            ::CloseHandle(pi.hThread);
            ASSERT_EQ(Bytes(forged), "forged\r\n");
        }
        CtlRun run = RunCtl({"set", "3390"});
        if (!planted) {
            EXPECT_EQ(run.exitCode, 0u) << run.err;
            EXPECT_FALSE(UsersMayWriteFolder(CWideText(tavik.c_str()))) << "made anew, as Program Files makes it";
            CWidePath source;
            ASSERT_TRUE(eventlog::SourceFile(&source));
            EXPECT_EQ(Cp936Text(static_cast<const wchar_t*>(source)), forged);
            EXPECT_TRUE(Bytes(forged) == Bytes(BuildDir() + "\\cli\\tavikctl.exe")) << "the guard's program";
            EXPECT_EQ(RunCtl({"revert"}).exitCode, 0u);
            ASSERT_TRUE(guard::WaitFor([] { return !guard::Service().exists; }, kGenerous));
            ::DeleteFileA(forged.c_str());
            ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, eventlog::kSourceKey);
            ::RemoveDirectoryA(tavik.c_str());
        } else {
            EXPECT_EQ(run.exitCode, 6u);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, Line(Tr(L"无法启用自动改回：", L"Automatic revert could not be set up: ") +
                                    guard::FolderTakenWhy(guard::InTheWay::OpenAndFull, true) +
                                    Tr(L"没有做任何更改。", L" Nothing was changed.")));
            EXPECT_TRUE(Bytes(forged) == "forged\r\n") << "never touched";
            EXPECT_FALSE(guard::KeyExists(eventlog::kSourceKey)) << "no source names it";
            EXPECT_FALSE(guard::Service().exists);
            EXPECT_FALSE(guard::KeyExists(guard::kPendingKey));
            EXPECT_FALSE(guard::FolderExists()) << "no guard's folder inside it";
        }
        EXPECT_EQ(reg::TakeSnapshot(), m_before);
    }
}

// Another of Tavik's programs holds the lock: the console says so, and
// neither claims to go back nor blames the registry. Nothing changes.
TEST_F(Guard, ALockHeldElsewhereIsBusyAndChangesNothing)
{
    Arm();
    const reg::Snapshot armed = reg::TakeSnapshot();
    {
        store::CGuardLock lock;
        ASSERT_TRUE(lock.Held());
        for (const char* verb : {"revert", "confirm"}) {
            SCOPED_TRACE(verb);
            CtlRun run = RunCtl({verb});
            EXPECT_EQ(run.exitCode, 3u);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, Line(kBusy));
            EXPECT_EQ(reg::TakeSnapshot(), armed);
        }
    }
    CPendingChange pending;
    EXPECT_TRUE(ReadPendingChange(&pending) && !pending.reverting) << "still pending, still guarded";
    EXPECT_EQ(RunCtl({"revert"}).exitCode, 0u) << "and free again once the lock is";
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
}

namespace {
// The running program's file with four bytes of a text changed: the same
// size, headers and section table, and another program all the same.
std::string WithATextChanged(const std::string& original, const std::string& to)
{
    std::string bytes = Bytes(original);
    const size_t at = bytes.find("port %d is in use by process");
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) bytes.replace(at, 4, "Pwnd");
    EXPECT_TRUE(WriteFileBytes(to, bytes));
    return to;
}

// The program's file with its digest field emptied, as a build that never
// stamped it would be.
std::string Unstamped(const std::string& exe)
{
    std::string bytes = Bytes(exe);
    // The field's mark, made here so that this program carries it only once.
    std::string mark = "UbwjlJnbhfEjhftu";
    for (char& c : mark) --c;
    const size_t at = bytes.find(mark);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) bytes.replace(at + 16, 32, std::string(32, '\0'));
    EXPECT_TRUE(WriteFileBytes(exe, bytes));
    return exe;
}
} // namespace

// Between the program's start and its arming, its file is swapped for
// another program: a different one, or this one with a text changed. The
// copy is proven against the digest in the running image, which the swap
// never reaches: nothing is armed, and the admin is told why.
TEST_F(Guard, AProgramSwappedBeforeItRunsIsNeverInstalled)
{
    const std::wstring kReplaced = L"Tavik 的程序文件在它启动后被更改或替换，已不是正在运行的程序，不能作为自动改回服务运行。请从可信的来源重新获取 Tavik 再试。";
    const struct {
        const char* name;
        std::string (*impostor)(const std::string& folder);
    } cases[] = {
        {"another program", [](const std::string&) { return BuildDir() + "\\ui\\Tavik.exe"; }},
        {"a text changed", [](const std::string& folder) {
             return WithATextChanged(BuildDir() + "\\cli\\tavikctl.exe", folder + "\\impostor.exe");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string exe = CopyOfCtl(std::string("swapped-") + (c.name[0] == 'a' && c.name[1] == 'n' ? "other" : "text"));
        const std::string impostor = c.impostor(exe.substr(0, exe.rfind('\\')));
        CtlRun run = RunCtlAt(exe, {"set", "3390", "--restart-service", "--revert-after", "600"}, [&] {
            ASSERT_TRUE(::MoveFileExA(exe.c_str(), (exe + ".old").c_str(), MOVEFILE_REPLACE_EXISTING)) << ::GetLastError();
            ASSERT_TRUE(::CopyFileA(impostor.c_str(), exe.c_str(), FALSE));
        });
        EXPECT_EQ(run.exitCode, 6u);
        EXPECT_EQ(run.out, "") << "nothing was written, so nothing is said to be";
        EXPECT_EQ(run.err, Line(L"无法启用自动改回：" + kReplaced + L"没有做任何更改。"));
        EXPECT_EQ(reg::TakeSnapshot(), m_before);
        EXPECT_FALSE(guard::Service().exists);
        EXPECT_FALSE(guard::KeyExists(guard::kPendingKey));
        EXPECT_EQ(::GetFileAttributesA((guard::Folder() + "\\tavik-guard.exe").c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(m_listener->Log(), "TermService listen 3389\nTermService start\n") << "not restarted";
    }
}

namespace {
// The program's bytes with what the digest leaves out changed: something
// appended after its sections, its checksum, its certificate table's entry,
// or its digest field emptied.
std::string WithAFieldChanged(const std::string& original, const std::string& to, const std::string& what)
{
    std::string bytes = Bytes(original);
    const size_t nt = *reinterpret_cast<const uint32_t*>(bytes.data() + 0x3c);
    const size_t optional = nt + 24;
    if (what == "overlay") bytes += std::string(1000, '\x5a');
    else if (what == "checksum") bytes[optional + 64] ^= 0x5a;
    else if (what == "certificate entry") bytes.replace(optional + 96 + 4 * 8, 8, "\x00\x10\x00\x00\x20\x00\x00\x00", 8);
    EXPECT_TRUE(WriteFileBytes(to, bytes));
    return what == "digest" ? Unstamped(to) : to;
}
} // namespace

// Swapped before it runs for its own bytes with only what the digest leaves
// out changed, the program still proves its copy; the guard's copy is then
// the program that runs, byte for byte, never the file as it was swapped.
TEST_F(Guard, TheGuardsCopyIsTheProgramThatRunsByteForByte)
{
    const std::string original = Bytes(BuildDir() + "\\cli\\tavikctl.exe");
    for (const char* what : {"overlay", "checksum", "certificate entry", "digest"}) {
        SCOPED_TRACE(what);
        const std::string exe = CopyOfCtl(std::string("fields-") + (what[0] == 'c' && what[1] == 'e' ? "cert" : what));
        const std::string impostor = WithAFieldChanged(exe, exe + ".impostor", what);
        ASSERT_NE(Bytes(impostor), original);
        CtlRun run = RunCtlAt(exe, {"set", "3390", "--restart-service", "--revert-after", "600"}, [&] {
            ASSERT_TRUE(::MoveFileExA(exe.c_str(), (exe + ".old").c_str(), MOVEFILE_REPLACE_EXISTING)) << ::GetLastError();
            ASSERT_TRUE(::CopyFileA(impostor.c_str(), exe.c_str(), FALSE));
        });
        ASSERT_EQ(run.exitCode, 0u) << run.err;
        EXPECT_TRUE(Bytes(guard::Folder() + "\\tavik-guard.exe") == original) << "the SYSTEM service's file is not the program that ran";
        EXPECT_EQ(RunCtl({"revert"}).exitCode, 0u);
        ASSERT_TRUE(guard::WaitFor([] { return !guard::Service().exists; }, kGenerous));
        EXPECT_EQ(reg::TakeSnapshot(), m_before);
    }
}

// Once it runs, a program of Tavik's holds its own file: nobody can rename,
// replace or write it until it ends, and the guard is a copy of what runs.
TEST_F(Guard, ARunningProgramsFileCannotBeSwapped)
{
    char self[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
    HoldOwnImage();
    const std::string exe = self;
    EXPECT_FALSE(::MoveFileExA(exe.c_str(), (exe + ".old").c_str(), 0));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    HANDLE w = ::CreateFileA(exe.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(w, INVALID_HANDLE_VALUE);
    if (w != INVALID_HANDLE_VALUE) ::CloseHandle(w);
    EXPECT_FALSE(::DeleteFileA(exe.c_str()));

    Arm();
    EXPECT_TRUE(Bytes(guard::Folder() + "\\tavik-guard.exe") == Bytes(BuildDir() + "\\cli\\tavikctl.exe"));
}

// A program that proves its copy arms from any folder, one that everyone
// may write included. A build without a digest cannot prove it, and arms
// from no such folder: the refusal names the folder and where to go.
TEST_F(Guard, AProvenProgramArmsFromAnyFolderAnUnprovenOneOnlyFromASafeOne)
{
    const std::string exe = CopyOfCtl("open");
    const std::string folder = exe.substr(0, exe.rfind('\\'));
    CSecurity everyone("D:(A;OICI;FA;;;WD)");
    ASSERT_TRUE(::SetFileSecurityA(folder.c_str(), DACL_SECURITY_INFORMATION, everyone.Get()));
    CtlRun proven = RunCtlAt(exe, {"set", "3390", "--restart-service", "--revert-after", "600"});
    EXPECT_EQ(proven.exitCode, 0u) << proven.err;
    EXPECT_TRUE(Bytes(guard::Folder() + "\\tavik-guard.exe") == Bytes(exe));
    EXPECT_EQ(RunCtl({"revert"}).exitCode, 0u);
    ASSERT_TRUE(guard::WaitFor([] { return !guard::Service().exists; }, kGenerous));
    EXPECT_EQ(reg::TakeSnapshot(), m_before);

    Unstamped(exe);
    CtlRun run = RunCtlAt(exe, {"set", "3390", "--restart-service", "--revert-after", "600"});
    CSecurity closed("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;WD)");
    ::SetFileSecurityA(folder.c_str(), DACL_SECURITY_INFORMATION, closed.Get());
    EXPECT_EQ(run.exitCode, 6u);
    EXPECT_EQ(run.out, "") << "nothing was written, so nothing is said to be";
    EXPECT_EQ(run.err, Line(L"无法启用自动改回：这个 Tavik 不带自身的校验值，而它所在的文件夹 " + std::wstring(folder.begin(), folder.end()) +
                            L" 允许管理员以外的用户写入或改名，程序可能被替换。请用 MSI 安装 Tavik，或把它放到 "
                            L"C:\\Program Files\\Tavik 再试。没有做任何更改。"));
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
    EXPECT_FALSE(guard::Service().exists);
    EXPECT_FALSE(guard::KeyExists(guard::kPendingKey));
}

namespace {
// This program's headers with one byte of the first section's header
// changed: the same file header, entry point and sizes.
std::string WithASectionHeaderChanged(const std::string& original, const std::string& to)
{
    std::string bytes = Bytes(original);
    const size_t at = bytes.find(std::string(".text\0\0\0", 8));
    EXPECT_TRUE(at != std::string::npos && at < 0x400) << "no section table";
    if (at != std::string::npos) bytes[at + 4] = 'T';
    EXPECT_TRUE(WriteFileBytes(to, bytes));
    return to;
}

// Descriptors as Windows gives them, for tavikctl's own GetFileSecurityW
// (Wine's name the prefix's user as every file's owner): every folder
// SYSTEM's, and only SYSTEM and Administrators may write, unless named.
std::string Descriptors(const std::vector<std::pair<std::string, std::string>>& named)
{
    std::string text = "*\tO:SYG:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)\n";
    for (const auto& n : named) text += n.first + "\t" + n.second + "\n";
    const std::string file = TestDir() + "\\descriptors.txt";
    EXPECT_TRUE(WriteFileBytes(file, text));
    return "security:" + file;
}
} // namespace

// A build without a digest compares only the headers and the section table
// of its copy with its own, and arms only from a folder that nobody else
// may change, up to the drive: one whose parent everyone may rename a folder
// in is refused, and so is a copy that differs in a section's header. The
// folders' security is Windows' here (Wine has none of its own).
TEST_F(Guard, AnUnprovenProgramArmsFromASafeFolderOnlyAsItIs)
{
    const std::string exe = Unstamped(CopyOfCtl("safe-unproven"));
    const std::string folder = exe.substr(0, exe.rfind('\\'));
    const std::string impostor = WithASectionHeaderChanged(exe, folder + ".impostor.exe");
    const std::wstring wideFolder(folder.begin(), folder.end());
    const std::wstring kReplaced = L"Tavik 的程序文件在它启动后被更改或替换，已不是正在运行的程序，不能作为自动改回服务运行。请从可信的来源重新获取 Tavik 再试。";
    const std::wstring kFolder = L"这个 Tavik 不带自身的校验值，而它所在的文件夹 " + wideFolder +
                                 L" 允许管理员以外的用户写入或改名，程序可能被替换。请用 MSI 安装 Tavik，或把它放到 "
                                 L"C:\\Program Files\\Tavik 再试。";
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> named;
        bool swapped;
        unsigned exitCode;
        std::wstring why;
    } rows[] = {
        {"as it is, in a safe folder", {}, false, 0, L""},
        {"its folder's parent lets everyone rename a folder in it",
         {{folder.substr(0, folder.rfind('\\')), "O:SYG:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x40;;;WD)"}}, false, 6, kFolder},
        {"swapped for a copy that differs in one section's header", {}, true, 6, kReplaced},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        CtlRun run = RunCtlAt(exe, {"set", "3390", "--restart-service", "--revert-after", "600"},
                              [&] {
                                  if (!r.swapped) return;
                                  ASSERT_TRUE(::MoveFileExA(exe.c_str(), (exe + ".old").c_str(), MOVEFILE_REPLACE_EXISTING));
                                  ASSERT_TRUE(::CopyFileA(impostor.c_str(), exe.c_str(), FALSE));
                              },
                              Descriptors(r.named));
        if (r.swapped) {
            ASSERT_TRUE(::MoveFileExA((exe + ".old").c_str(), exe.c_str(), MOVEFILE_REPLACE_EXISTING)) << ::GetLastError();
        }
        EXPECT_EQ(run.exitCode, r.exitCode) << run.err;
        if (r.exitCode == 0) {
            EXPECT_TRUE(guard::Service().exists);
            EXPECT_EQ(RunCtl({"revert"}).exitCode, 0u);
            ASSERT_TRUE(guard::WaitFor([] { return !guard::Service().exists; }, kGenerous));
        } else {
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, Line(L"无法启用自动改回：" + r.why + L"没有做任何更改。"));
            EXPECT_FALSE(guard::Service().exists);
            EXPECT_FALSE(guard::KeyExists(guard::kPendingKey));
        }
        EXPECT_EQ(reg::TakeSnapshot(), m_before);
    }
}

// A DLL planted beside the program under the name of one that the system's
// own DLLs import: it never loads, even where the system would prefer it.
TEST_F(Guard, APlantedDllNeverLoads)
{
    const std::string exe = CopyOfCtl("planted");
    const std::string folder = exe.substr(0, exe.rfind('\\'));
    ASSERT_TRUE(::CopyFileA(WinePath(TAVIK_PLANTED_DLL).c_str(), (folder + "\\combase.dll").c_str(), FALSE));
    ::DeleteFileA(kPlantedMark);
    // As Windows does for a DLL that is not one of its known ones.
    ::SetEnvironmentVariableA("WINEDLLOVERRIDES", "combase=n,b");
    CtlRun run = RunCtlAt(exe, {"status"});
    ::SetEnvironmentVariableA("WINEDLLOVERRIDES", nullptr);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_NE(run.out.find(Out(L"Tavik 的防火墙规则：")), std::string::npos) << "the firewall was asked: " << run.out;
    EXPECT_EQ(::GetFileAttributesA(kPlantedMark), INVALID_FILE_ATTRIBUTES) << "the planted DLL ran";
}

// The guard's state keys are made with their DACL: none of them exists for
// a moment with what it would inherit.
TEST_F(Guard, StateKeysAreMadeWithTheirDacl)
{
    CSeenCreate::real = reinterpret_cast<decltype(CSeenCreate::real)>(
        hook::PatchImport("advapi32.dll", "RegCreateKeyExA", reinterpret_cast<void*>(&CSeenCreate::Call)));
    ASSERT_NE(CSeenCreate::real, nullptr);
    CPendingChange change;
    change.port = 3390;
    change.previousPort = 3389;
    store::RecordOutcome(GuardOutcome::Confirmed, change, nullptr);
    hook::PatchImport("advapi32.dll", "RegCreateKeyExA", reinterpret_cast<void*>(CSeenCreate::real));
    ASSERT_EQ(CSeenCreate::dacls.size(), 1u);
    EXPECT_EQ(CSeenCreate::dacls[0], "D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)");
}

// The guard's folder and its copy let Users read and run, and nothing more:
// checked on the descriptors the code passes, as Wine keeps no file DACLs.
// The folder gets its DACL once, in the call that makes it; Tavik's folder
// above it, which the MSI made with the programs in it, keeps its own, and
// neither is ever given another afterwards.
TEST_F(Guard, TheGuardsFolderGetsItsDaclOnceAndTavikFolderKeepsItsOwn)
{
    const std::string programs = guard::ProgramFilesDir() + "\\Tavik";
    EXPECT_EQ(guard::Folder(), programs + "\\Guard");
    for (bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "Tavik's folder made by the MSI, with a program in it" : "no Tavik folder yet");
        const std::string program = programs + "\\tavikctl.exe";
        if (installed) {
            ASSERT_TRUE(::CreateDirectoryA(programs.c_str(), nullptr));
            ASSERT_TRUE(::CopyFileA((BuildDir() + "\\cli\\tavikctl.exe").c_str(), program.c_str(), FALSE));
        }
        CSeenDacls::seen.clear();
        CSeenDacls::realDirectory = reinterpret_cast<decltype(CSeenDacls::realDirectory)>(
            hook::PatchImport("kernel32.dll", "CreateDirectoryW", reinterpret_cast<void*>(&CSeenDacls::Directory)));
        CSeenDacls::realFile = reinterpret_cast<decltype(CSeenDacls::realFile)>(
            hook::PatchImport("kernel32.dll", "CreateFileW", reinterpret_cast<void*>(&CSeenDacls::File)));
        CSeenDacls::realSet = reinterpret_cast<decltype(CSeenDacls::realSet)>(
            hook::PatchImport("advapi32.dll", "SetFileSecurityW", reinterpret_cast<void*>(&CSeenDacls::Set)));
        ASSERT_TRUE(CSeenDacls::realDirectory && CSeenDacls::realFile && CSeenDacls::realSet);
        const std::string copy = guard::Folder() + "\\probe.exe";
        const DWORD made = store::MakeGuardFolder();
        const DWORD copied = store::CopyRunningImage(CWideText(copy.c_str()));
        const DWORD again = store::MakeGuardFolder();
        hook::PatchImport("kernel32.dll", "CreateDirectoryW", reinterpret_cast<void*>(CSeenDacls::realDirectory));
        hook::PatchImport("kernel32.dll", "CreateFileW", reinterpret_cast<void*>(CSeenDacls::realFile));
        hook::PatchImport("advapi32.dll", "SetFileSecurityW", reinterpret_cast<void*>(CSeenDacls::realSet));
        EXPECT_EQ(made, 0u);
        EXPECT_EQ(copied, 0u);
        EXPECT_EQ(again, 0u);
        ::DeleteFileA(copy.c_str());
        store::RemoveGuardFolder();
        EXPECT_EQ(::GetFileAttributesA(guard::Folder().c_str()), INVALID_FILE_ATTRIBUTES);
        // Made for the guard alone, it goes with it; the MSI's stays.
        EXPECT_EQ(::GetFileAttributesA(program.c_str()) != INVALID_FILE_ATTRIBUTES, installed);
        // 0x1200a9: read and run (FRFX), nothing more.
        const std::string folderDacl = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
        const std::string copyDacl = "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)";
        const std::vector<std::pair<std::string, std::string>> expected = {
            {programs, "none"}, {guard::Folder(), folderDacl}, {copy, copyDacl},
            {copy, copyDacl}, // a copy that was there keeps its own through CREATE_ALWAYS: it gets this one
            {programs, "none"}, {guard::Folder(), folderDacl}};
        EXPECT_EQ(CSeenDacls::seen, expected);
        ::DeleteFileA(program.c_str());
        ::RemoveDirectoryA(programs.c_str());
    }
}
