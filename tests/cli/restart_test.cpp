// set --restart-service against a stand-in TermService registered in the
// prefix's real service control manager.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "CtlProcess.h"
#include "Expect.h"
#include "Registry.h"

namespace {
class Restart : public ::testing::Test {
protected:
    void SetUp() override
    {
        reg::LayFreshMachine();
        m_log = TestDir() + "\\service-log.txt";
        ::DeleteFileA(m_log.c_str());
        m_manager = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(m_manager, nullptr);
        Remove();
    }

    void TearDown() override
    {
        Remove();
        ::CloseServiceHandle(m_manager);
    }

    // Puts the stand-in in TermService's place and starts it, as a running
    // machine has it.
    void Install(bool neverStop)
    {
        std::string path = "\"" + TestDir() + "\\standin_service.exe\" \"" + m_log + "\"";
        if (neverStop) path += " --never-stop";
        SC_HANDLE s = ::CreateServiceA(m_manager, "TermService", "TermService", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(s, nullptr) << ::GetLastError();
        // Right after the prefix boots, Wine may still be starting its own
        // services, which keeps the database locked for a while.
        BOOL started = FALSE;
        for (int i = 0; i < 240 && !(started = ::StartServiceA(s, 0, nullptr)); ++i) {
            if (::GetLastError() != ERROR_SERVICE_DATABASE_LOCKED) break;
            ::Sleep(250);
        }
        ASSERT_TRUE(started) << ::GetLastError();
        for (int i = 0; i < 100 && Log() != "start\n"; ++i) ::Sleep(50);
        ::CloseServiceHandle(s);
        ASSERT_EQ(Log(), "start\n");
    }

    // Stops whatever TermService is (ending a stand-in that never stops) and deletes it.
    void Remove()
    {
        SC_HANDLE s = ::OpenServiceA(m_manager, "TermService", SERVICE_ALL_ACCESS);
        if (!s) return;
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        ::QueryServiceStatusEx(s, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed);
        if (status.dwProcessId) {
            HANDLE p = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, status.dwProcessId);
            SERVICE_STATUS ignored;
            ::ControlService(s, SERVICE_CONTROL_STOP, &ignored);
            if (p && ::WaitForSingleObject(p, 2000) != WAIT_OBJECT_0) ::TerminateProcess(p, 1);
            if (p) ::CloseHandle(p);
        }
        ::DeleteService(s);
        ::CloseServiceHandle(s);
        for (int i = 0; i < 100; ++i) {
            SC_HANDLE again = ::OpenServiceA(m_manager, "TermService", SERVICE_QUERY_STATUS);
            if (!again) break;
            ::CloseServiceHandle(again);
            ::Sleep(50);
        }
    }

    std::string Log() const
    {
        std::ifstream in(m_log, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    SC_HANDLE m_manager = nullptr;
    std::string m_log;
};

const std::wstring kWarning = L"警告：将重启远程桌面服务，当前所有远程桌面会话都会断开。";
} // namespace

TEST_F(Restart, StopsAndStartsTheServiceAfterTheChange)
{
    Install(false);
    reg::Snapshot before = reg::TakeSnapshot();
    CtlRun run = RunCtl({"set", "3390", "--restart-service"});
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.out, Line(box::DoneWithFirewall(3390).text) + Line(L"远程桌面服务已重新启动，新端口 3390 已生效。"));
    EXPECT_EQ(run.err, Line(kWarning)) << "warned first";
    EXPECT_EQ(Log(), "start\nstop-request\nstop\nstart\n");
    EXPECT_EQ(reg::TakeSnapshot(), reg::AfterChange(before, 3390, 3389));
}

TEST_F(Restart, AServiceThatNeverStopsTimesOut)
{
    Install(true);
    reg::Snapshot before = reg::TakeSnapshot();
    DWORD start = ::GetTickCount();
    CtlRun run = RunCtl({"set", "3390", "--restart-service", "--timeout", "2", "--json"});
    DWORD took = ::GetTickCount() - start;
    EXPECT_EQ(run.exitCode, 6u);
    EXPECT_NE(run.out.find("\"restart\":{\"result\":\"failed\",\"detail\":\"\\u8fdc\\u7a0b\\u684c\\u9762\\u670d\\u52a1"
                           "\\u672a\\u5728 2 \\u79d2\\u5185\\u505c\\u6b62\\u3002\"}"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\"changed\":true"), std::string::npos) << "the port is changed all the same";
    EXPECT_LT(took, 30000u) << "the wait is bounded";
    EXPECT_EQ(Log(), "start\nstop-request\n");
    EXPECT_EQ(reg::TakeSnapshot(), reg::AfterChange(before, 3390, 3389));
}

TEST_F(Restart, NotWhenTheFirewallStepFailed)
{
    Install(false);
    reg::DeleteKey(reg::kFirewallList);
    CtlRun run = RunCtl({"set", "3390", "--restart-service"});
    EXPECT_EQ(run.exitCode, 5u);
    EXPECT_EQ(run.err, Line(L"防火墙例外未能添加，为免重启后无法连接，未重启远程桌面服务。"));
    EXPECT_EQ(Log(), "start\n") << "the service was left alone";
}

TEST_F(Restart, NoServiceToRestart)
{
    CtlRun run = RunCtl({"set", "3390", "--restart-service"});
    EXPECT_EQ(run.exitCode, 6u);
    EXPECT_NE(run.err.find(Line(L"重启远程桌面服务失败：无法打开远程桌面服务 TermService（错误 1060）。 "
                               L"端口已修改，请重启计算机使新端口生效。")),
              std::string::npos)
        << run.err;
}
