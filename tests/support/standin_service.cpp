// A stand-in for the Remote Desktop service (or for a service that depends
// on it) in the tests' prefix: it records every start, stop request and stop
// in a log that all stand-ins share, a line each: its name and the event.
//   standin_service.exe LOG NAME [--never-stop] [--slow-stop MS] [--listen [--ipv6]]
// With --never-stop it answers a stop request with "stop pending" and keeps
// running, for the restart's timeout; with --slow-stop MS it stops that
// many milliseconds after the request. With --listen it behaves like the
// listener: at each start it reads PortNumber from the first listener key
// and listens on that port, TCP and UDP, until it stops; with --ipv6 on
// IPv6 as well (TCP, IPv6 only), as the real listener does.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
char g_log[MAX_PATH];
char g_name[256];
bool g_neverStop = false;
bool g_listen = false, g_ipv6 = false;
DWORD g_slowStopMs = 0;
SERVICE_STATUS_HANDLE g_handle = nullptr;
SERVICE_STATUS g_status{};
HANDLE g_stop = nullptr;

void Log(const char* word)
{
    HANDLE f = ::CreateFileA(g_log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    char line[320];
    int n = std::snprintf(line, sizeof line, "%s %s\n", g_name, word);
    DWORD written;
    ::WriteFile(f, line, static_cast<DWORD>(n), &written, nullptr);
    ::CloseHandle(f);
}

void Report(DWORD state)
{
    g_status.dwCurrentState = state;
    g_status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    ::SetServiceStatus(g_handle, &g_status);
}

DWORD WINAPI StopLater(void*)
{
    ::Sleep(g_slowStopMs);
    ::SetEvent(g_stop);
    return 0;
}

DWORD WINAPI Handler(DWORD control, DWORD, void*, void*)
{
    if (control == SERVICE_CONTROL_STOP) {
        Log("stop-request");
        Report(SERVICE_STOP_PENDING);
        if (!g_neverStop && !g_slowStopMs) ::SetEvent(g_stop);
        // Still stopping for a while, as a listener with sessions to end does.
        if (g_slowStopMs) {
            HANDLE later = ::CreateThread(nullptr, 0, StopLater, nullptr, 0, nullptr);
            if (later) ::CloseHandle(later);
        }
    }
    return NO_ERROR;
}

// The port the listener is configured for, as the listener reads it.
DWORD ConfiguredPort()
{
    HKEY key;
    DWORD port = 0, size = sizeof port, type = 0;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp",
                        0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return 0;
    if (::RegQueryValueExA(key, "PortNumber", nullptr, &type, reinterpret_cast<BYTE*>(&port), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        port = 0;
    ::RegCloseKey(key);
    return port;
}

SOCKET Listen(DWORD port, int type, int family = AF_INET)
{
    SOCKET s = ::socket(family, type, type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP);
    sockaddr_storage address{};
    int size = sizeof(sockaddr_in);
    if (family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<u_short>(port));
        size = sizeof(sockaddr_in6);
        DWORD only = 1;
        if (s != INVALID_SOCKET) ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only), sizeof only);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&address);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<u_short>(port));
    }
    if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        (type == SOCK_STREAM && ::listen(s, 8) != 0)) {
        if (s != INVALID_SOCKET) ::closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

void WINAPI ServiceMain(DWORD, LPSTR*)
{
    g_handle = ::RegisterServiceCtrlHandlerExA(g_name, Handler, nullptr);
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    SOCKET sockets[3] = {INVALID_SOCKET, INVALID_SOCKET, INVALID_SOCKET};
    char line[64] = "start";
    if (g_listen) {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
        DWORD port = ConfiguredPort();
        sockets[0] = Listen(port, SOCK_STREAM);
        sockets[1] = Listen(port, SOCK_DGRAM);
        if (g_ipv6) sockets[2] = Listen(port, SOCK_STREAM, AF_INET6);
        std::snprintf(line, sizeof line, "listen %lu%s", port,
                      sockets[0] != INVALID_SOCKET && sockets[1] != INVALID_SOCKET ? "" : " failed");
    }
    Report(SERVICE_RUNNING);
    if (g_listen) Log(line);
    Log("start");
    ::WaitForSingleObject(g_stop, INFINITE);
    for (SOCKET s : sockets)
        if (s != INVALID_SOCKET) ::closesocket(s);
    Log("stop");
    Report(SERVICE_STOPPED);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    lstrcpynA(g_log, argv[1], MAX_PATH);
    lstrcpynA(g_name, argv[2], sizeof g_name);
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--never-stop") == 0) g_neverStop = true;
        if (std::strcmp(argv[i], "--listen") == 0) g_listen = true;
        if (std::strcmp(argv[i], "--ipv6") == 0) g_ipv6 = true;
        if (std::strcmp(argv[i], "--slow-stop") == 0 && i + 1 < argc) g_slowStopMs = std::strtoul(argv[++i], nullptr, 10);
    }
    g_stop = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SERVICE_TABLE_ENTRYA table[] = {{g_name, ServiceMain}, {nullptr, nullptr}};
    return ::StartServiceCtrlDispatcherA(table) ? 0 : 1;
}
