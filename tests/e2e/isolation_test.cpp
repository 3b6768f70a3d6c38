// A test that hangs, for tests/e2e/killed_test.sh alone: it leaves all it
// can in the prefix (a guard armed, the stand-in listener moved, Tavik on
// screen, a child of its own holding a port) and waits to be killed, as
// ctest kills a test at its time-out. Run any other way, it is skipped.
// And a program that crashes ends at once, in every pass: no debugger
// holds it until ctest's time-out.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "CtlProcess.h"
#include "Firewall.h"
#include "GuardState.h"
#include "Launch.h"
#include "Registry.h"
#include "Services.h"
#include "Sockets.h"
#include "TavikProcess.h"

namespace {
bool OnPurpose() { return std::getenv("TAVIK_HANG_ON_PURPOSE") != nullptr; }

std::string ThisProgram()
{
    char path[MAX_PATH];
    DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, n);
}
} // namespace

TEST(Isolation, HangsOnPurpose)
{
    if (!OnPurpose()) GTEST_SKIP() << "runs only under killed_test.sh";
    reg::LayMachine(reg::Machine::Fresh);
    fw::Use(fw::Api::StandIn);
    CStandInService listener({false, true});
    listener.Keep();
    ASSERT_TRUE(listener.Start()) << listener.Error();
    CtlRun run = RunCtl({"set", "3390", "--restart-service", "--revert-after", "600"});
    ASSERT_EQ(run.exitCode, 0u) << run.err;

    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION holder{};
    std::string command = "\"" + ThisProgram() + "\" --gtest_filter=Isolation.HoldsAPortOnPurpose";
    ASSERT_TRUE(LaunchProgram(ThisProgram(), command, CREATE_NO_WINDOW, si, holder, {}, ""));
    ASSERT_TRUE(guard::WaitFor([] { return !PortsFree({3391}); }, 30000)) << "the child never held 3391";

    TavikProcess* tavik = new TavikProcess(); // never ended here: the kill must end it
    ASSERT_NE(tavik->WaitForMainWindow(), nullptr);
    std::printf("hanging on purpose: Tavik %lu, holder %lu\n", tavik->Pid(), holder.dwProcessId);
    std::fflush(stdout);
    ::Sleep(INFINITE);
}

TEST(Isolation, CrashesOnPurpose)
{
    if (!std::getenv("TAVIK_CRASH_ON_PURPOSE")) GTEST_SKIP() << "runs only as a child of ACrashEndsItsProgramAtOnce";
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

TEST(Isolation, ACrashEndsItsProgramAtOnce)
{
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION child{};
    std::string command = "\"" + ThisProgram() + "\" --gtest_filter=Isolation.CrashesOnPurpose";
    ::SetEnvironmentVariableA("TAVIK_CRASH_ON_PURPOSE", "1");
    const bool started = LaunchProgram(ThisProgram(), command, CREATE_NO_WINDOW, si, child, {}, "");
    ::SetEnvironmentVariableA("TAVIK_CRASH_ON_PURPOSE", nullptr);
    ASSERT_TRUE(started);
    // Far less than ctest's time-out: a debugger that held the crashed
    // program would hold it until then.
    const DWORD waited = ::WaitForSingleObject(child.hProcess, 60000);
    DWORD code = 0;
    ::GetExitCodeProcess(child.hProcess, &code);
    if (waited != WAIT_OBJECT_0) ::TerminateProcess(child.hProcess, 1);
    ::CloseHandle(child.hProcess);
    ::CloseHandle(child.hThread);
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the crashed program was held (a debugger named under AeDebug?)";
    EXPECT_NE(code, 0u);
}

TEST(Isolation, HoldsAPortOnPurpose)
{
    if (!OnPurpose()) GTEST_SKIP() << "runs only under killed_test.sh";
    CHeldPort held(3391, SOCK_STREAM);
    ASSERT_TRUE(held.Held());
    ::Sleep(INFINITE);
}
