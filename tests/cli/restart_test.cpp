// set --restart-service against a stand-in TermService registered in the
// prefix's real service control manager.
#include <gtest/gtest.h>

#include "CtlProcess.h"
#include "Expect.h"
#include "Registry.h"
#include "Services.h"

namespace {
class Restart : public ::testing::Test {
protected:
    void SetUp() override { reg::LayFreshMachine(); }
};

const std::wstring kWarning = Tr(L"警告：将重启远程桌面服务，当前所有远程桌面会话都会断开。",
                                 L"Warning: the Remote Desktop service will be restarted, and every current Remote "
                                 L"Desktop session will be dropped.");
// These restarts decline the guard, and are told what that gives up.
const std::wstring kNoGuard = Tr(L"警告：没有启用自动改回（--no-guard）。如果新端口无法连接，没有任何程序会把端口改回 3389。",
                                 L"Warning: no automatic revert (--no-guard). If the new port cannot be reached, "
                                 L"nothing changes the port back to 3389.");
} // namespace

TEST_F(Restart, StopsAndStartsTheServiceAfterTheChange)
{
    CStandInService service({false, true});
    ASSERT_TRUE(service.Start()) << service.Error();
    reg::Snapshot before = reg::TakeSnapshot();
    CtlRun run = RunCtl({"set", "3390", "--restart-service", "--no-guard"});
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.out, Line(Tr(L"远程桌面端口已经更改为： 3390\n\n同时已将新端口添加到防火墙例外",
                               L"Port 3390 is now set for Remote Desktop and has been added to the firewall exceptions.")) +
                           // Wine's tables name no owner: what listens there cannot be told.
                           Line(Tr(L"远程桌面服务已重新启动。有程序在新端口 3390 上监听，但系统无法确认它就是远程桌面服务。",
                                   L"The Remote Desktop service has been restarted. Something listens on the new port "
                                   L"3390, but the system cannot tell whether it is the Remote Desktop service.")) +
                           Line(ClientHint(3390)));
    EXPECT_EQ(run.err, Line(kNoGuard) + Line(kWarning)) << "warned first";
    EXPECT_EQ(service.Log(), "TermService listen 3389\nTermService start\nTermService stop-request\nTermService stop\n"
                             "TermService listen 3390\nTermService start\n");
    EXPECT_EQ(reg::TakeSnapshot(), reg::AfterChange(before, 3390, 3389));
}

// The service starts again and listens nowhere: the new port is not said
// to be in effect, and what was seen is.
TEST_F(Restart, AServiceThatListensNowhereIsNotSaidToBeOnTheNewPort)
{
    CStandInService service;
    ASSERT_TRUE(service.Start()) << service.Error();
    reg::Snapshot before = reg::TakeSnapshot();
    CtlRun run = RunCtl({"set", "3390", "--restart-service", "--no-guard"});
    EXPECT_EQ(run.exitCode, 8u);
    EXPECT_EQ(run.out, Line(Tr(L"远程桌面端口已经更改为： 3390\n\n同时已将新端口添加到防火墙例外",
                               L"Port 3390 is now set for Remote Desktop and has been added to the firewall exceptions.")) +
                           Line(ClientHint(3390)));
    EXPECT_EQ(run.err, Line(kNoGuard) + Line(kWarning) +
                           Line(Tr(L"远程桌面服务已重新启动，但没有在新端口 3390 上监听：系统无法说明它现在在哪个端口上监听。",
                                   L"The Remote Desktop service has been restarted, but it does not listen on the new port "
                                   L"3390: the system cannot tell which port it listens on now.")));
    EXPECT_EQ(reg::TakeSnapshot(), reg::AfterChange(before, 3390, 3389));
}

// A service that depends on the listener and runs is stopped first and
// started again after it. Wine's service manager keeps no dependencies (its
// EnumDependentServices is a stub), so the list comes from the test; the
// stops and starts are real.
TEST_F(Restart, RunningDependentsStopFirstAndStartAfter)
{
    CStandInService service({false, true});
    CStandInService dependent({false, false, "TavikTestDependent", "TermService"});
    ASSERT_TRUE(service.Start()) << service.Error();
    ASSERT_TRUE(dependent.Start()) << dependent.Error();
    CtlRun run = RunCtl({"set", "3390", "--restart-service", "--no-guard"}, "dependent:TavikTestDependent");
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(service.Log(), "TermService listen 3389\nTermService start\nTavikTestDependent start\n"
                             "TavikTestDependent stop-request\nTavikTestDependent stop\n"
                             "TermService stop-request\nTermService stop\n"
                             "TermService listen 3390\nTermService start\nTavikTestDependent start\n");
}

TEST_F(Restart, AServiceThatNeverStopsTimesOut)
{
    CStandInService service({true});
    ASSERT_TRUE(service.Start()) << service.Error();
    reg::Snapshot before = reg::TakeSnapshot();
    DWORD start = ::GetTickCount();
    CtlRun run = RunCtl({"set", "3390", "--restart-service", "--no-guard", "--timeout", "2", "--json"});
    DWORD took = ::GetTickCount() - start;
    EXPECT_EQ(run.exitCode, 6u);
    EXPECT_NE(run.out.find("\"restart\":{\"result\":\"failed\",\"detail\":\"" +
                           Tr("\\u8fdc\\u7a0b\\u684c\\u9762\\u670d\\u52a1\\u672a\\u5728 2 \\u79d2\\u5185\\u505c\\u6b62\\u3002",
                              "the Remote Desktop service did not stop within 2 seconds.") +
                           "\"}"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\"changed\":true"), std::string::npos) << "the port is changed all the same";
    EXPECT_LT(took, 30000u) << "the wait is bounded";
    EXPECT_EQ(service.Log(), "TermService start\nTermService stop-request\n");
    EXPECT_EQ(reg::TakeSnapshot(), reg::AfterChange(before, 3390, 3389));
}

TEST_F(Restart, NotWhenTheFirewallStepFailed)
{
    CStandInService service;
    ASSERT_TRUE(service.Start()) << service.Error();
    reg::DeleteKey(reg::kFirewallList);
    CtlRun run = RunCtl({"set", "3390", "--restart-service"});
    EXPECT_EQ(run.exitCode, 5u);
    EXPECT_EQ(run.err, Line(Tr(L"防火墙例外未能添加，为免重启后无法连接，未重启远程桌面服务。",
                               L"The firewall exceptions could not be added; so that nobody is locked out after the "
                               L"restart, the Remote Desktop service was not restarted.")));
    EXPECT_EQ(service.Log(), "TermService start\n") << "the service was left alone";
}

TEST_F(Restart, NoServiceToRestart)
{
    CtlRun run = RunCtl({"set", "3390", "--restart-service", "--no-guard"});
    EXPECT_EQ(run.exitCode, 6u);
    EXPECT_NE(run.err.find(Line(Tr(L"重启远程桌面服务失败：无法打开远程桌面服务 TermService（错误 1060）。"
                                   L"端口已修改，请重启计算机使新端口生效。",
                                   L"The Remote Desktop service could not be restarted: could not open the Remote Desktop "
                                   L"service TermService (error 1060). The port was changed; restart the computer for "
                                   L"the new port to take effect."))),
              std::string::npos)
        << run.err;
}
