// Tavik's filters at the filter engine's boundary: the calls the program
// makes of fwpuclnt.dll, answered by the stand-in engine (tests/wfp/) in
// this process, and what the engine then holds. Wine's own fwpuclnt.dll is
// a stub; against it, nothing past the engine's opening is ever called.
#include <gtest/gtest.h>

#include <windows.h>
#include <fwpmu.h>

#include <string>
#include <vector>

#include "FilterEngine.h"
#include "Lang.h"
#include "MessageBoxWatcher.h"
#include "OldPortReservation.h"
#include "PortFilters.h"
#include "Services.h"
#include "ServiceSid.h"

namespace {
using wfp_test::kTermServiceSid;
const char* const kExempt[] = {kTermServiceSid, "S-1-5-18"};

class Filters : public ::testing::Test {
protected:
    void SetUp() override
    {
        CStandInService::StartNewLog();
        m_engine = std::make_unique<wfp_test::CUsing>(wfp_test::Engine::StandIn);
    }
    void TearDown() override { m_engine.reset(); }
    // What the stand-in has logged since the test began.
    static std::vector<std::string> Calls() { return wfp_test::Calls(CStandInService::SharedLog()); }
    std::unique_ptr<wfp_test::CUsing> m_engine;
};

// The call's name, without the process and what follows.
std::string Call(const std::string& line) { return line.substr(line.find(' ', 4) + 1, line.find(' ', line.find(' ', 4) + 1) - line.find(' ', 4) - 1); }
} // namespace

// One transaction: what an earlier run may have left goes by its keys, the
// provider and the sublayer come, then the eight filters; nothing is called
// outside it, and the set is exactly Tavik's for the port.
TEST_F(Filters, ASetIsPlacedInOneTransaction)
{
    const wfp::CFilterResult r = wfp::ReservePort(3389, kExempt, 2);
    ASSERT_TRUE(r.Ok()) << static_cast<int>(r.step) << " " << r.error;
    wfp_test::ExpectTavikSet(wfp_test::Read(), 3389, {kTermServiceSid, "S-1-5-18"});
    std::vector<std::string> order;
    for (const std::string& line : Calls()) order.push_back(Call(line));
    std::vector<std::string> expected{"FwpmEngineOpen0", "FwpmTransactionBegin0"};
    for (int i = 0; i < 8; ++i) expected.push_back("FwpmFilterDeleteByKey0");
    expected.insert(expected.end(), {"FwpmSubLayerDeleteByKey0", "FwpmProviderDeleteByKey0", "FwpmProviderAdd0",
                                     "FwpmSubLayerAdd0"});
    for (int i = 0; i < 8; ++i) expected.push_back("FwpmFilterAdd0");
    expected.insert(expected.end(), {"FwpmTransactionCommit0", "FwpmEngineClose0"});
    EXPECT_EQ(order, expected);
    for (const std::string& line : Calls()) {
        const std::string name = Call(line);
        if (name != "FwpmEngineOpen0" && name != "FwpmEngineClose0") {
            EXPECT_EQ(line.substr(line.size() - 4), " txn") << line;
        }
    }
}

// Placed again, for the same port or another, the set is replaced: never a
// second one beside it.
TEST_F(Filters, ASetIsReplacedNeverDoubled)
{
    ASSERT_TRUE(wfp::ReservePort(3389, kExempt, 2).Ok());
    ASSERT_TRUE(wfp::ReservePort(3389, kExempt, 2).Ok());
    wfp_test::ExpectTavikSet(wfp_test::Read(), 3389, {kTermServiceSid, "S-1-5-18"});
    ASSERT_TRUE(wfp::ReservePort(3392, kExempt + 1, 1).Ok());
    wfp_test::ExpectTavikSet(wfp_test::Read(), 3392, {"S-1-5-18"});
}

// A call refused in the middle of the transaction: the transaction is
// aborted, and the engine holds what it held before (here, a set for 3391),
// whichever call it was; the result names the step and the error.
TEST_F(Filters, ARefusalLeavesTheEngineAsItWas)
{
    ASSERT_TRUE(wfp::ReservePort(3391, kExempt + 1, 1).Ok());
    const wfp_test::Store before = wfp_test::Read();
    struct Case {
        const char* name;
        const char* sw;
        DWORD at;
        DWORD error;
        wfp::FilterStep step;
    };
    const DWORD weight = static_cast<DWORD>(FWP_E_INVALID_WEIGHT), aborted = static_cast<DWORD>(FWP_E_TXN_ABORTED);
    for (const Case& c : {Case{"the first filter", "FilterAddFails", 1, weight, wfp::FilterStep::Filter},
                          Case{"the fourth filter", "FilterAddFails", 4, weight, wfp::FilterStep::Filter},
                          Case{"the last filter", "FilterAddFails", 8, weight, wfp::FilterStep::Filter},
                          Case{"the old set's removal", "DeleteFails", 0, ERROR_ACCESS_DENIED, wfp::FilterStep::Delete},
                          Case{"the commit", "CommitFails", 0, aborted, wfp::FilterStep::Commit}}) {
        SCOPED_TRACE(c.name);
        wfp_test::Fail(c.sw, c.error);
        if (c.at) wfp_test::Fail("FilterAddFailsAt", c.at);
        const wfp::CFilterResult r = wfp::ReservePort(3389, kExempt, 2);
        wfp_test::Fail(c.sw, 0);
        wfp_test::Fail("FilterAddFailsAt", 0);
        EXPECT_EQ(r.step, c.step);
        EXPECT_EQ(r.error, c.error);
        const wfp_test::Store after = wfp_test::Read();
        ASSERT_EQ(after.filters.size(), before.filters.size());
        for (size_t i = 0; i < after.filters.size(); ++i) {
            EXPECT_EQ(after.filters[i].key, before.filters[i].key);
            EXPECT_EQ(after.filters[i].port, "3391");
            EXPECT_EQ(after.filters[i].id, before.filters[i].id);
        }
        const std::vector<std::string> calls = Calls();
        const std::string last = calls.size() >= 2 ? Call(calls[calls.size() - 2]) : "";
        // A refused commit ends the transaction itself; anything else is aborted.
        EXPECT_EQ(last, c.step == wfp::FilterStep::Commit ? "FwpmTransactionCommit0" : "FwpmTransactionAbort0");
    }
}

// The removal takes Tavik's provider, sublayer and filters, and nothing of
// another provider's; with none of Tavik's there it is no failure.
TEST_F(Filters, TheRemovalTakesTavikAndNothingElse)
{
    ASSERT_TRUE(wfp::ReservePort(3389, kExempt, 2).Ok());
    // Another provider's filters at the same layers and port.
    ASSERT_TRUE(wfp_test::PlantOthersBlock(3389));
    ASSERT_TRUE(wfp::RemovePortFilters().Ok());
    const wfp_test::Store left = wfp_test::Read();
    ASSERT_EQ(left.providers.size(), 1u);
    EXPECT_EQ(left.providers[0].key, wfp_test::kOthersProviderKey);
    ASSERT_EQ(left.sublayers.size(), 1u);
    ASSERT_EQ(left.filters.size(), 2u);
    EXPECT_EQ(left.filters[0].key, wfp_test::kOthersFilterKeys[0]);
    EXPECT_EQ(left.filters[1].key, wfp_test::kOthersFilterKeys[1]);
    EXPECT_TRUE(wfp::RemovePortFilters().Ok()) << "none of Tavik's left: no failure";
}

// An engine that cannot be had: opening it is the only call made (Wine's
// own ends the process for most of the others, which this test would not
// survive), and the result says so. Wine's own, loaded for this process's
// life, and the stand-in stopped.
TEST_F(Filters, WinesOwnEngineIsOnlyOpened)
{
    wfp_test::Use(wfp_test::Engine::WineStub);
    for (const wfp::CFilterResult& r : {wfp::ReservePort(3389, kExempt, 2), wfp::RemovePortFilters()}) {
        EXPECT_EQ(r.step, wfp::FilterStep::Open);
        EXPECT_EQ(r.error, static_cast<DWORD>(RPC_S_CANNOT_SUPPORT));
    }
    EXPECT_TRUE(Calls().empty()) << "the stand-in never loaded";
    EXPECT_TRUE(wfp_test::Read().Empty());
}

TEST_F(Filters, AStoppedEngineIsOnlyOpened)
{
    wfp_test::Fail("OpenFails", EPT_S_NOT_REGISTERED);
    for (const wfp::CFilterResult& r : {wfp::ReservePort(3389, kExempt, 2), wfp::RemovePortFilters()}) {
        EXPECT_EQ(r.step, wfp::FilterStep::Open);
        EXPECT_EQ(r.error, static_cast<DWORD>(EPT_S_NOT_REGISTERED));
    }
    std::vector<std::string> order;
    for (const std::string& line : Calls()) order.push_back(Call(line));
    EXPECT_EQ(order, (std::vector<std::string>{"FwpmEngineOpen0", "FwpmEngineOpen0"}));
    EXPECT_TRUE(wfp_test::Read().Empty());
}

// NT SERVICE\NAME as Windows makes it, where the system cannot name it
// (Wine): the well-known TrustedInstaller's, and the listener's, whatever
// the case of the name.
TEST(ServiceSid, AsWindowsMakesIt)
{
    const std::pair<const char*, const char*> cases[] = {
        {"TrustedInstaller", "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"},
        {"TermService", kTermServiceSid},
        {"termservice", kTermServiceSid}};
    for (const auto& c : cases) {
        CString sid;
        ASSERT_TRUE(ServiceSidText(c.first, &sid)) << c.first;
        EXPECT_EQ(std::string(sid), c.second) << c.first;
    }
}

// Only a SID type of unrestricted (1) or restricted (3) puts a service's SID
// into its token; none (0, and a missing value) does not; a service that is
// not there cannot be told.
TEST(ServiceSid, InTheTokenOnlyByItsSidType)
{
    for (const std::pair<DWORD, SidInToken>& c : {std::pair<DWORD, SidInToken>{0, SidInToken::No},
                                                {1, SidInToken::Yes}, {2, SidInToken::No}, {3, SidInToken::Yes}}) {
        CStandInService::Options o;
        o.name = "TavikTestDependent";
        o.sidType = c.first;
        CStandInService service(o);
        DWORD error = 0;
        EXPECT_EQ(ServiceSidInToken("TavikTestDependent", &error), c.second) << "SID type " << c.first;
        EXPECT_EQ(error, 0u);
    }
    DWORD error = 0;
    EXPECT_EQ(ServiceSidInToken("TavikTestDependent", &error), SidInToken::Unknown);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

// What the fronts say of the old port, for each reason, in the language of
// the run.
TEST(Reservation, SaidInBothLanguages)
{
    CPendingChange p;
    p.port = 3390;
    p.previousPort = 3389;
    p.oldPortReserved = true;
    EXPECT_EQ(std::string(DescribeOldPortReservation(p)),
              Cp936Text(Tr(L"原端口 3389 已由 Windows 筛选平台保留：在这个修改被确认或改回之前，只有远程桌面服务和系统能使用它。",
                           L"The old port 3389 is reserved by the Windows Filtering Platform: until this change is "
                           L"confirmed or goes back, only the Remote Desktop service and the system can use it.")));
    p.oldPortReserved = false;
    struct Case {
        ReserveWhy why;
        DWORD error;
        std::wstring zh, en;
    };
    const Case cases[] = {
        {ReserveWhy::NoEngine, 1764, L"无法使用筛选引擎（错误 1764）。", L"the filter engine cannot be used (error 1764)."},
        {ReserveWhy::Refused, 0x80320025, L"筛选引擎没有接受 Tavik 的筛选器（错误 0x80320025）。",
         L"the filter engine did not accept Tavik's filters (error 0x80320025)."},
        {ReserveWhy::NoServiceSid, 0,
         L"远程桌面服务的令牌中没有它自己的服务 SID（它的 SID 类型为“无”），筛选器无法把它与其他程序区分开。",
         L"the Remote Desktop service's token does not carry its own service SID (its SID type is none), so no filter "
         L"can tell it from other programs."},
        {ReserveWhy::ServiceSidUnknown, 1060, L"无法读取远程桌面服务的服务 SID（错误 1060）。",
         L"the Remote Desktop service's service SID cannot be read (error 1060)."},
        {ReserveWhy::Reserved, 0, L"Tavik 还没有为它放置筛选器。", L"Tavik has not placed filters for it."},
    };
    for (const Case& c : cases) {
        p.reserveWhy = static_cast<DWORD>(c.why);
        p.reserveError = c.error;
        EXPECT_EQ(std::string(DescribeOldPortReservation(p)),
                  Cp936Text(Tr(L"原端口 3389 没有被 Windows 筛选平台保留：" + c.zh +
                                   L"远程桌面服务离开它以后，由 Tavik 的自动改回服务自己占住它，直到这个修改被确认或改回。",
                               L"The old port 3389 is not reserved by the Windows Filtering Platform: " + c.en +
                                   L" Once the Remote Desktop service has left it, Tavik's revert service holds it itself "
                                   L"until this change is confirmed or goes back.")));
    }
}
