// A port in use counts as free for the listener only when the system's
// socket tables name the Remote Desktop service's own process as its every
// holder. Wine's tables name no owner (always 0), so the tables come from
// the test; the service, its process id and the sockets that make the bind
// fail are real.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include "Expect.h"
#include "ImportHook.h"
#include "PortOwners.h"
#include "PortProbe.h"
#include "Registry.h"
#include "Services.h"
#include "Sockets.h"
#include "TestPortDlg.h"

namespace {
// Types each port into the dialog and confirms it, answering every box
// with OK, and No where the change could be applied at once.
std::vector<SeenBox> Change(std::initializer_list<int> ports, std::vector<int> answers)
{
    MessageBoxWatcher watcher;
    for (int a : answers) watcher.Answer({a});
    const size_t boxes = answers.size();
    CScriptedPortDlg dlg;
    dlg.script = [&](CScriptedPortDlg& d) {
        for (int port : ports) {
            ::SetWindowTextA(d.Item(IDC_NEW_PORT), std::to_string(port).c_str());
            d.OnConfirm();
        }
    };
    dlg.DoModal();
    return watcher.Settled(boxes);
}
} // namespace

// Changed to 3390 and not applied yet, the listener still holds 3389: going
// back must not blame "another program" for the listener's own port.
TEST(ListenerPort, AChangeNotAppliedYetCanBeUndone)
{
    CSocketsStarted sockets;
    reg::LayMachine(reg::Machine::Fresh);
    CStandInService listener({false, true});
    ASSERT_TRUE(listener.Start()) << listener.Error();
    ASSERT_EQ(listener.Log(), "TermService listen 3389\nTermService start\n");
    const DWORD pid = listener.Pid();
    ASSERT_NE(pid, 0u);
    // Changed to 3390 without a guard, not applied yet.
    reg::SetDword(reg::kListenerKey, "PortNumber", 3390);
    reg::SetDword(reg::kListenerKey2, "PortNumber", 3390);
    reg::Snapshot before = reg::TakeSnapshot();

    hook::CFakeSocketTables tables({{true, AF_INET, 3389, pid}, {false, AF_INET, 3389, pid}});
    // Back to 3389, where the listener still is: nothing to apply, so not offered.
    ExpectBoxes(Change({3389}, {IDOK, IDOK}), {box::Question(3389), box::DoneWithFirewall(3389)});
    EXPECT_EQ(reg::TakeSnapshot(), reg::AfterChange(before, 3389, 3390));
}

// Where the owner cannot be known, as in Wine's own tables, the port stays
// taken.
TEST(ListenerPort, AnOwnerNobodyCanNameIsAnotherProgram)
{
    CSocketsStarted sockets;
    reg::LayMachine(reg::Machine::Fresh);
    CStandInService listener({false, true});
    ASSERT_TRUE(listener.Start()) << listener.Error();
    // Changed to 3390, not applied yet.
    reg::SetDword(reg::kListenerKey, "PortNumber", 3390);
    reg::SetDword(reg::kListenerKey2, "PortNumber", 3390);
    reg::Snapshot before = reg::TakeSnapshot();
    ExpectBoxes(Change({3389}, {IDOK}), {box::Taken(3389)});
    EXPECT_EQ(reg::TakeSnapshot(), before);
}

namespace {
enum class Who { Listener, Nobody, Another };

struct Socket {
    bool tcp;
    int family;
    Who who;
};

struct OwnerCase {
    const char* name;
    bool serviceRuns;
    std::vector<Socket> sockets; // as the tables list them, for port 3390
    bool accepted;
    friend void PrintTo(const OwnerCase& c, std::ostream* os) { *os << c.name; }
};

class Owners : public ::testing::TestWithParam<OwnerCase> {};
} // namespace

TEST_P(Owners, DecideWhetherAHeldPortIsTheListeners)
{
    const OwnerCase& c = GetParam();
    reg::LayMachine(reg::Machine::Fresh);
    CStandInService service;
    if (c.serviceRuns) {
        ASSERT_TRUE(service.Start()) << service.Error();
    }
    // The bind fails because this test holds the port; the tables say who.
    CHeldPort tcp(3390, SOCK_STREAM), udp(3390, SOCK_DGRAM);
    ASSERT_TRUE(tcp.Held() && udp.Held());
    const DWORD listener = c.serviceRuns ? service.Pid() : 4242;
    std::vector<hook::Owner> owners;
    for (const Socket& s : c.sockets)
        owners.push_back({s.tcp, s.family, 3390,
                          s.who == Who::Listener ? listener : s.who == Who::Nobody ? 0 : ::GetCurrentProcessId()});
    reg::Snapshot before = reg::TakeSnapshot();

    hook::CFakeSocketTables tables(owners);
    std::vector<SeenBox> seen = Change({3390}, c.accepted ? std::vector<int>{IDOK, IDOK} : std::vector<int>{IDOK});
    if (c.accepted) {
        // The listener holds 3390 already: nothing to apply, so not offered.
        ExpectBoxes(seen, {box::Question(3390), box::DoneWithFirewall(3390)});
        EXPECT_EQ(reg::TakeSnapshot(), reg::AfterChange(before, 3390, 3389));
    } else {
        ExpectBoxes(seen, {box::Taken(3390)});
        EXPECT_EQ(reg::TakeSnapshot(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Owners,
    ::testing::Values(
        OwnerCase{"TheListener", true, {{true, AF_INET, Who::Listener}, {false, AF_INET, Who::Listener}}, true},
        OwnerCase{"TheListenerOnBothFamilies", true,
                  {{true, AF_INET, Who::Listener}, {true, AF_INET6, Who::Listener}, {false, AF_INET, Who::Listener},
                   {false, AF_INET6, Who::Listener}},
                  true},
        OwnerCase{"NoOwnerNamed", true, {{true, AF_INET, Who::Nobody}, {false, AF_INET, Who::Nobody}}, false},
        OwnerCase{"AnotherProgram", true, {{true, AF_INET, Who::Another}, {false, AF_INET, Who::Another}}, false},
        OwnerCase{"AnotherProgramOnIpv6", true,
                  {{true, AF_INET, Who::Listener}, {true, AF_INET6, Who::Another}, {false, AF_INET, Who::Listener}},
                  false},
        OwnerCase{"AnotherProgramForUdp", true, {{true, AF_INET, Who::Listener}, {false, AF_INET, Who::Another}},
                  false},
        OwnerCase{"NotInTheTables", true, {}, false},
        OwnerCase{"TheServiceDoesNotRun", false,
                  {{true, AF_INET, Who::Listener}, {false, AF_INET, Who::Listener}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {
// A machine without IPv6: sockets of that family cannot be made at all.
SOCKET(WINAPI* g_realSocket)(int, int, int) = nullptr;
SOCKET WINAPI NoIpv6Socket(int family, int type, int protocol)
{
    if (family == AF_INET6) {
        ::WSASetLastError(WSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    return g_realSocket(family, type, protocol);
}
} // namespace

// Without IPv6 a port is free where IPv4 has it free: a family that does
// not exist holds nothing, and is no failure of the probe.
TEST(ListenerPort, AMachineWithoutIpv6)
{
    CSocketsStarted sockets;
    ASSERT_TRUE(PortsFree({3390}));
    g_realSocket = reinterpret_cast<decltype(g_realSocket)>(
        hook::PatchImport("ws2_32.dll", "socket", reinterpret_cast<void*>(&NoIpv6Socket)));
    ASSERT_NE(g_realSocket, nullptr);
    const PortState tcp = ProbePort(3390, PortProtocol::Tcp), udp = ProbePort(3390, PortProtocol::Udp);
    hook::PatchImport("ws2_32.dll", "socket", reinterpret_cast<void*>(g_realSocket));
    EXPECT_EQ(tcp, PortState::Free);
    EXPECT_EQ(udp, PortState::Free);
}

namespace {
// IPv6 keeps the port from programs, as an excluded range does.
int(WINAPI* g_realBind)(SOCKET, const sockaddr*, int) = nullptr;
int WINAPI ReservedOnIpv6(SOCKET s, const sockaddr* address, int length)
{
    if (address && address->sa_family == AF_INET6) {
        ::WSASetLastError(WSAEACCES);
        return SOCKET_ERROR;
    }
    return g_realBind(s, address, length);
}
} // namespace

// The listener holds the port on IPv4, and IPv6 is reserved: reserved wins,
// because the listener could not take it on IPv6 at its next start.
TEST(ListenerPort, AReservedFamilyOutweighsTheListener)
{
    CSocketsStarted sockets;
    reg::LayMachine(reg::Machine::Fresh);
    CStandInService listener({false, true});
    ASSERT_TRUE(listener.Start()) << listener.Error();
    // Changed to 3390, not applied yet: the listener still holds 3389.
    reg::SetDword(reg::kListenerKey, "PortNumber", 3390);
    reg::SetDword(reg::kListenerKey2, "PortNumber", 3390);
    const reg::Snapshot before = reg::TakeSnapshot();
    const DWORD pid = listener.Pid();
    hook::CFakeSocketTables tables({{true, AF_INET, 3389, pid}, {false, AF_INET, 3389, pid}});
    g_realBind = reinterpret_cast<decltype(g_realBind)>(
        hook::PatchImport("ws2_32.dll", "bind", reinterpret_cast<void*>(&ReservedOnIpv6)));
    ASSERT_NE(g_realBind, nullptr);
    const std::vector<SeenBox> seen = Change({3389}, {IDOK});
    hook::PatchImport("ws2_32.dll", "bind", reinterpret_cast<void*>(g_realBind));
    ExpectBoxes(seen, {box::Reserved(3389)});
    EXPECT_EQ(reg::TakeSnapshot(), before);
}

namespace {
// One socket option that the system refuses, as an old or a filtered stack
// may; every other reaches it.
int g_refusedLevel = 0, g_refusedOption = 0;
int(WINAPI* g_realSetsockopt)(SOCKET, int, int, const char*, int) = nullptr;
int WINAPI RefusingOneOption(SOCKET s, int level, int option, const char* value, int length)
{
    if (level == g_refusedLevel && option == g_refusedOption) {
        ::WSASetLastError(WSAENOPROTOOPT);
        return SOCKET_ERROR;
    }
    return g_realSetsockopt(s, level, option, value, length);
}
} // namespace

// A bind that could not be made exclusive (or, on IPv6, IPv6 alone) holds
// less than it says: it is no bind at all, and the probe knows nothing.
TEST(ListenerPort, ABindThatCannotBeExclusiveIsNone)
{
    CSocketsStarted sockets;
    ASSERT_TRUE(PortsFree({3390}));
    struct Case {
        const char* name;
        int level, option, family;
    };
    const Case cases[] = {
        {"exclusive use, IPv4", SOL_SOCKET, SO_EXCLUSIVEADDRUSE, AF_INET},
        {"exclusive use, IPv6", SOL_SOCKET, SO_EXCLUSIVEADDRUSE, AF_INET6},
        {"IPv6 alone", IPPROTO_IPV6, IPV6_V6ONLY, AF_INET6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_refusedLevel = c.level;
        g_refusedOption = c.option;
        g_realSetsockopt = reinterpret_cast<decltype(g_realSetsockopt)>(
            hook::PatchImport("ws2_32.dll", "setsockopt", reinterpret_cast<void*>(&RefusingOneOption)));
        ASSERT_NE(g_realSetsockopt, nullptr);
        for (PortProtocol protocol : {PortProtocol::Tcp, PortProtocol::Udp}) {
            int error = 0;
            const SOCKET s = BindExclusively(3390, protocol, c.family, &error);
            EXPECT_EQ(s, INVALID_SOCKET);
            if (s != INVALID_SOCKET) ::closesocket(s);
            EXPECT_EQ(error, WSAENOPROTOOPT);
            EXPECT_EQ(ProbePort(3390, protocol), PortState::Unknown);
        }
        hook::PatchImport("ws2_32.dll", "setsockopt", reinterpret_cast<void*>(g_realSetsockopt));
    }
}

// Whether the listener listens on a port is said only where the system's
// tables name it as the socket's owner; a row that names nobody, with no
// process found holding the port, leaves it unknown, and a row that names
// another program is no listener.
TEST(ListenerPort, TheListenerIsSaidToListenOnlyWhereTheTablesNameIt)
{
    CSocketsStarted sockets;
    reg::LayMachine(reg::Machine::Fresh);
    CStandInService listener({false, true});
    ASSERT_TRUE(listener.Start()) << listener.Error();
    const DWORD pid = listener.Pid();
    const struct {
        const char* name;
        DWORD owner;
        Listening expected;
    } rows[] = {
        {"named as the listener's", pid, Listening::Yes},
        {"named as another program's", ::GetCurrentProcessId(), Listening::No},
        {"named as nobody's", 0, Listening::Unknown},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Nothing really holds 3391, so nothing is found among the handles.
        hook::CFakeSocketTables tables({{true, AF_INET, 3391, r.owner}});
        EXPECT_EQ(ListenerOn(3391), r.expected);
        EXPECT_EQ(ListenerListensOn(3391), r.expected != Listening::No) << "what the guard waits for";
    }
    hook::CFakeSocketTables none({});
    EXPECT_EQ(ListenerOn(3391), Listening::No) << "no row at all";
}
