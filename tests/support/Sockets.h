// Ports made unusable for a test: held by a real socket of the test, as
// another program would hold them, or kept by the bench's system.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

// Windows Sockets started for as long as the object lives, as the program
// starts it for the whole run.
class CSocketsStarted {
public:
    CSocketsStarted()
    {
        WSADATA data;
        m_ok = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    CSocketsStarted(const CSocketsStarted&) = delete;
    CSocketsStarted& operator=(const CSocketsStarted&) = delete;
    ~CSocketsStarted()
    {
        if (m_ok) ::WSACleanup();
    }
    bool Ok() const { return m_ok; }

private:
    bool m_ok = false;
};

// A port held for as long as the object lives: bound on all addresses of
// one family (IPv6 alone, for AF_INET6) and, for TCP, listening, as a
// server holds it.
class CHeldPort {
public:
    // exclusive: held with SO_EXCLUSIVEADDRUSE, which refuses a second bind
    // with WSAEACCES under Wine, as a port the system keeps would.
    // address: one address of the family, as a program that takes a port
    // from a holder of all addresses would ask for; nullptr: all of them.
    CHeldPort(int port, int type, int family = AF_INET, bool exclusive = false, const char* address = nullptr)
    {
        m_s = ::socket(family, type, type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP);
        if (m_s == INVALID_SOCKET) return;
        if (exclusive) {
            BOOL on = TRUE;
            ::setsockopt(m_s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
        }
        int bound;
        if (family == AF_INET6) {
            DWORD v6only = 1;
            ::setsockopt(m_s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6only), sizeof v6only);
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(static_cast<u_short>(port));
            if (address) ::inet_pton(AF_INET6, address, &a.sin6_addr);
            bound = ::bind(m_s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<u_short>(port));
            if (address) ::inet_pton(AF_INET, address, &a.sin_addr);
            bound = ::bind(m_s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        if (bound != 0) m_error = ::WSAGetLastError();
        m_held = bound == 0 && (type != SOCK_STREAM || ::listen(m_s, 1) == 0);
    }
    CHeldPort(const CHeldPort&) = delete;
    CHeldPort& operator=(const CHeldPort&) = delete;
    ~CHeldPort()
    {
        if (m_s != INVALID_SOCKET) ::closesocket(m_s);
    }
    bool Held() const { return m_held; }
    // Why the bind failed (WSAEADDRINUSE, WSAEACCES), or 0.
    int Error() const { return m_error; }

private:
    CSocketsStarted m_sockets;
    SOCKET m_s = INVALID_SOCKET;
    bool m_held = false;
    int m_error = 0;
};

// The port that the bench's system keeps from every program (scripts/test.sh
// sets it), or 0 when the tests run outside that bench.
inline int BenchReservedPort()
{
    const char* ports = std::getenv("TAVIK_RESERVED_PORTS");
    return ports ? std::atoi(ports) : 0;
}

// A port that cannot be bound for as long as the object lives: held by the
// test for TCP, for UDP or for TCP on IPv6 alone, for TCP with exclusive
// use, or the port the bench reserves.
enum class Blocked { Tcp, Udp, Tcp6, TcpExclusive, Reserved };

class CBlockedPort {
public:
    CBlockedPort(Blocked how, int port) : m_port(how == Blocked::Reserved ? BenchReservedPort() : port)
    {
        if (how != Blocked::Reserved)
            m_held = std::make_unique<CHeldPort>(port, how == Blocked::Udp ? SOCK_DGRAM : SOCK_STREAM,
                                                 how == Blocked::Tcp6 ? AF_INET6 : AF_INET,
                                                 how == Blocked::TcpExclusive);
    }
    int Port() const { return m_port; }
    // Why the port is not blocked, or nullptr when it is.
    const char* Failure() const
    {
        if (!m_port) return "the bench reserves no port; run the tests through scripts/test.sh";
        if (m_held && !m_held->Held()) return "the test could not hold the port";
        return nullptr;
    }

private:
    int m_port;
    std::unique_ptr<CHeldPort> m_held;
};

// A process that holds the port, TCP or UDP, where the socket tables name
// one (Wine's name the owner of few sockets): "process 123 (Tavik.exe)", or
// "" where they do not. (In Leftovers.cpp.)
std::string PortHolderName(int port);

// Whether nothing holds these ports now, TCP or UDP, so that a test that
// needs them free can say why it cannot run: who holds it, where that can
// be known, and where it comes from. In a network of the suite's own only
// a program in this prefix can hold it, one that an earlier test left;
// otherwise the ports are the machine's, shared with every program on it.
inline ::testing::AssertionResult PortsFree(std::initializer_list<int> ports)
{
    CSocketsStarted sockets;
    for (int port : ports)
        for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
            CHeldPort probe(port, type);
            if (probe.Held()) continue;
            const std::string holder = PortHolderName(port);
            const char* stage = std::getenv("TAVIK_STAGE");
            const bool own = stage && std::string(stage) == "own-network";
            ::testing::AssertionResult failure = ::testing::AssertionFailure();
            failure << "port " << port << (type == SOCK_STREAM ? " (TCP)" : " (UDP)") << " is held"
                    << (holder.empty() ? std::string(", and the socket tables name no holder")
                                       : "; the socket tables name " + holder + " as a holder of the port");
            if (own)
                failure << "; the tests have a network of their own, so a program in this prefix holds it, "
                           "left by an earlier test or started beside this one";
            else if (stage)
                failure << "; the tests share this machine's ports: run scripts/test.sh as root to give them a "
                           "network of their own";
            else
                failure << "; run the tests through scripts/test.sh, which gives them a network of their own";
            return failure;
        }
    return ::testing::AssertionSuccess();
}
