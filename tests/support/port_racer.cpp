// A program of a user without an administrator's rights that races for a
// port: it tries to bind it every millisecond, TCP and UDP, IPv4 and IPv6,
// keeps what it gets, and says so in its log, a line each ("held tcp4").
//   port_racer.exe PORT LOG
// It runs until it is ended.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
void Log(const char* path, const char* line)
{
    HANDLE f = ::CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(f, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
    ::CloseHandle(f);
}

SOCKET Bound(int port, int family, int type)
{
    SOCKET s = ::socket(family, type, type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP);
    if (s == INVALID_SOCKET) return s;
    sockaddr_storage at{};
    int size = 0;
    if (family == AF_INET6) {
        DWORD v6only = 1;
        ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6only), sizeof v6only);
        auto* a = reinterpret_cast<sockaddr_in6*>(&at);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<u_short>(port));
        size = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&at);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<u_short>(port));
        size = sizeof *a;
    }
    if (::bind(s, reinterpret_cast<sockaddr*>(&at), size) == 0) {
        if (type == SOCK_STREAM) ::listen(s, 4); // as an impostor listener would
        return s;
    }
    ::closesocket(s);
    return INVALID_SOCKET;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) return 2;
    const int port = std::atoi(argv[1]);
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
    const struct {
        const char* name;
        int family, type;
    } kinds[4] = {{"tcp4", AF_INET, SOCK_STREAM}, {"tcp6", AF_INET6, SOCK_STREAM},
                  {"udp4", AF_INET, SOCK_DGRAM}, {"udp6", AF_INET6, SOCK_DGRAM}};
    SOCKET held[4] = {INVALID_SOCKET, INVALID_SOCKET, INVALID_SOCKET, INVALID_SOCKET};
    Log(argv[2], "racing\n");
    for (;;) {
        for (int i = 0; i < 4; ++i) {
            if (held[i] != INVALID_SOCKET) continue;
            held[i] = Bound(port, kinds[i].family, kinds[i].type);
            if (held[i] == INVALID_SOCKET) continue;
            char line[32];
            std::snprintf(line, sizeof line, "held %s\n", kinds[i].name);
            Log(argv[2], line);
        }
        ::Sleep(1);
    }
}
