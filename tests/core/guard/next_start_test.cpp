// The guard on the other paths: a change for the listener's next start,
// which waits until the listener is on the new port, and the proof that a
// port works that needs nobody to remember a step: a connection from
// outside that came in through it and stayed.
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <cstring>
#include <wtsapi32.h>

#include <vector>

#include "GuardFixture.h"
#include "ImportHook.h"
#include "Peer.h"
#include "ConnectionProof.h"
#include "SessionProof.h"
#include "ConnectionWatch.h"
#include "PortProbe.h"
#include "ServiceRestart.h"
#include "GuardRecords.h"
#include "PendingChange.h"

using namespace guard_fixture;

namespace {
const std::wstring kArmedForNextStart =
    L"端口 3390 将在远程桌面服务下次启动（通常是重启计算机）后生效，此前原端口照常可用。生效后 600 秒内需要确认，否则 Tavik "
    L"会自动改回端口 3389。" + box::kWhatConfirmsZh;
const std::wstring kStatusConfirms = L"确认方式：管理员从其他计算机通过新端口连上的远程桌面会话保持 30 秒，或手动确认（tavikctl confirm，或在 Tavik 的窗口中选择“是”）；通过网关或 NAT 连接时只能手动确认";

// The second machine must be there wherever the suite has a network of its own.
bool PeerOrSkip()
{
    if (CPeerConnection::Available()) return true;
    char shared[8];
    EXPECT_NE(::GetEnvironmentVariableA("TAVIK_PORTS_SHARED", shared, sizeof shared), 0u)
        << "no second network namespace although the suite has a network of its own";
    return false;
}
} // namespace

// The shortest window there is, a minute, is one the guard keeps.
TEST_F(Guard, AMinuteIsTheShortestWindow)
{
    CtlRun run = RunCtl({"set", "3390", "--revert-after", "60"});
    ASSERT_EQ(run.exitCode, 0u) << run.err;
    CtlRun json = RunCtl({"status", "--json"});
    EXPECT_NE(json.out.find("\"waitingFor\":\"restart\",\"windowSeconds\":60,"), std::string::npos) << json.out;
}

// Until the listener listens on the new port, the old one works and nothing
// happens: no time counts, and the old port keeps Tavik's rules. A restart of
// the service by other means starts the window, and only then do the old
// port's rules go.
TEST_F(Guard, ForTheNextStartTheWindowBeginsWhenTheListenerMoves)
{
    CtlRun run = RunCtl({"set", "3390"});
    ASSERT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(run.out, Line(box::DoneWithFirewall(3390).text) + Line(kArmedForNextStart) +
                           Line(box::OldPortHeldNotReserved(3389)) + Line(ClientHint(3390)));
    EXPECT_EQ(run.err, "");
    reg::Snapshot waiting = Changed();
    waiting.rules = fw::operator+(m_before.rules, fw::TavikRules(3390));
    EXPECT_EQ(reg::TakeSnapshot(), waiting) << "both ports open; the old one's legacy entry gone";
    EXPECT_EQ(guard::Service().state, static_cast<DWORD>(SERVICE_RUNNING));

    CtlRun status = RunCtl({"status"});
    EXPECT_NE(status.out.find(Line(L"等待生效：端口 3390（原端口 3389）在远程桌面服务下次启动后生效，此前原端口照常可用；"
                                   L"生效后 600 秒内没有确认，Tavik 会自动改回端口 3389")),
              std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find(Line(kStatusConfirms)), std::string::npos) << status.out;
    EXPECT_NE(status.out.find(Line(L"端口 3389 的 Tavik 防火墙规则保留到远程桌面服务离开该端口为止")), std::string::npos);
    CtlRun json = RunCtl({"status", "--json"});
    EXPECT_NE(json.out.find("\"pending\":{\"port\":3390,\"previousPort\":3389,\"deadline\":null,\"waitingFor\":\"restart\","
                            "\"windowSeconds\":600,"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"openingsWaitingForListener\":{\"port\":3389}"), std::string::npos);

    // The guard records what it counts every ten seconds: nothing here.
    ::Sleep(12000);
    CPendingChange pending;
    ASSERT_TRUE(ReadPendingChange(&pending));
    EXPECT_TRUE(pending.waitingForRestart);
    EXPECT_FALSE(pending.counting);
    EXPECT_EQ(pending.timeLeftMs, 600000u);
    EXPECT_EQ(m_listener->Log(), "TermService listen 3389\nTermService start\n") << "nothing restarted";

    ASSERT_EQ(RestartService("TermService", 60000).step, RestartStep::Done);
    ASSERT_TRUE(guard::WaitFor([&] { return ReadPendingChange(&pending) && !pending.waitingForRestart; }, kGenerous));
    EXPECT_TRUE(pending.counting);
    EXPECT_GT(pending.timeLeftMs, 580000u);
    EXPECT_LE(pending.timeLeftMs, 600000u);
    EXPECT_TRUE(guard::WaitFor([&] { return reg::TakeSnapshot() == Changed(); }, kGenerous))
        << "the old port's rules go once the listener has left it";
    json = RunCtl({"status", "--json"});
    EXPECT_NE(json.out.find("\"waitingFor\":\"confirmation\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"openingsWaitingForListener\":null"), std::string::npos);

    // Nobody connects, nobody confirms: back byte for byte.
    guard::SetDeadline(NowUtc() + 2 * kUtcSecond);
    CGuardRecord record;
    ASSERT_TRUE(guard::WaitFor([&] { return ReadGuardRecord(&record); }, kGenerous));
    EXPECT_EQ(record.outcome, GuardOutcome::RevertedNoConfirmation);
    EXPECT_TRUE(guard::WaitFor([this] { return reg::TakeSnapshot() == m_before; }, kGenerous));
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
    EXPECT_NE(m_listener->Log().rfind("TermService listen 3389\nTermService start\n"), 0u);
    ExpectNoGuard();
}

// Going back before any restart puts the values and the openings back and
// restarts nothing: the listener never left the old port.
TEST_F(Guard, ForTheNextStartARevertRestartsNothing)
{
    ASSERT_EQ(RunCtl({"set", "3390"}).exitCode, 0u);
    const reg::Snapshot waiting = reg::TakeSnapshot();
    CtlRun confirm = RunCtl({"confirm"});
    EXPECT_EQ(confirm.exitCode, 8u) << "nothing listens on 3390 yet";
    EXPECT_EQ(confirm.err, Line(L"远程桌面服务还没有在端口 3390 上监听，所以不能确认。\n\n重启计算机后，新端口要得到确认才会保留。\n\n" +
                                box::kWhatConfirmsZh));
    EXPECT_EQ(reg::TakeSnapshot(), waiting);
    CtlRun run = RunCtl({"revert"});
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(run.out, Line(L"已改回端口 3389。远程桌面服务一直在这个端口上监听，无需重启。"));
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
    EXPECT_EQ(m_listener->Log(), "TermService listen 3389\nTermService start\n");
    EXPECT_EQ(LastOutcome(), GuardOutcome::RevertedOnRequest);
    ExpectNoGuard();
}

// A second change while one waits for the next start: the refusal says
// what waits (and that the old port works until then), and that a restart
// of the listener applies it now, as status does; a script is given the
// change that waits, and the previous port it has. A number that is no
// port is told as such first.
TEST_F(Guard, ARefusalWhileAChangeWaitsForTheNextStartSaysSo)
{
    ASSERT_EQ(RunCtl({"set", "3390"}).exitCode, 0u);
    const reg::Snapshot waiting = reg::TakeSnapshot();
    CtlRun run = RunCtl({"set", "3391", "--restart-service"});
    EXPECT_EQ(run.exitCode, 3u);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, Line(L"端口 3390 的修改正在等待远程桌面服务下次启动，在此之前原端口 3389 照常可用：请先运行 tavikctl "
                            L"revert 撤销它，或等它生效并确认后，再修改。重启远程桌面服务会让它立即生效，当前所有远程桌面会话都会断开。"));
    CtlRun json = RunCtl({"set", "3391", "--json"});
    EXPECT_EQ(json.exitCode, 3u);
    EXPECT_NE(json.out.find("{\"command\":\"set\",\"port\":3391,\"previousPort\":3389,"), std::string::npos)
        << "the listener's previous port, as the change that waits has it: " << json.out;
    EXPECT_NE(json.out.find("\"pending\":{\"port\":3390,\"previousPort\":3389,\"deadline\":null,"
                            "\"waitingFor\":\"restart\","),
              std::string::npos)
        << json.out;
    run = RunCtl({"set", "99999"});
    EXPECT_EQ(run.exitCode, 2u);
    EXPECT_EQ(run.err, Line(box::kRange.text));
    EXPECT_EQ(run.out, "");

    MessageBoxWatcher watcher;
    watcher.Answer({IDOK});
    CScriptedPortDlg dlg;
    dlg.script = [&](CScriptedPortDlg& d) {
        ::SetWindowTextA(d.Item(IDC_NEW_PORT), "3391");
        d.OnConfirm();
    };
    dlg.DoModal();
    ExpectBoxes(watcher.Settled(1),
                {box::Notice(L"端口 3390 的修改正在等待远程桌面服务下次启动，在此之前原端口 3389 照常可用。请先在窗口的系统菜单中选择"
                             L"“改回原来的端口”撤销它，或等它生效并确认后，再修改。\n\n重启远程桌面服务会让它立即生效，当前所有远程桌面会话都会断开。")});
    EXPECT_EQ(reg::TakeSnapshot(), waiting);
    EXPECT_EQ(m_listener->Log(), "TermService listen 3389\nTermService start\n") << "not restarted";
}

// --no-guard for the next start says what it gives up, and Tavik's rules
// for the old port still wait for the listener to leave it: a restart of
// the service by tavikctl takes them away.
TEST_F(Guard, ForTheNextStartWithoutAGuard)
{
    CtlRun run = RunCtl({"set", "3390", "--no-guard"});
    ASSERT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(run.out, Line(box::DoneWithFirewall(3390).text) + Line(ClientHint(3390)));
    EXPECT_EQ(run.err, Line(L"警告：没有启用自动改回（--no-guard）。如果新端口无法连接，没有任何程序会把端口改回 3389。"));
    EXPECT_FALSE(guard::Service().exists);
    reg::Snapshot waiting = Changed();
    waiting.rules = fw::operator+(m_before.rules, fw::TavikRules(3390));
    EXPECT_EQ(reg::TakeSnapshot(), waiting);
    // The next start of a Tavik program after the listener moved settles them.
    ASSERT_EQ(RestartService("TermService", 60000).step, RestartStep::Done);
    RunCtl({"status"});
    EXPECT_EQ(reg::TakeSnapshot(), Changed());
}

namespace {
// An address of either family with its port, and its size.
int Address(int family, const char* text, int port, sockaddr_storage* at)
{
    *at = sockaddr_storage{};
    if (family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(at);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<u_short>(port));
        ::inet_pton(AF_INET6, text, &a->sin6_addr);
        return sizeof *a;
    }
    auto* a = reinterpret_cast<sockaddr_in*>(at);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<u_short>(port));
    ::inet_pton(AF_INET, text, &a->sin_addr);
    return sizeof *a;
}

SOCKET Bound(int family, const char* address, int port, bool dualStack = false)
{
    SOCKET s = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (family == AF_INET6) {
        DWORD v6only = dualStack ? 0 : 1;
        ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6only), sizeof v6only);
    }
    sockaddr_storage at;
    const int size = Address(family, address, port, &at);
    EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&at), size), 0) << address << ": " << ::WSAGetLastError();
    return s;
}

bool Connect(SOCKET s, int family, const char* address, int port)
{
    sockaddr_storage to;
    const int size = Address(family, address, port, &to);
    return ::connect(s, reinterpret_cast<sockaddr*>(&to), size) == 0;
}
} // namespace

// A connection through the new port from another machine that stays 30 s
// is no proof by itself that the admin got back in: under Wine the system
// lists no Remote Desktop session at all, so nothing confirms it, and
// status says that the change waits for a confirmation by hand. Then
// confirming by hand keeps it.
TEST_F(Guard, AConnectionWithoutASessionWaitsForAConfirmationByHand)
{
    if (!PeerOrSkip()) return;
    Arm();
    auto stays = std::make_unique<CPeerConnection>(3390, 90);
    ASSERT_TRUE(stays->WaitConnected(30000)) << stays->Report();
    CPendingChange pending;
    ASSERT_TRUE(guard::WaitFor([&] { return ReadPendingChange(&pending) && pending.unproven == kPeerAddress; }, kGenerous));
    EXPECT_FALSE(pending.reverting);
    EXPECT_EQ(LastOutcome(), GuardOutcome::None);
    CtlRun status = RunCtl({"status"});
    EXPECT_NE(status.out.find(Line(L"来自 198.18.0.2 的连接已在新端口上保持了 30 秒，但系统没有列出从这个地址连上来的管理员远程桌面"
                                   L"会话，所以这个修改要手动确认：tavikctl confirm")),
              std::string::npos)
        << status.out;
    CtlRun json = RunCtl({"status", "--json"});
    EXPECT_NE(json.out.find("\"unproven\":\"198.18.0.2\""), std::string::npos) << json.out;
    // Gone with the connection, at the guard's next look once it has gone.
    stays.reset();
    ASSERT_TRUE(guard::WaitFor([] { return InboundConnections(3390).count == 0; }, kGenerous));
    GuardLooked();
    GuardLooked(); // the look that answered the first has watched the connections since
    ASSERT_TRUE(ReadPendingChange(&pending));
    EXPECT_EQ(std::string(pending.unproven), "");
    json = RunCtl({"status", "--json"});
    EXPECT_EQ(json.out.find("\"unproven\""), std::string::npos) << json.out;
    status = RunCtl({"status"});
    EXPECT_EQ(status.out.find(Out(L"来自 198.18.0.2 的连接")), std::string::npos) << status.out;
    EXPECT_EQ(RunCtl({"confirm"}).exitCode, 0u);
    EXPECT_EQ(LastOutcome(), GuardOutcome::Confirmed);
    EXPECT_EQ(reg::TakeSnapshot(), Changed());
    ExpectNoGuard();
}

// A local user connects from one of the machine's own addresses to another
// of them: over IPv6 (a real machine has a link-local and often a temporary
// address beside its stable one), and over IPv4, to a listener's dual-stack
// socket, which lists the peer as an IPv4-mapped address in the IPv6 table,
// and to an IPv4 socket, which lists it in the IPv4 table. Neither is a way
// in from outside. Sockets on 3391 stand in for the listener's: Wine's
// tables name no owners.
TEST_F(Guard, ConnectionsBetweenTheMachinesOwnAddressesProveNothing)
{
    char own[128];
    if (::GetEnvironmentVariableA("TAVIK_OWN_ADDRESSES", own, sizeof own) == 0) {
        EXPECT_NE(::GetEnvironmentVariableA("TAVIK_PORTS_SHARED", own, sizeof own), 0u)
            << "no addresses of the machine's own although the suite has a network of its own";
        GTEST_SKIP() << "the suite shares this machine's network";
    }
    CSocketsStarted sockets;
    struct Client {
        int family;
        const char* from;
        const char* to;
    };
    const struct {
        const char* listener;
        int family;
        const char* address;
        std::vector<Client> clients;
    } rounds[] = {
        {"a dual-stack socket", AF_INET6, "::",
         {{AF_INET6, "fd00::2", "fd00::1"},
          {AF_INET, "198.51.100.8", "198.51.100.7"},
          {AF_INET, "127.0.0.2", "127.0.0.1"}}}, // loopback is all of 127/8
        {"an IPv4 socket", AF_INET, "0.0.0.0",
         {{AF_INET, "198.51.100.8", "198.51.100.7"}, {AF_INET, "127.0.0.2", "127.0.0.1"}}},
    };
    for (const auto& r : rounds) {
        SCOPED_TRACE(r.listener);
        SOCKET listener = Bound(r.family, r.address, 3391, r.family == AF_INET6);
        ASSERT_EQ(::listen(listener, 8), 0);
        std::vector<SOCKET> open;
        for (const Client& c : r.clients) {
            SCOPED_TRACE(c.from);
            SOCKET s = Bound(c.family, c.from, 0);
            ASSERT_TRUE(Connect(s, c.family, c.to, 3391)) << ::WSAGetLastError();
            SOCKET accepted = ::accept(listener, nullptr, nullptr);
            ASSERT_NE(accepted, INVALID_SOCKET);
            open.push_back(s);
            open.push_back(accepted);
        }
        const CInboundConnections found = InboundConnections(3391);
        for (int i = 0; i < found.count; ++i) ADD_FAILURE() << "listed " << static_cast<const char*>(found.peers[i].address);
        EXPECT_EQ(found.count, 0);
        for (SOCKET s : open) ::closesocket(s);
        ::closesocket(listener);
    }
}

namespace {
// The machine's adapters, when they cannot be read.
ULONG WINAPI NoAdapters(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES, PULONG) { return ERROR_NOT_ENOUGH_MEMORY; }

// Remote Desktop sessions as the system would list them, for the watch's
// calls through GetProcAddress: one session, or none, from an address, of a
// user whose token is this process's own (an administrator's under Wine)
// or one without the Administrators group.
struct CFakeSessions {
    static inline bool any = false;
    static inline WTS_CLIENT_ADDRESS client{};
    static inline bool administrator = true;
    // An administrator's session as Windows gives it: the filtered token,
    // Administrators for deny only, limited and linked to the elevated one;
    // or one linked to a token without the group (linkedAdministrator
    // false). Wine's own limited token keeps the group enabled, so the
    // filtered one is this process's token restricted, and what it says of
    // its elevation and its link comes from here.
    static inline bool limited = false;
    static inline bool linkedAdministrator = true;
    static inline HANDLE filtered = nullptr;
    static inline BOOL(WINAPI* realGet)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD) = nullptr;

    // This process's token without the Administrators group (for deny only).
    static BOOL WithoutAdministrators(HANDLE* token)
    {
        HANDLE self = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ALL_ACCESS, &self)) return FALSE;
        BYTE administrators[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof administrators;
        ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size);
        SID_AND_ATTRIBUTES disabled{administrators, 0};
        const BOOL made = ::CreateRestrictedToken(self, 0, 1, &disabled, 0, nullptr, 0, nullptr, token);
        ::CloseHandle(self);
        return made;
    }

    static void From(const char* address)
    {
        any = true;
        client = WTS_CLIENT_ADDRESS{};
        in_addr v4{};
        in6_addr v6{};
        if (::inet_pton(AF_INET, address, &v4) == 1) {
            client.AddressFamily = AF_INET;
            std::memcpy(client.Address + 2, &v4, 4);
        } else if (::inet_pton(AF_INET6, address, &v6) == 1) {
            client.AddressFamily = AF_INET6;
            std::memcpy(client.Address, &v6, 16);
        }
    }
    static BOOL WINAPI Enumerate(HANDLE, DWORD, DWORD, PWTS_SESSION_INFOW* sessions, DWORD* count)
    {
        *count = any ? 1 : 0;
        auto* info = static_cast<PWTS_SESSION_INFOW>(::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(WTS_SESSION_INFOW)));
        info->SessionId = 7;
        info->State = WTSActive;
        *sessions = info;
        return TRUE;
    }
    static BOOL WINAPI Query(HANDLE, DWORD, WTS_INFO_CLASS what, LPWSTR* data, DWORD* bytes)
    {
        const wchar_t* text = what == WTSUserName ? L"admin" : what == WTSDomainName ? L"TAVIK" : nullptr;
        const DWORD size = what == WTSClientAddress ? sizeof client : text ? static_cast<DWORD>((lstrlenW(text) + 1) * 2) : 0;
        if (!size) return FALSE;
        void* copy = ::HeapAlloc(::GetProcessHeap(), 0, size);
        std::memcpy(copy, what == WTSClientAddress ? static_cast<const void*>(&client) : text, size);
        *data = static_cast<LPWSTR>(copy);
        *bytes = size;
        return TRUE;
    }
    static void WINAPI Free(PVOID memory) { ::HeapFree(::GetProcessHeap(), 0, memory); }
    // The filtered token's elevation (limited) and its link: this process's
    // elevated token, or one without the group.
    static BOOL WINAPI Get(HANDLE token, TOKEN_INFORMATION_CLASS what, LPVOID data, DWORD size, PDWORD needed)
    {
        if (!token || token != filtered || (what != TokenElevationType && what != TokenLinkedToken))
            return realGet(token, what, data, size, needed);
        if (what == TokenElevationType) {
            *needed = sizeof(TOKEN_ELEVATION_TYPE);
            if (size < *needed) return FALSE;
            *static_cast<TOKEN_ELEVATION_TYPE*>(data) = TokenElevationTypeLimited;
            return TRUE;
        }
        *needed = sizeof(TOKEN_LINKED_TOKEN);
        if (size < *needed) return FALSE;
        HANDLE* linked = &static_cast<TOKEN_LINKED_TOKEN*>(data)->LinkedToken;
        if (!linkedAdministrator) return WithoutAdministrators(linked);
        HANDLE self = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ALL_ACCESS, &self)) return FALSE;
        const BOOL made = ::DuplicateTokenEx(self, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenImpersonation, linked);
        ::CloseHandle(self);
        return made;
    }
    static BOOL WINAPI UserToken(ULONG, PHANDLE token)
    {
        HANDLE self = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ALL_ACCESS, &self)) return FALSE;
        BOOL made = FALSE;
        filtered = nullptr;
        if (administrator && !limited) {
            made = ::DuplicateTokenEx(self, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, token);
        } else {
            // The Administrators group for deny only: a user who is none,
            // or an administrator's filtered token.
            made = WithoutAdministrators(token);
            filtered = limited && made ? *token : nullptr;
        }
        ::CloseHandle(self);
        return made;
    }
};

class CSessionsFaked {
public:
    CSessionsFaked()
    {
        CFakeSessions::any = false;
        CFakeSessions::administrator = true;
        CFakeSessions::limited = false;
        CFakeSessions::linkedAdministrator = true;
        CFakeSessions::realGet = reinterpret_cast<decltype(CFakeSessions::realGet)>(
            hook::PatchImport("advapi32.dll", "GetTokenInformation", reinterpret_cast<void*>(&CFakeSessions::Get)));
        hook::RedirectProc("WTSEnumerateSessionsW", reinterpret_cast<void*>(&CFakeSessions::Enumerate));
        hook::RedirectProc("WTSQuerySessionInformationW", reinterpret_cast<void*>(&CFakeSessions::Query));
        hook::RedirectProc("WTSFreeMemory", reinterpret_cast<void*>(&CFakeSessions::Free));
        hook::RedirectProc("WTSQueryUserToken", reinterpret_cast<void*>(&CFakeSessions::UserToken));
    }
    ~CSessionsFaked()
    {
        if (CFakeSessions::realGet)
            hook::PatchImport("advapi32.dll", "GetTokenInformation", reinterpret_cast<void*>(CFakeSessions::realGet));
        for (const char* f : {"WTSEnumerateSessionsW", "WTSQuerySessionInformationW", "WTSFreeMemory", "WTSQueryUserToken"})
            hook::RedirectProc(f, nullptr);
    }
};
} // namespace

// A connection from outside confirms only together with a Remote Desktop
// session of an administrator that came in from its address, both staying
// 30 s. The same connection with no session, with a session of a user who
// is no administrator, with a session from another host, or with a session
// that claims one of the machine's own addresses, confirms nothing. The
// sessions come from a stand-in at the API boundary; the connections are
// real, from the second machine, and the watch is given its times.
TEST_F(Guard, AConnectionConfirmsOnlyWithAnAdministratorsSessionFromIt)
{
    if (!PeerOrSkip()) return;
    CSocketsStarted sockets;
    SOCKET listener = Bound(AF_INET, "0.0.0.0", 3391);
    ASSERT_EQ(::listen(listener, 8), 0);
    CPeerConnection stays(3391, 120);
    ASSERT_TRUE(stays.WaitConnected(30000)) << stays.Report();
    CSessionsFaked faked;
    {
        HANDLE token = nullptr;
        CFakeSessions::administrator = false;
        ASSERT_TRUE(CFakeSessions::UserToken(7, &token));
        EXPECT_FALSE(IsAdministratorToken(token)) << "the stand-in's user without the group";
        ::CloseHandle(token);
        CFakeSessions::administrator = true;
        ASSERT_TRUE(CFakeSessions::UserToken(7, &token));
        EXPECT_TRUE(IsAdministratorToken(token)) << "this process's own user";
        ::CloseHandle(token);
        // The filtered token holds the group for deny only, and says it is limited.
        CFakeSessions::limited = true;
        ASSERT_TRUE(CFakeSessions::UserToken(7, &token));
        TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
        DWORD got = 0;
        EXPECT_TRUE(::GetTokenInformation(token, TokenElevationType, &type, sizeof type, &got));
        EXPECT_EQ(type, TokenElevationTypeLimited);
        HANDLE restricted = nullptr;
        ASSERT_TRUE(CFakeSessions::WithoutAdministrators(&restricted));
        EXPECT_FALSE(IsAdministratorToken(restricted)) << "the group for deny only, and no link";
        ::CloseHandle(restricted);
        ::CloseHandle(token);
        CFakeSessions::limited = false;
    }
    const struct {
        const char* name;
        const char* session; // its client address, or none
        bool administrator;
        bool confirms;
        bool limited = false, linkedAdministrator = true;
    } rows[] = {
        {"an administrator's session from the connection's address", kPeerAddress, true, true},
        {"no session", nullptr, true, false},
        {"a session of a user who is no administrator", kPeerAddress, false, false},
        {"an administrator's session from another host", "203.0.113.9", true, false},
        {"an administrator's session from one of the machine's own addresses", "198.51.100.7", true, false},
        {"an administrator's filtered token, linked to the elevated one", kPeerAddress, true, true, true, true},
        {"a filtered token linked to one without the group", kPeerAddress, true, false, true, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        CFakeSessions::any = r.session != nullptr;
        if (r.session) CFakeSessions::From(r.session);
        CFakeSessions::administrator = r.administrator;
        CFakeSessions::limited = r.limited;
        CFakeSessions::linkedAdministrator = r.linkedAdministrator;
        CConnectionWatch watch;
        CConnectionWatch::CProof proof;
        EXPECT_FALSE(watch.Watch(3391, 1000, &proof));
        EXPECT_FALSE(watch.Watch(3391, 30000, &proof)) << "held 29 s, not 30";
        EXPECT_EQ(std::string(watch.Unproven()), "") << "a connection that has not stayed 30 s";
        EXPECT_EQ(watch.Watch(3391, 31000, &proof), r.confirms);
        if (r.confirms) {
            EXPECT_EQ(std::string(proof.remote), kPeerAddress);
            EXPECT_EQ(std::string(proof.user), "TAVIK\\admin");
            EXPECT_EQ(std::string(watch.Unproven()), "");
        } else {
            EXPECT_EQ(std::string(watch.Unproven()), kPeerAddress) << "stayed 30 s without an administrator's session from it";
        }
    }
    // A session that came later counts from when it was first seen.
    CFakeSessions::limited = false;
    CFakeSessions::linkedAdministrator = true;
    CFakeSessions::any = false;
    CConnectionWatch watch;
    CConnectionWatch::CProof proof;
    EXPECT_FALSE(watch.Watch(3391, 1000, &proof));
    CFakeSessions::From(kPeerAddress);
    CFakeSessions::any = true;
    EXPECT_FALSE(watch.Watch(3391, 21000, &proof));
    EXPECT_FALSE(watch.Watch(3391, 50000, &proof)) << "the session stayed 29 s";
    EXPECT_TRUE(watch.Watch(3391, 51000, &proof));
    // First seen while the machine's addresses could not be read, the
    // connection counts as the machine's own, and keeps that verdict once
    // they can: it never confirms, nor waits for a confirmation by hand.
    {
        CConnectionWatch blind;
        hook::RedirectProc("GetAdaptersAddresses", reinterpret_cast<void*>(&NoAdapters));
        EXPECT_FALSE(blind.Watch(3391, 1000, &proof));
        hook::RedirectProc("GetAdaptersAddresses", nullptr);
        for (ULONGLONG now : {31000u, 61000u, 91000u}) {
            SCOPED_TRACE(now);
            EXPECT_FALSE(blind.Watch(3391, now, &proof)) << "confirmed by " << static_cast<const char*>(proof.remote);
            EXPECT_EQ(std::string(blind.Unproven()), "");
        }
    }
    ::closesocket(listener);
}

namespace {
// One IPv4 row of the connections' table, as the system would list it.
MIB_TCPROW_OWNER_PID g_row;

DWORD WINAPI OneConnection(PVOID buffer, PDWORD size, BOOL, ULONG family, TCP_TABLE_CLASS, ULONG)
{
    const DWORD rows = family == AF_INET ? 1 : 0;
    const DWORD needed = family == AF_INET ? sizeof(MIB_TCPTABLE_OWNER_PID) : sizeof(MIB_TCP6TABLE_OWNER_PID);
    if (!buffer || *size < needed) {
        *size = needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    *static_cast<DWORD*>(buffer) = rows;
    if (rows) static_cast<MIB_TCPTABLE_OWNER_PID*>(buffer)->table[0] = g_row;
    return NO_ERROR;
}
} // namespace

// A connection from one of the machine's own addresses keeps that verdict
// once the address goes away (a user can drop a VPN or Wi-Fi adapter without
// an administrator's rights): over IPv6 and over IPv4, with an
// administrator's session claiming that address, nothing confirms.
TEST_F(Guard, AConnectionFromAnOwnAddressConfirmsNothingOnceTheAddressGoes)
{
    char own[128];
    if (::GetEnvironmentVariableA("TAVIK_OWN_ADDRESSES", own, sizeof own) == 0) {
        EXPECT_NE(::GetEnvironmentVariableA("TAVIK_PORTS_SHARED", own, sizeof own), 0u);
        GTEST_SKIP() << "the suite shares this machine's network";
    }
    CSocketsStarted sockets;
    CSessionsFaked faked;
    const struct {
        int family;
        const char* from;
        const char* to;
        const char* any;
        const char* prefix;
    } rows[] = {{AF_INET6, "fd00::2", "fd00::1", "::", "/128"}, {AF_INET, "198.51.100.8", "198.51.100.7", "0.0.0.0", "/32"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.from);
        SOCKET listener = Bound(r.family, r.any, 3391);
        ASSERT_EQ(::listen(listener, 8), 0);
        SOCKET client = Bound(r.family, r.from, 0);
        ASSERT_TRUE(Connect(client, r.family, r.to, 3391)) << ::WSAGetLastError();
        SOCKET accepted = ::accept(listener, nullptr, nullptr);
        ASSERT_NE(accepted, INVALID_SOCKET);
        CFakeSessions::From(r.from);
        CConnectionWatch watch;
        CConnectionWatch::CProof proof;
        EXPECT_FALSE(watch.Watch(3391, 1000, &proof));
        UCHAR bytes[16] = {};
        in_addr v4{};
        if (r.family == AF_INET6) ::inet_pton(AF_INET6, r.from, bytes);
        else if (::inet_pton(AF_INET, r.from, &v4) == 1) MappedAddress(v4.s_addr, bytes);
        auto held = [&] { return COwnAddresses().Own(bytes); };
        ASSERT_TRUE(held()) << "one of the machine's own addresses";
        ASSERT_TRUE(StartUnix("/usr/sbin/ip addr del " + std::string(r.from) + r.prefix + " dev lo"));
        ASSERT_TRUE(guard::WaitFor([&] { return !held(); }, kGenerous)) << "the address never went";
        EXPECT_FALSE(watch.Watch(3391, 40000, &proof));
        EXPECT_FALSE(watch.Watch(3391, 80000, &proof)) << "confirmed by " << static_cast<const char*>(proof.remote);
        if (r.family == AF_INET) {
            // While the address is gone, a new connection from it, with a
            // session that claims it: the machine held it, so it is its own.
            g_row = MIB_TCPROW_OWNER_PID{};
            g_row.dwState = MIB_TCP_STATE_ESTAB;
            g_row.dwLocalAddr = ::inet_addr(r.to);
            g_row.dwLocalPort = htons(3391);
            g_row.dwRemoteAddr = v4.s_addr;
            g_row.dwRemotePort = htons(50000);
            hook::RedirectProc("GetExtendedTcpTable", reinterpret_cast<void*>(&OneConnection));
            EXPECT_FALSE(watch.Watch(3391, 81000, &proof));
            EXPECT_FALSE(watch.Watch(3391, 112000, &proof)) << "a new connection from a former own address confirmed";
            EXPECT_EQ(std::string(watch.Unproven()), "");
            hook::RedirectProc("GetExtendedTcpTable", nullptr);
        }
        EXPECT_TRUE(StartUnix("/usr/sbin/ip addr add " + std::string(r.from) + r.prefix + " dev lo" +
                              (r.family == AF_INET6 ? " nodad" : "")));
        EXPECT_TRUE(guard::WaitFor([&] { return held(); }, kGenerous)) << "the address never came back";
        for (SOCKET s : {client, accepted, listener}) ::closesocket(s);
    }
}


// A session is a connection from outside that is established: one the
// other end has closed (CLOSE_WAIT here), or one from any loopback address,
// is none, whoever could keep it in the table.
TEST_F(Guard, OnlyAnEstablishedConnectionFromOutsideIsASession)
{
    const struct {
        DWORD state;
        const char* from;
        int sessions;
    } rows[] = {{MIB_TCP_STATE_ESTAB, kPeerAddress, 1},
                {MIB_TCP_STATE_CLOSE_WAIT, kPeerAddress, 0},
                {MIB_TCP_STATE_FIN_WAIT2, kPeerAddress, 0},
                {MIB_TCP_STATE_ESTAB, "127.0.0.2", 0}};
    hook::RedirectProc("GetExtendedTcpTable", reinterpret_cast<void*>(&OneConnection));
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.from) + " in state " + std::to_string(r.state));
        g_row = MIB_TCPROW_OWNER_PID{};
        g_row.dwState = r.state;
        g_row.dwLocalAddr = ::inet_addr(kHostAddress);
        g_row.dwLocalPort = htons(3391);
        g_row.dwRemoteAddr = ::inet_addr(r.from);
        g_row.dwRemotePort = htons(50000);
        EXPECT_EQ(InboundConnections(3391).count, r.sessions);
    }
    hook::RedirectProc("GetExtendedTcpTable", nullptr);
}

// While a change waits, the dialog's system menu offers both of its ends,
// and the entries go with it; they do what they say.
TEST_F(Guard, TheSystemMenuOffersBothEndsWhileAChangeWaits)
{
    auto entry = [](HWND window, UINT id) {
        char text[64] = "";
        ::GetMenuStringA(::GetSystemMenu(window, FALSE), id, text, sizeof text, MF_BYCOMMAND);
        return std::string(text);
    };
    const UINT keep = CPortChangeDlg::kMenuKeepId, revert = CPortChangeDlg::kMenuRevertId;
    MessageBoxWatcher watcher;
    watcher.Answer({IDYES, IDOK});
    std::string before, during[2], after;
    CScriptedPortDlg dlg;
    dlg.script = [&](CScriptedPortDlg& d) {
        d.WatchPendingChange();
        before = entry(d.GetSafeHwnd(), keep) + entry(d.GetSafeHwnd(), revert);
        ASSERT_EQ(RunCtl({"set", "3390"}).exitCode, 0u);
        d.Pump(1500);
        during[0] = entry(d.GetSafeHwnd(), keep);
        during[1] = entry(d.GetSafeHwnd(), revert);
        ::SendMessageA(d.GetSafeHwnd(), WM_SYSCOMMAND, revert, 0);
        d.Pump(1500);
        after = entry(d.GetSafeHwnd(), keep) + entry(d.GetSafeHwnd(), revert);
    };
    dlg.DoModal();
    EXPECT_EQ(before, "") << "nothing pending, no entries";
    EXPECT_EQ(during[0], Out(L"保留新端口"));
    EXPECT_EQ(during[1], Out(L"改回原来的端口"));
    EXPECT_EQ(after, "");
    ExpectBoxes(watcher.Settled(2),
                {box::AskRevert(3389),
                 {L"已改回端口 3389。远程桌面服务一直在这个端口上监听，无需重启。", L"提示", MB_ICONINFORMATION, kOk}});
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
    ExpectNoGuard();
}

// The dialog is open while tavikctl arms a change for the next start and
// takes it back before any restart: the dialog tells what the record says
// happened, in tavikctl's words, claims no restart that never was, and
// names what the guard ended for the way back.
TEST_F(Guard, TheDialogTellsAGoingBackAsItHappened)
{
    const std::wstring ended = L"进程 1234（C:\\racer.exe）在没有管理员权限的情况下占用了端口 3389，阻碍改回，Tavik 结束了它。";
    MessageBoxWatcher watcher;
    watcher.Answer({IDOK});
    CScriptedPortDlg dlg;
    CtlRun revert;
    dlg.script = [&](CScriptedPortDlg& d) {
        d.WatchPendingChange();
        ASSERT_EQ(RunCtl({"set", "3392"}).exitCode, 0u);
        ASSERT_TRUE(d.PumpUntil([] { return ::GetMenuState(::GetSystemMenu(::GetActiveWindow(), FALSE),
                                                           CPortChangeDlg::kMenuKeepId, MF_BYCOMMAND) != UINT(-1); },
                                kGenerous))
            << "the dialog follows the change";
        // What the guard ended for the way back, as it records it.
        guard::SetPendingText("Ended", ended);
        revert = RunCtl({"revert"});
        ASSERT_TRUE(d.PumpUntil([&] { return !watcher.Seen().empty(); }, kGenerous));
    };
    dlg.DoModal();
    const std::wstring noRestart = Tr(L"已改回端口 3389。远程桌面服务一直在这个端口上监听，无需重启。",
                                      L"Changed back to port 3389. The Remote Desktop service never stopped listening "
                                      L"on it, so no restart is needed.");
    EXPECT_EQ(revert.out, Line(noRestart));
    ExpectBoxes(watcher.Settled(1), {box::Notice(noRestart + L"\n\n" + ended)});
    EXPECT_EQ(reg::TakeSnapshot(), m_before);
}
