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

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    std::vector<double> applied, held, reverted, workingSet, privateBytes, floorApplied, floorBack;
    const std::string floorProgram = BuildDir() + "\\bench\\apply_floor.exe";
    for (int r = 0; r < rounds; ++r) {
        guard::Reset();
        reg::LayMachine(reg::Machine::Fresh);
        fw::CUsing firewall(fw::Api::StandIn);
        CStandInService listener({false, true});
        if (!listener.Start()) {
            std::printf("the stand-in listener did not start: %s\n", listener.Error().c_str());
            return 1;
        }
        LARGE_INTEGER start = Now();
        CtlRun run = RunCtl({"set", "3390", "--restart-service", "--revert-after", "600"});
        LARGE_INTEGER up = WhenAccepting(3390, start);
        if (run.exitCode != 0 || up.QuadPart == start.QuadPart) {
            std::printf("round %d: the change was not applied (exit %u)\n", r, run.exitCode);
            return 1;
        }
        applied.push_back(Ms(start, up));
        // The listener is on the new port: until the guard holds the old
        // one, any program could take it.
        int waited = 0;
        for (; waited < 60000 && !Held(3389); ++waited) ::Sleep(1);
        const LARGE_INTEGER heldAt = Now();
        if (waited >= 60000) {
            std::printf("round %d: the guard never held the old port\n", r);
            return 1;
        }
        held.push_back(Ms(up, heldAt));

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
        CtlRun floor = RunCtlAt(floorProgram, {"3390"});
        LARGE_INTEGER floorUp = WhenAccepting(3390, floorStart);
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
    std::printf("the new port accepting to the guard holding the old one:        median %.0f ms\n", Median(held));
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
        guard::Reset();
        reg::LayMachine(reg::Machine::Fresh);
        fw::CUsing firewall(fw::Api::StandIn);
        CStandInService listener({false, true});
        if (!listener.Start() || RunCtl({"set", "3390"}).exitCode != 0) {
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
