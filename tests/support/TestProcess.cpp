// Compiled into every test program. Whatever the test starts (Tavik,
// tavikctl, a program of its own) ends with it, even when ctest kills it at
// its time-out: this process and so its children are in a job that ends
// them all when its last handle, this process's, closes. A desktop test
// first clears what a test before it left in the prefix, and says what.
// Its children see TAVIK_TEST_CHILD in their environment.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "Leftovers.h"

namespace {
// The job of this process and its children. Killed, the process takes them
// with it. Ending as it should, it ends what is still running itself and
// lifts the limit first: otherwise the job would be told to end its last
// member, this process, while it exits (once, under load, a test program
// crashed on its way out after its test had passed).
class CChildrenEndWithThisProcess {
public:
    CChildrenEndWithThisProcess()
    {
        m_job = ::CreateJobObjectA(nullptr, nullptr);
        if (!m_job || !Limit(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) ||
            !::AssignProcessToJobObject(m_job, ::GetCurrentProcess()))
            std::fprintf(stderr, "test: cannot put this test's processes in a job (error %lu); they may outlive it\n",
                         ::GetLastError());
    }
    ~CChildrenEndWithThisProcess()
    {
        if (!m_job) return;
        struct {
            JOBOBJECT_BASIC_PROCESS_ID_LIST list;
            ULONG_PTR more[255];
        } members{};
        members.list.NumberOfAssignedProcesses = 256;
        if (::QueryInformationJobObject(m_job, JobObjectBasicProcessIdList, &members, sizeof members, nullptr))
            for (DWORD i = 0; i < members.list.NumberOfProcessIdsInList; ++i) {
                const DWORD pid = static_cast<DWORD>(members.list.ProcessIdList[i]);
                if (pid != ::GetCurrentProcessId()) EndProcess(pid);
            }
        Limit(0);
    }
    CChildrenEndWithThisProcess(const CChildrenEndWithThisProcess&) = delete;
    CChildrenEndWithThisProcess& operator=(const CChildrenEndWithThisProcess&) = delete;

private:
    bool Limit(DWORD flags)
    {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = flags;
        return ::SetInformationJobObject(m_job, JobObjectExtendedLimitInformation, &limits, sizeof limits) != 0;
    }
    HANDLE m_job = nullptr; // never closed: it goes with this process
};
CChildrenEndWithThisProcess g_job;

#ifdef TAVIK_DESKTOP_TEST
class CLeftoversCleared : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override
    {
        for (const std::string& what : ClearLeftovers())
            std::fprintf(stderr, "test: cleared what an earlier test left: %s\n", what.c_str());
    }
};
// Only a test that ctest started clears: a test program that another test
// starts as its child would clear what its parent just made.
const bool g_clearing = [] {
    const bool child = ::GetEnvironmentVariableA("TAVIK_TEST_CHILD", nullptr, 0) != 0;
    if (!child) ::testing::UnitTest::GetInstance()->listeners().Append(new CLeftoversCleared);
    ::SetEnvironmentVariableA("TAVIK_TEST_CHILD", "1");
    return true;
}();
#endif
} // namespace
