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

#include "GuardFixture.h"
#include "GuardStore.h"
#include "ImportHook.h"
#include "MessageBoxWatcher.h"
#include "Security.h"
#include "WinePath.h"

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

// Between the program's start and its arming, its file is swapped for
// another service program. The guard installed is never that program.
TEST_F(Guard, AProgramSwappedBeforeItRunsIsNeverInstalled)
{
    const std::string exe = CopyOfCtl("swapped");
    const std::string impostor = BuildDir() + "\\ui\\Tavik.exe";
    CtlRun run = RunCtlAt(exe, {"set", "3390", "--restart-service", "--revert-after", "600"}, [&] {
        ASSERT_TRUE(::MoveFileExA(exe.c_str(), (exe + ".old").c_str(), MOVEFILE_REPLACE_EXISTING)) << ::GetLastError();
        ASSERT_TRUE(::CopyFileA(impostor.c_str(), exe.c_str(), FALSE));
    });
    EXPECT_EQ(run.exitCode, 6u);
    EXPECT_EQ(run.err, Line(kWarning) + Line(L"无法启用自动改回：无法复制自动改回程序（错误 193）。 端口已恢复为 3389，远程桌面服务未重启，没有做任何更改。"));
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
    EXPECT_FALSE(guard::Service().exists);
    EXPECT_FALSE(guard::KeyExists(guard::kPendingKey));
    EXPECT_EQ(m_listener->Log(), "TermService listen 3389\nTermService start\n") << "not restarted";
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
    EXPECT_EQ(Bytes(guard::Folder() + "\\tavik-guard.exe"), Bytes(BuildDir() + "\\cli\\tavikctl.exe"));
}

// A folder that users who are not administrators may write is where a
// program can be swapped: nothing is armed from there.
TEST_F(Guard, NotArmedFromAFolderOthersMayWrite)
{
    const std::string exe = CopyOfCtl("open");
    const std::string folder = exe.substr(0, exe.rfind('\\'));
    CSecurity everyone("D:(A;OICI;FA;;;WD)");
    ASSERT_TRUE(::SetFileSecurityA(folder.c_str(), DACL_SECURITY_INFORMATION, everyone.Get()));
    CtlRun run = RunCtlAt(exe, {"set", "3390", "--restart-service", "--revert-after", "600"});
    CSecurity closed("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;WD)");
    ::SetFileSecurityA(folder.c_str(), DACL_SECURITY_INFORMATION, closed.Get());
    EXPECT_EQ(run.exitCode, 6u);
    EXPECT_EQ(run.err, Line(kWarning) + Line(L"无法启用自动改回：Tavik 所在的文件夹允许非管理员的用户写入，程序可能被替换。请把 Tavik "
                                             L"放到只有管理员能修改的文件夹中再试。 端口已恢复为 3389，远程桌面服务未重启，没有做任何更改。"));
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
    EXPECT_FALSE(guard::Service().exists);
    EXPECT_FALSE(guard::KeyExists(guard::kPendingKey));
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
    store::RecordOutcome(GuardOutcome::Confirmed, 3390, 3389, nullptr);
    hook::PatchImport("advapi32.dll", "RegCreateKeyExA", reinterpret_cast<void*>(CSeenCreate::real));
    ASSERT_EQ(CSeenCreate::dacls.size(), 1u);
    EXPECT_EQ(CSeenCreate::dacls[0], "D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)");
}

// The guard's folder and its copy let Users read and run, and nothing more:
// checked on the descriptors the code passes, as Wine keeps no file DACLs.
TEST_F(Guard, TheFolderAndTheCopyOnlyAdministratorsAndSystemMayChange)
{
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
    const DWORD copied = store::CopyRunningImage(copy.c_str());
    hook::PatchImport("kernel32.dll", "CreateDirectoryW", reinterpret_cast<void*>(CSeenDacls::realDirectory));
    hook::PatchImport("kernel32.dll", "CreateFileW", reinterpret_cast<void*>(CSeenDacls::realFile));
    hook::PatchImport("advapi32.dll", "SetFileSecurityW", reinterpret_cast<void*>(CSeenDacls::realSet));
    EXPECT_EQ(made, 0u);
    EXPECT_EQ(copied, 0u);
    ::DeleteFileA(copy.c_str());
    ASSERT_FALSE(CSeenDacls::seen.empty());
    for (const auto& [path, dacl] : CSeenDacls::seen) {
        SCOPED_TRACE(path);
        // 0x1200a9: read and run (FRFX), nothing more.
        EXPECT_EQ(dacl, path == copy ? "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)"
                                     : "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)");
    }
}
