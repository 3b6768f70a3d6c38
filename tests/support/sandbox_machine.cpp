// What scripts/run.sh does inside its sandbox's Windows, with the tests'
// own stand-ins:
//   sandbox_machine lay     a fresh machine on 3389: no guard and no state of
//                           it, both listener keys, the legacy list, the
//                           stand-in firewall, and the stand-in listener
//                           (TermService, started at every boot, listening
//                           on the first key's port, IPv4 and IPv6), started
//   sandbox_machine ready   waits until the listener listens where the key
//                           says (or has failed to), and prints that port
//   sandbox_machine window  waits until a window of Tavik.exe is shown and
//                           painted, and prints its title
// Exit codes: 0 done; 1 it failed, said on stderr.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "Firewall.h"
#include "GuardState.h"
#include "Handle.h"
#include "PortRecords.h"
#include "Registry.h"
#include "ServiceWait.h"
#include "Services.h"

namespace {
DWORD ConfiguredPort()
{
    DWORD port = 0;
    return QueryListenerPort(reg::kListenerKey, &port).Ok() ? port : 0;
}

// What the stand-in logged at its latest start: "listen PORT", or
// "listen PORT failed"; empty before it first listened.
std::string LastListen()
{
    const std::string log = CStandInService::SharedLog();
    const size_t at = log.rfind("TermService listen ");
    if (at == std::string::npos) return {};
    const size_t from = at + std::strlen("TermService ");
    return log.substr(from, log.find('\n', from) - from);
}

bool ListenerRuns()
{
    CServiceHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    CServiceHandle service(manager ? ::OpenServiceA(manager.Get(), "TermService", SERVICE_QUERY_STATUS) : nullptr);
    return service && ServiceState(service.Get()) == SERVICE_RUNNING;
}

int Lay()
{
    reg::LayMachine(reg::Machine::Fresh); // takes the guard and its state away first
    fw::Use(fw::Api::StandIn);
    CStandInService::Options options;
    options.listen = true;
    options.autoStart = true;
    options.ipv6 = true;
    CStandInService listener(options);
    listener.Keep();
    if (!listener.Start()) {
        std::fprintf(stderr, "sandbox: the stand-in listener did not start: %s\n", listener.Error().c_str());
        return 1;
    }
    return 0;
}

int Ready()
{
    // The stand-in logs each start with the port it listens on: the latest
    // start's line for the configured port, or its failure.
    const bool found = guard::WaitFor(
        [] {
            if (!ListenerRuns()) return false;
            const std::string port = std::to_string(ConfiguredPort()), last = LastListen();
            return last == "listen " + port || last == "listen " + port + " failed";
        },
        120000);
    if (!found) {
        std::fprintf(stderr, "sandbox: the listener did not start on port %lu\n", ConfiguredPort());
        return 1;
    }
    std::printf("%s\n", LastListen().c_str());
    return 0;
}

struct CFound {
    HWND window = nullptr;
};

BOOL CALLBACK LookAt(HWND window, LPARAM found)
{
    if (!::IsWindowVisible(window)) return TRUE;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    wchar_t image[MAX_PATH] = L"";
    DWORD size = MAX_PATH;
    const bool read = process && ::QueryFullProcessImageNameW(process, 0, image, &size);
    if (process) ::CloseHandle(process);
    const size_t length = read ? wcslen(image) : 0;
    if (length >= 9 && !_wcsicmp(image + length - 9, L"Tavik.exe")) {
        reinterpret_cast<CFound*>(found)->window = window;
        return FALSE;
    }
    return TRUE;
}

// Nothing of the window or its controls waits to be painted.
BOOL CALLBACK Unpainted(HWND window, LPARAM any)
{
    if (::GetUpdateRect(window, nullptr, FALSE)) *reinterpret_cast<bool*>(any) = true;
    return TRUE;
}

int Window()
{
    CFound found;
    const bool shown = guard::WaitFor(
        [&] {
            found = {};
            ::EnumWindows(LookAt, reinterpret_cast<LPARAM>(&found));
            if (!found.window) return false;
            // Its thread has handled what came before, and has painted.
            DWORD_PTR result = 0;
            ::SendMessageTimeoutW(found.window, WM_NULL, 0, 0, SMTO_BLOCK, 5000, &result);
            bool unpainted = ::GetUpdateRect(found.window, nullptr, FALSE) != FALSE;
            ::EnumChildWindows(found.window, Unpainted, reinterpret_cast<LPARAM>(&unpainted));
            return !unpainted;
        },
        120000);
    if (!shown) {
        std::fprintf(stderr, "sandbox: Tavik's window did not show\n");
        return 1;
    }
    wchar_t title[256] = L"";
    ::GetWindowTextW(found.window, title, 256);
    char text[1024] = "";
    ::WideCharToMultiByte(CP_UTF8, 0, title, -1, text, sizeof text, nullptr, nullptr);
    std::printf("%s\n", text);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && !std::strcmp(argv[1], "lay")) return Lay();
    if (argc == 2 && !std::strcmp(argv[1], "ready")) return Ready();
    if (argc == 2 && !std::strcmp(argv[1], "window")) return Window();
    std::fprintf(stderr, "usage: sandbox_machine lay|ready|window\n");
    return 2;
}
