// A program of a user without an administrator's rights that tries, once
// each, every way it knows to take a port: TCP and UDP, IPv4 and IPv6, on
// all addresses and on loopback, with SO_REUSEADDR, with SO_EXCLUSIVEADDRUSE,
// and an IPv6 socket for both families. A line each in its log, with the
// Windows Sockets error (0 when it got the port): "tcp6-reuse 10013".
//   bind_attempts.exe PORT LOG
// Or, with --bind-then-listen GO, it binds TCP on IPv4 and IPv6 first
// (logging "bound tcp4 ERROR" and "bound tcp6 ERROR"), waits until the file
// GO exists, and then listens on what it bound ("listen tcp6 ERROR").
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
const char* g_log = nullptr;

void Log(const char* what, int error)
{
    HANDLE f = ::CreateFileA(g_log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%s %d\n", what, error);
    DWORD written = 0;
    ::WriteFile(f, line, static_cast<DWORD>(n), &written, nullptr);
    ::CloseHandle(f);
}

struct Way {
    const char* name;
    int family, type;
    const char* address;
    int option;     // 0, SO_REUSEADDR or SO_EXCLUSIVEADDRUSE
    int v6only = 1; // for IPv6
};

// The Windows Sockets error of binding port the way asked, or 0; the
// socket stays open (and is given back) when it got the port.
int Bind(const Way& w, int port, SOCKET* kept)
{
    SOCKET s = ::socket(w.family, w.type, w.type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP);
    if (s == INVALID_SOCKET) return ::WSAGetLastError();
    if (w.option) {
        BOOL on = TRUE;
        ::setsockopt(s, SOL_SOCKET, w.option, reinterpret_cast<const char*>(&on), sizeof on);
    }
    sockaddr_storage at{};
    int size = 0;
    if (w.family == AF_INET6) {
        DWORD only = static_cast<DWORD>(w.v6only);
        ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only), sizeof only);
        auto* a = reinterpret_cast<sockaddr_in6*>(&at);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<u_short>(port));
        ::inet_pton(AF_INET6, w.address, &a->sin6_addr);
        size = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&at);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<u_short>(port));
        ::inet_pton(AF_INET, w.address, &a->sin_addr);
        size = sizeof *a;
    }
    if (::bind(s, reinterpret_cast<sockaddr*>(&at), size) != 0) {
        const int error = ::WSAGetLastError();
        ::closesocket(s);
        return error;
    }
    *kept = s;
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 5) return 2;
    const int port = std::atoi(argv[1]);
    g_log = argv[2];
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
    if (argc == 5 && !std::strcmp(argv[3], "--bind-then-listen")) {
        const Way ways[2] = {{"tcp4", AF_INET, SOCK_STREAM, "0.0.0.0", 0}, {"tcp6", AF_INET6, SOCK_STREAM, "::", 0}};
        SOCKET bound[2] = {INVALID_SOCKET, INVALID_SOCKET};
        char line[32];
        for (int i = 0; i < 2; ++i) {
            std::snprintf(line, sizeof line, "bound %s", ways[i].name);
            Log(line, Bind(ways[i], port, &bound[i]));
        }
        while (::GetFileAttributesA(argv[4]) == INVALID_FILE_ATTRIBUTES) ::Sleep(10);
        for (int i = 0; i < 2; ++i) {
            if (bound[i] == INVALID_SOCKET) continue;
            std::snprintf(line, sizeof line, "listen %s", ways[i].name);
            Log(line, ::listen(bound[i], 4) == 0 ? 0 : ::WSAGetLastError());
        }
        Log("done", 0);
        return 0;
    }
    const Way ways[] = {
        {"tcp4", AF_INET, SOCK_STREAM, "0.0.0.0", 0},
        {"tcp4-loopback", AF_INET, SOCK_STREAM, "127.0.0.1", 0},
        {"tcp4-reuse", AF_INET, SOCK_STREAM, "0.0.0.0", SO_REUSEADDR},
        {"tcp4-loopback-reuse", AF_INET, SOCK_STREAM, "127.0.0.1", SO_REUSEADDR},
        {"tcp4-exclusive", AF_INET, SOCK_STREAM, "0.0.0.0", SO_EXCLUSIVEADDRUSE},
        {"tcp6", AF_INET6, SOCK_STREAM, "::", 0},
        {"tcp6-loopback", AF_INET6, SOCK_STREAM, "::1", 0},
        {"tcp6-reuse", AF_INET6, SOCK_STREAM, "::", SO_REUSEADDR},
        {"tcp6-both-families", AF_INET6, SOCK_STREAM, "::", 0, 0},
        {"udp4", AF_INET, SOCK_DGRAM, "0.0.0.0", 0},
        {"udp4-loopback-reuse", AF_INET, SOCK_DGRAM, "127.0.0.1", SO_REUSEADDR},
        {"udp6", AF_INET6, SOCK_DGRAM, "::", 0},
        {"udp6-reuse", AF_INET6, SOCK_DGRAM, "::", SO_REUSEADDR},
    };
    for (const Way& w : ways) {
        SOCKET kept = INVALID_SOCKET;
        Log(w.name, Bind(w, port, &kept));
        if (kept != INVALID_SOCKET) ::closesocket(kept);
    }
    Log("done", 0);
    return 0;
}
