#include "Peer.h"

#include "Unique.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {
std::string Env(const char* name)
{
    char value[1024];
    DWORD n = ::GetEnvironmentVariableA(name, value, sizeof value);
    return n && n < sizeof value ? std::string(value, n) : std::string();
}

// The same file, from this side: Wine's Z: drive is the Unix root.
std::string DosPath(const std::string& unixPath)
{
    std::string path = "Z:" + unixPath;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}
} // namespace

bool CPeerConnection::Available() { return !Env("TAVIK_PEER_NS").empty() && !Env("TAVIK_PEER_SCRIPT").empty(); }

CPeerConnection::CPeerConnection(int port, int holdSeconds)
{
    m_report = "/tmp/tavik-peer-" + UniqueTag() + ".txt";
    ::DeleteFileA(DosPath(m_report).c_str());
    // Wine runs a Unix program given by its Unix path.
    std::ostringstream line;
    line << "/usr/sbin/ip netns exec " << Env("TAVIK_PEER_NS") << " /usr/bin/python3 " << Env("TAVIK_PEER_SCRIPT") << ' '
         << kHostAddress << ' ' << port << ' ' << holdSeconds << ' ' << m_report;
    std::string command = line.str();
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (::CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        ::CloseHandle(pi.hThread);
        m_process = pi.hProcess;
    }
}

CPeerConnection::~CPeerConnection()
{
    // A Unix program is not Wine's to end: it is asked to, and waited for.
    const std::string stop = DosPath(m_report + ".stop");
    HANDLE f = ::CreateFileA(stop.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) ::CloseHandle(f);
    if (m_process) {
        if (::WaitForSingleObject(m_process, 10000) == WAIT_TIMEOUT) ::TerminateProcess(m_process, 1);
        ::CloseHandle(m_process);
    }
    if (Report().rfind("connected ", 0) == 0) WaitClosed(10000);
    ::DeleteFileA(DosPath(m_report).c_str());
    ::DeleteFileA(stop.c_str());
}

std::string CPeerConnection::Report() const
{
    std::ifstream in(DosPath(m_report));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool CPeerConnection::WaitConnected(DWORD waitMs)
{
    for (DWORD waited = 0;; waited += 100) {
        if (Report().rfind("connected ", 0) == 0) return true;
        if (waited >= waitMs) return false;
        ::Sleep(100);
    }
}

bool CPeerConnection::WaitClosed(DWORD waitMs)
{
    for (DWORD waited = 0;; waited += 100) {
        if (Report().find("closed\n") != std::string::npos) return true;
        if (waited >= waitMs) return false;
        ::Sleep(100);
    }
}

bool StartUnix(const std::string& command)
{
    std::string line = command;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return true;
}
