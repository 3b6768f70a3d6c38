// Prints the guard's figures, under Wine with the stand-in listener of the
// tests: from "tavikctl set PORT --restart-service --revert-after" to the
// new port accepting connections; from then to the guard holding the old
// port; from the deadline to the old port
// accepting again; and the guard's memory while it waits. For a change for
// the next start: from the listener's start on the new port to the
// window's start; and from the 30 s mark of a connection from outside to
// the confirmation. Then apply now, the way back and the guard's memory
// each beside its floor, measured in the same run: a minimal program that
// writes both keys and restarts the listener, the same restart from a
// process that runs already, and a service that only waits.
//   guard_bench [ROUNDS]
#include <winsock2.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CtlProcess.h"
#include "Firewall.h"
#include "GuardState.h"
#include "Registry.h"
#include "Peer.h"
#include "ServiceRestart.h"
#include "Services.h"
#include "GuardRecords.h"
#include "PendingChange.h"

namespace {
double Ms(LARGE_INTEGER from, LARGE_INTEGER to)
{
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(f.QuadPart);
}

bool Accepts(int port)
{
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<u_short>(port));
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::closesocket(s);
    return ok;
}

// Whether another program is kept from the port: a TCP bind of it fails.
bool Held(int port)
{
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    const bool refused = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    ::closesocket(s);
    return refused;
}

LARGE_INTEGER Now()
{
    LARGE_INTEGER t;
    ::QueryPerformanceCounter(&t);
    return t;
}

// Waits until the port accepts and returns when it did; the start if never.
LARGE_INTEGER WhenAccepting(int port, LARGE_INTEGER start)
{
    for (int i = 0; i < 60000; ++i) {
        if (Accepts(port)) return Now();
        ::Sleep(5);
    }
    return start;
}

// What the programs mark of their steps (OutputDebugString), read as a
// debug output viewer does: the system's shared buffer and its two events.
class CStepCapture {
public:
    CStepCapture()
    {
        m_bufferReady = ::CreateEventA(nullptr, FALSE, FALSE, "DBWIN_BUFFER_READY");
        m_dataReady = ::CreateEventA(nullptr, FALSE, FALSE, "DBWIN_DATA_READY");
        m_mapping = ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "DBWIN_BUFFER");
        m_view = m_mapping ? static_cast<char*>(::MapViewOfFile(m_mapping, FILE_MAP_READ, 0, 0, 4096)) : nullptr;
        m_lock = ::CreateMutexA(nullptr, FALSE, nullptr);
        m_stop = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (m_view && m_bufferReady && m_dataReady) m_thread = ::CreateThread(nullptr, 0, Read, this, 0, nullptr);
    }
    ~CStepCapture()
    {
        if (m_thread) {
            ::SetEvent(m_stop);
            ::WaitForSingleObject(m_thread, INFINITE);
            ::CloseHandle(m_thread);
        }
        if (m_view) ::UnmapViewOfFile(m_view);
        for (HANDLE h : {m_mapping, m_bufferReady, m_dataReady, m_lock, m_stop})
            if (h) ::CloseHandle(h);
    }
    bool Running() const { return m_thread != nullptr; }
    struct CMark {
        DWORD pid;
        double ms;
        std::string step;
    };
    std::vector<CMark> Take()
    {
        ::WaitForSingleObject(m_lock, INFINITE);
        std::vector<CMark> marks;
        marks.swap(m_marks);
        ::ReleaseMutex(m_lock);
        return marks;
    }

private:
    static DWORD WINAPI Read(void* self)
    {
        auto* c = static_cast<CStepCapture*>(self);
        HANDLE waits[2] = {c->m_stop, c->m_dataReady};
        ::SetEvent(c->m_bufferReady);
        while (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
            DWORD pid = 0;
            std::memcpy(&pid, c->m_view, sizeof pid);
            char text[4096 - sizeof(DWORD) + 1] = {};
            std::memcpy(text, c->m_view + sizeof pid, sizeof text - 1);
            ::SetEvent(c->m_bufferReady);
            unsigned long from = 0;
            double ms = 0;
            int used = 0;
            if (std::sscanf(text, "tavik %lu: %lf ms %n", &from, &ms, &used) == 2 && used > 0) {
                std::string step(text + used);
                while (!step.empty() && (step.back() == '\n' || step.back() == '\r')) step.pop_back();
                ::WaitForSingleObject(c->m_lock, INFINITE);
                c->m_marks.push_back({pid, ms, step});
                ::ReleaseMutex(c->m_lock);
            }
        }
        return 0;
    }
    HANDLE m_bufferReady = nullptr, m_dataReady = nullptr, m_mapping = nullptr, m_lock = nullptr, m_stop = nullptr;
    HANDLE m_thread = nullptr;
    char* m_view = nullptr;
    std::vector<CMark> m_marks;
};

double NowMs(LARGE_INTEGER t)
{
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return 1000.0 * static_cast<double>(t.QuadPart) / static_cast<double>(f.QuadPart);
}

// One change's steps, from the moment tavikctl was started: each mark's
// time and the time since the one before, whoever made it.
void PrintSteps(const char* title, double fromMs, std::vector<CStepCapture::CMark> marks,
                const std::vector<CStepCapture::CMark>& own)
{
    marks.insert(marks.end(), own.begin(), own.end());
    std::stable_sort(marks.begin(), marks.end(), [](const CStepCapture::CMark& a, const CStepCapture::CMark& b) {
        return a.ms < b.ms;
    });
    std::printf("\n%s\n  %8s %8s  %-6s %s\n", title, "at ms", "+ms", "pid", "step");
    double last = fromMs;
    for (const auto& m : marks) {
        if (m.ms < fromMs) continue;
        std::printf("  %8.1f %8.1f  %-6lu %s\n", m.ms - fromMs, m.ms - last, m.pid, m.step.c_str());
        last = m.ms;
    }
}

// When port first accepts while run runs (tavikctl, say, which goes on
// after the listener is up): looked for beside it, every 2 ms. The start
// if never within 30 s.
// heldThen, where given: whether oldPort was kept from other programs at
// that moment.
template <class Run>
LARGE_INTEGER FirstAcceptedDuring(int port, LARGE_INTEGER start, Run run, int oldPort = 0, bool* heldThen = nullptr)
{
    struct CWatch {
        int port, oldPort;
        LARGE_INTEGER at;
        bool held;
        static DWORD WINAPI Look(void* self)
        {
            auto* w = static_cast<CWatch*>(self);
            for (int i = 0; i < 15000; ++i) {
                if (Accepts(w->port)) {
                    w->at = Now();
                    w->held = w->oldPort && Held(w->oldPort);
                    break;
                }
                ::Sleep(2);
            }
            return 0;
        }
    } watch{port, oldPort, start, false};
    HANDLE watcher = ::CreateThread(nullptr, 0, CWatch::Look, &watch, 0, nullptr);
    run();
    if (watcher) {
        ::WaitForSingleObject(watcher, INFINITE);
        ::CloseHandle(watcher);
    }
    if (heldThen) *heldThen = watch.held;
    return watch.at;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A figure beside its floor from the same rounds: the median of the rounds'
// ratios, the medians of both, and the ratios' range.
void PrintRatio(const char* name, const std::vector<double>& tavik, const std::vector<double>& floor, const char* unit)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < tavik.size() && i < floor.size(); ++i)
        if (floor[i] > 0) ratios.push_back(tavik[i] / floor[i]);
    if (ratios.empty()) {
        std::printf("%s: not measured\n", name);
        return;
    }
    std::printf("%s: %.2f (tavik %.0f %s, floor %.0f %s, n=%u)\n", name, Median(ratios), Median(tavik), unit,
                Median(floor), unit, static_cast<unsigned>(ratios.size()));
    std::printf("  the rounds' ratios: min %.2f, max %.2f\n", *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
}
} // namespace

// A fresh machine on 3389 for one round: the tests' registry, the stand-in
// firewall, and the stand-in listener, running (false, said on stdout, when
// it does not start).
class CRound {
public:
    CRound() : m_laid(Lay()) {}
    bool Start()
    {
        if (m_listener.Start()) return true;
        std::printf("the stand-in listener did not start: %s\n", m_listener.Error().c_str());
        return false;
    }

private:
    static bool Lay()
    {
        reg::LayMachine(reg::Machine::Fresh); // the guard and its state go first
        return true;
    }
    bool m_laid;
    fw::CUsing m_firewall{fw::Api::StandIn};
    CStandInService m_listener{CStandInService::Options{false, true}};
};

// guard_bench steps: one change applied at once and its way back, each
// step as tavikctl and the guard mark it.
int TraceSteps()
{
    CStepCapture capture;
    if (!capture.Running()) {
        std::printf("the debug output cannot be read here\n");
        return 1;
    }
    CRound round;
    if (!round.Start()) return 1;
    (void)capture.Take();
    const LARGE_INTEGER start = Now();
    std::vector<CStepCapture::CMark> own{{::GetCurrentProcessId(), NowMs(start), "bench: tavikctl started"}};
    CtlRun run;
    LARGE_INTEGER ended{};
    const LARGE_INTEGER up = FirstAcceptedDuring(3390, start, [&] {
        run = RunCtl({"set", "3390", "--restart-service", "--revert-after", "600"});
        ended = Now();
    });
    own.push_back({::GetCurrentProcessId(), NowMs(ended), "bench: tavikctl has ended"});
    if (up.QuadPart != start.QuadPart) own.push_back({::GetCurrentProcessId(), NowMs(up), "bench: the new port accepts"});
    // The port has accepted since before tavikctl ended: looked for apart.
    bool held = false;
    for (int i = 0; i < 60000 && !(held = Held(3389)); ++i) ::Sleep(1);
    if (run.exitCode != 0 || !held) {
        std::printf("the change was not applied (exit %u)\n", run.exitCode);
        return 1;
    }
    own.push_back({::GetCurrentProcessId(), NowMs(Now()), "bench: the old port is held"});
    ::Sleep(1000);
    PrintSteps("apply now (tavikctl set 3390 --restart-service --revert-after 600):", NowMs(start), capture.Take(), own);

    ::Sleep(1000);
    (void)capture.Take();
    const LARGE_INTEGER deadline = Now();
    own = {{::GetCurrentProcessId(), NowMs(deadline), "bench: the deadline set to now"}};
    guard::SetDeadline(NowUtc());
    const LARGE_INTEGER back = WhenAccepting(3389, deadline);
    own.push_back({::GetCurrentProcessId(), NowMs(back), "bench: the old port accepts"});
    guard::WaitFor([] { return !guard::Service().exists; }, 60000);
    PrintSteps("the way back (from the deadline):", NowMs(deadline), capture.Take(), own);
    guard::Reset();
    return 0;
}

int main(int argc, char** argv)
{
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    if (argc > 1 && !std::strcmp(argv[1], "steps")) return TraceSteps();
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    int heldAtOnce = 0;
    std::vector<double> applied, appliedRun, held, reverted, workingSet, privateBytes, floorApplied, floorBack;
    const std::string floorProgram = BuildDir() + "\\bench\\apply_floor.exe";
    for (int r = 0; r < rounds; ++r) {
        CRound round;
        if (!round.Start()) return 1;
        LARGE_INTEGER start = Now(), ended{};
        CtlRun run;
        bool heldThen = false;
        const LARGE_INTEGER up = FirstAcceptedDuring(
            3390, start,
            [&] {
                run = RunCtl({"set", "3390", "--restart-service", "--revert-after", "600"});
                ended = Now();
            },
            3389, &heldThen);
        if (heldThen) ++heldAtOnce;
        if (run.exitCode != 0 || up.QuadPart == start.QuadPart) {
            std::printf("round %d: the change was not applied (exit %u)\n", r, run.exitCode);
            return 1;
        }
        applied.push_back(Ms(start, up));
        appliedRun.push_back(Ms(start, ended));
        // The listener is on the new port: until the guard holds the old
        // one, any program could take it.
        int waited = 0;
        for (; waited < 60000 && !Held(3389); ++waited) ::Sleep(1);
        const LARGE_INTEGER heldAt = Now();
        if (waited >= 60000) {
            std::printf("round %d: the guard never held the old port\n", r);
            return 1;
        }
        held.push_back(heldThen ? 0.0 : Ms(up, heldAt));

        ::Sleep(2000); // the guard settled into its wait
        guard::ServiceInfo service = guard::Service();
        HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, service.pid);
        PROCESS_MEMORY_COUNTERS_EX memory{};
        memory.cb = sizeof memory;
        if (process && ::GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory)) {
            workingSet.push_back(memory.WorkingSetSize / 1024.0);
            privateBytes.push_back(memory.PrivateUsage / 1024.0);
        }
        if (process) ::CloseHandle(process);

        LARGE_INTEGER deadline = Now();
        guard::SetDeadline(NowUtc());
        LARGE_INTEGER back = WhenAccepting(3389, deadline);
        if (back.QuadPart == deadline.QuadPart) {
            std::printf("round %d: the old port never came back\n", r);
            return 1;
        }
        reverted.push_back(Ms(deadline, back));
        guard::WaitFor([] { return !guard::Service().exists; }, 60000);

        // The floors, on the same listener: the least a tool that applies
        // a change at once must do, started as tavikctl is; and the way
        // back from a process that runs already, as the guard's does.
        LARGE_INTEGER floorStart = Now();
        CtlRun floor;
        const LARGE_INTEGER floorUp =
            FirstAcceptedDuring(3390, floorStart, [&] { floor = RunCtlAt(floorProgram, {"3390"}); });
        if (floor.exitCode != 0 || floorUp.QuadPart == floorStart.QuadPart) {
            std::printf("round %d: the floor did not apply the change (exit %u)\n", r, floor.exitCode);
            return 1;
        }
        floorApplied.push_back(Ms(floorStart, floorUp));
        LARGE_INTEGER backStart = Now();
        reg::SetDword(reg::kListenerKey, "PortNumber", 3389);
        reg::SetDword(reg::kListenerKey2, "PortNumber", 3389);
        const bool restarted = RestartService("TermService", 60000).step == RestartStep::Done;
        LARGE_INTEGER backUp = WhenAccepting(3389, backStart);
        if (!restarted || backUp.QuadPart == backStart.QuadPart) {
            std::printf("round %d: the floor's way back did not come back\n", r);
            return 1;
        }
        floorBack.push_back(Ms(backStart, backUp));
    }
    guard::Reset();
    std::printf("set --restart-service --revert-after to the new port accepting: median %.0f ms (%d rounds)\n",
                Median(applied), rounds);
    std::printf("set --restart-service --revert-after, the whole run:            median %.0f ms (it looks for the listener on the new port, and lets the old port's rules go)\n",
                Median(appliedRun));
    std::printf("the new port accepting to the guard holding the old one:        median %.0f ms (held already when the new port first accepted: %d of %d rounds)\n",
                Median(held), heldAtOnce, rounds);
    std::printf("deadline to the old port accepting again:                      median %.0f ms (the guard wakes at the deadline, and when its state changes)\n",
                Median(reverted));
    std::printf("the guard while it waits: working set %.0f KB, private %.0f KB (medians)\n", Median(workingSet),
                Median(privateBytes));

    // A change for the next start, then a restart of the listener by other
    // means: from its port accepting to the window's start. Then a
    // connection from the second machine that stays: from its 30 s mark to
    // the guard's verdict, a confirmation or, where no session is listed,
    // the mark that it proves nothing by itself (one round: each takes
    // half a minute).
    std::vector<double> windowBegins, confirmed;
    const char* unmeasured = "no second network namespace: run as root";
    for (int r = 0; r < rounds; ++r) {
        CRound round;
        if (!round.Start() || RunCtl({"set", "3390"}).exitCode != 0) {
            std::printf("round %d: the change for the next start was not armed\n", r);
            return 1;
        }
        if (RestartService("TermService", 60000).step != RestartStep::Done) {
            std::printf("round %d: the listener did not restart\n", r);
            return 1;
        }
        LARGE_INTEGER up = WhenAccepting(3390, Now());
        CPendingChange pending;
        while (ReadPendingChange(&pending) && pending.waitingForRestart) ::Sleep(5);
        windowBegins.push_back(Ms(up, Now()));
        if (r == 0 && CPeerConnection::Available()) {
            CPeerConnection peer(3390, 60);
            if (peer.WaitConnected(30000)) {
                // Where the system lists no sessions (Wine), the guard's
                // verdict at the 30 s mark is that the connection proves
                // nothing by itself: the change waits for a confirmation by hand.
                LARGE_INTEGER connected = Now();
                CGuardRecord record;
                CPendingChange seen;
                if (guard::WaitFor([&] {
                        return ReadGuardRecord(&record) || (ReadPendingChange(&seen) && !seen.unproven.IsEmpty());
                    }, 60000))
                    confirmed.push_back(Ms(connected, Now()) - 30000.0);
                else
                    unmeasured = "the guard gave no verdict within 90 s";
            } else {
                unmeasured = "the second machine did not connect";
            }
        }
    }
    guard::Reset();
    std::printf("the listener on the new port to the window's start:            median %.0f ms (%d rounds; the guard looks every second)\n",
                Median(windowBegins), rounds);
    if (confirmed.empty())
        std::printf("a connection's 30 s mark to the guard's verdict:               not measured (%s)\n", unmeasured);
    else
        std::printf("a connection's 30 s mark to the guard's verdict:               %.0f ms (one round)\n", confirmed[0]);

    // The floor: a service of the same Wine that does nothing but wait.
    CStandInService idle({false, false, "TavikBenchIdle", nullptr});
    double idleSet = 0;
    if (idle.Start()) {
        ::Sleep(2000);
        HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, idle.Pid());
        PROCESS_MEMORY_COUNTERS memory{};
        memory.cb = sizeof memory;
        if (process && ::GetProcessMemoryInfo(process, &memory, sizeof memory)) idleSet = memory.WorkingSetSize / 1024.0;
        if (process) ::CloseHandle(process);
    }
    if (idleSet > 0)
        std::printf("a service that only waits: working set %.0f KB; the guard is %.2f times that (goal: at most 1.2)\n",
                    idleSet, Median(workingSet) / idleSet);
    else
        std::printf("a service that only waits: could not be measured\n");

    // Each figure beside its floor (goals: at most 1.25, 1.25 and 1.2).
    std::printf("\n");
    PrintRatio("apply now", applied, floorApplied, "ms");
    PrintRatio("the way back", reverted, floorBack, "ms");
    PrintRatio("guard working set", workingSet, std::vector<double>(workingSet.size(), idleSet), "KB");
    return 0;
}
