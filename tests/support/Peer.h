// A client on another machine: a native program in the suite's second
// network namespace (scripts/test.sh makes it, joined to this one by a veth
// pair) that connects to this machine's 198.18.0.1 and holds the connection.
// Wine makes every socket inside the wineserver, in this namespace, so a
// Windows program could never connect from there.
#pragma once

#include <windows.h>

#include <string>

inline constexpr char kPeerAddress[] = "198.18.0.2"; // the client's
inline constexpr char kHostAddress[] = "198.18.0.1"; // this machine's, as the client sees it

class CPeerConnection {
public:
    // Connects to port and holds the connection for holdSeconds.
    CPeerConnection(int port, int holdSeconds);
    CPeerConnection(const CPeerConnection&) = delete;
    CPeerConnection& operator=(const CPeerConnection&) = delete;
    ~CPeerConnection(); // ends the client if it still runs
    // The second machine exists (the suite runs as root, with a network of its own).
    static bool Available();
    // Whether the client has its connection standing, within waitMs.
    bool WaitConnected(DWORD waitMs);
    // Whether the client has closed it, within waitMs.
    bool WaitClosed(DWORD waitMs);
    // What the client reported.
    std::string Report() const;

private:
    std::string m_report; // Unix path
    HANDLE m_process = nullptr;
};

// Starts a program of the host by its Unix path, with its arguments (as
// root in this machine's network: ip addr, say). Wine does not keep its
// handle until it ends: the caller waits for what it does.
bool StartUnix(const std::string& command);
