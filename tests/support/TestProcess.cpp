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
HANDLE EndChildrenWithThisProcess()
{
    HANDLE job = ::CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job || !::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !::AssignProcessToJobObject(job, ::GetCurrentProcess()))
        std::fprintf(stderr, "test: cannot put this test's processes in a job (error %lu); they may outlive it\n",
                     ::GetLastError());
    return job; // never closed: it goes with this process
}
const HANDLE g_job = EndChildrenWithThisProcess();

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
