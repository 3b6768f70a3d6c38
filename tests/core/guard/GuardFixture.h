// A machine with the stand-in listener on 3389 and the stand-in firewall,
// for the guard's tests: tavikctl arms, and the test looks on from outside.
#pragma once

#include <winsock2.h>

#include <gtest/gtest.h>

#include <memory>

#include "CtlProcess.h"
#include "Expect.h"
#include "Firewall.h"
#include "GuardState.h"
#include "JsonRead.h"
#include "Registry.h"
#include "Services.h"
#include "Sockets.h"
#include "TestPortDlg.h"
#include "GuardRecords.h"
#include "GuardService.h"
#include "PendingChange.h"

namespace guard_fixture {
using reg::Machine;

const std::wstring kTcpName = L"远程桌面端口 (TCP)";
const std::wstring kUdpName = L"远程桌面端口 (UDP)";
const std::wstring kWarning = L"警告：将重启远程桌面服务，当前所有远程桌面会话都会断开。";
using guard::kGenerous;

// The process that the pending change's mark names as the old port's
// holder, or 0 where there is no mark.
inline DWORD OldPortHolder()
{
    HKEY key = nullptr;
    DWORD held = 0, size = sizeof held;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, guard::kPendingKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return 0;
    const bool read = ::RegQueryValueExA(key, "OldPortHeld", nullptr, nullptr, reinterpret_cast<BYTE*>(&held), &size) ==
                      ERROR_SUCCESS;
    ::RegCloseKey(key);
    return read ? held : 0;
}

inline bool OldPortHeld() { return OldPortHolder() != 0; }

class Guard : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(PortsFree({3389, 3390, 3391}));
        guard::Reset();
        reg::LayMachine(Machine::Fresh);
        // An earlier change left Tavik's rules for 3389, one of them disabled
        // since: they must come back exactly as they are.
        fw::StoreRule("{00000000-0000-0000-0000-000000003389}", fw::RuleText(6, 3389, kTcpName, L"Tavik"));
        fw::StoreRule("{00000000-0000-0000-0000-000000013389}",
                      L"v2.10|Action=Allow|Active=FALSE|Dir=In|Protocol=17|LPort=3389|Name=" + kUdpName +
                          L"|Desc=by hand|EmbedCtxt=Tavik|");
        m_firewall = std::make_unique<fw::CUsing>(fw::Api::StandIn);
        StartListener(false);
        m_before = reg::TakeSnapshot();
    }

    void TearDown() override
    {
        guard::Reset();
        m_listener.reset();
        m_firewall.reset();
    }

    void StartListener(bool neverStop)
    {
        m_listener.reset();
        m_listener = std::make_unique<CStandInService>(CStandInService::Options{neverStop, true});
        ASSERT_TRUE(m_listener->Start()) << m_listener->Error();
    }

    // set 3390, applied now under a guard; the guard runs afterwards.
    void Arm(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args{"set", "3390", "--restart-service", "--revert-after", "600"};
        args.insert(args.end(), extra.begin(), extra.end());
        m_arm = RunCtl(args);
        ASSERT_EQ(m_arm.exitCode, 0u) << m_arm.err;
        ASSERT_TRUE(ReadPendingChange(&m_pending));
        ASSERT_TRUE(guard::WaitFor([] { return guard::Service().state == SERVICE_RUNNING; }, kGenerous));
        ASSERT_TRUE(guard::WaitFor([this] { return m_listener->Log().find("listen 3390\n") != std::string::npos; },
                                   kGenerous));
    }

    // After a completed change to 3390: the keys, the legacy list, and
    // Tavik's rules for 3390 instead of those for 3389.
    reg::Snapshot Changed() const
    {
        reg::Snapshot s = reg::AfterChange(m_before, 3390, 3389);
        s.rules = fw::operator+(reg::BuiltInRules(), fw::TavikRules(3390));
        return s;
    }

    void ExpectNoGuard() { guard::ExpectGone([] { RunCtl({"status"}); }); }

    // The guard has looked at the machine since now: it answers a hand-over
    // asked for now once it has held what it may of the old port.
    void GuardLooked()
    {
        static ULONGLONG count = 0;
        const ULONGLONG asked = ::GetTickCount64() * 100 + ++count % 100;
        guard::SetPendingQword("Handover", asked);
        ASSERT_TRUE(guard::WaitFor([&] { return guard::PendingQword("HandoverSeen") == asked; }, kGenerous))
            << "the guard never looked";
    }

    // The guard's service as a restart in the middle of its removal leaves
    // it: demand start, and another program.
    void PlantLeftOverService()
    {
        SC_HANDLE manager = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager, nullptr);
        SC_HANDLE left = ::CreateServiceA(manager, kGuardServiceName, "left over", SERVICE_ALL_ACCESS,
                                          SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                          "C:\\windows\\system32\\cmd.exe", nullptr, nullptr, nullptr,
                                          "NT AUTHORITY\\LocalService", nullptr);
        ASSERT_NE(left, nullptr) << ::GetLastError();
        ::CloseServiceHandle(left);
        ::CloseServiceHandle(manager);
    }

    GuardOutcome LastOutcome(CGuardRecord* record = nullptr)
    {
        CGuardRecord r;
        if (!ReadGuardRecord(&r)) return GuardOutcome::None;
        if (record) *record = r;
        return r.outcome;
    }

    std::unique_ptr<fw::CUsing> m_firewall;
    std::unique_ptr<CStandInService> m_listener;
    reg::Snapshot m_before;
    CtlRun m_arm;
    CPendingChange m_pending;
};
} // namespace guard_fixture

using guard_fixture::Guard;
