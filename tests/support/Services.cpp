#include "Services.h"

#include "WinePath.h"

#include <fstream>
#include <sstream>

namespace {
std::string StandInPath() { return WinePath(TAVIK_STANDIN_SERVICE); }
// In the prefix, not beside the program: prefixes side by side share the build.
const char kLog[] = "C:\\tavik-services-log.txt";
} // namespace

CStandInService::CStandInService(const Options& o) : m_name(o.name)
{
    std::string exe = StandInPath();
    m_log = kLog;
    ::DeleteFileA(m_log.c_str());
    m_manager = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    Remove();
    std::string command = "\"" + exe + "\" \"" + m_log + "\" " + m_name;
    if (o.neverStop) command += " --never-stop";
    if (o.slowStopMs) command += " --slow-stop " + std::to_string(o.slowStopMs);
    if (o.listen) command += " --listen";
    if (o.listen && o.ipv6) command += " --ipv6";
    const char* dependsOn = o.dependsOn;
    // The dependency list ends with an empty name.
    std::string dependencies = dependsOn ? std::string(dependsOn) + '\0' : std::string();
    SC_HANDLE s = ::CreateServiceA(m_manager, m_name.c_str(), m_name.c_str(), SERVICE_ALL_ACCESS,
                                   SERVICE_WIN32_OWN_PROCESS, o.autoStart ? SERVICE_AUTO_START : SERVICE_DEMAND_START,
                                   SERVICE_ERROR_NORMAL,
                                   command.c_str(), nullptr, nullptr, dependsOn ? dependencies.c_str() : nullptr,
                                   o.account, nullptr);
    if (!s) m_error = "CreateService failed: " + std::to_string(::GetLastError());
    else ::CloseServiceHandle(s);
    if (s && o.sidType) {
        HKEY key = nullptr;
        const std::string path = "SYSTEM\\CurrentControlSet\\Services\\" + m_name;
        if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS ||
            ::RegSetValueExA(key, "ServiceSidType", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&o.sidType),
                             sizeof o.sidType) != ERROR_SUCCESS)
            m_error = "cannot set the stand-in's SID type";
        if (key) ::RegCloseKey(key);
    }
}

CStandInService::~CStandInService()
{
    if (!m_keep) Remove();
    if (m_manager) ::CloseServiceHandle(m_manager);
}

bool CStandInService::Start()
{
    if (!m_error.empty()) return false;
    SC_HANDLE s = ::OpenServiceA(m_manager, m_name.c_str(), SERVICE_ALL_ACCESS);
    if (!s) {
        m_error = "OpenService failed: " + std::to_string(::GetLastError());
        return false;
    }
    // Right after the prefix boots, Wine may still be starting its own
    // services, which keeps the database locked for a while.
    BOOL started = FALSE;
    for (int i = 0; i < 240 && !(started = ::StartServiceA(s, 0, nullptr)); ++i) {
        if (::GetLastError() != ERROR_SERVICE_DATABASE_LOCKED) break;
        ::Sleep(250);
    }
    if (!started) m_error = "StartService failed: " + std::to_string(::GetLastError());
    ::CloseServiceHandle(s);
    const std::string logged = m_name + " start\n";
    const auto startsLogged = [&] {
        std::string log = Log();
        size_t n = 0;
        for (size_t at = log.find(logged); at != std::string::npos; at = log.find(logged, at + 1)) ++n;
        return n;
    };
    const size_t before = m_starts;
    for (int i = 0; started && i < 200 && startsLogged() <= before; ++i) ::Sleep(50);
    if (started && startsLogged() <= before) m_error = "the stand-in never logged its start";
    m_starts = startsLogged();
    return m_error.empty();
}

DWORD CStandInService::Pid() const
{
    SC_HANDLE s = ::OpenServiceA(m_manager, m_name.c_str(), SERVICE_QUERY_STATUS);
    if (!s) return 0;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    ::QueryServiceStatusEx(s, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed);
    ::CloseServiceHandle(s);
    return status.dwCurrentState == SERVICE_RUNNING ? status.dwProcessId : 0;
}

std::string CStandInService::Log() const
{
    std::ifstream in(m_log, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void CStandInService::StartNewLog() { ::DeleteFileA(kLog); }

std::string CStandInService::SharedLog()
{
    std::ifstream in(kLog, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void CStandInService::RemoveInstalled(const char* name)
{
    CStandInService s{Options{false, false, name}};
    // Constructing it removed what was there; now remove this one too.
}

// Stops whatever the service is (ending a stand-in that never stops) and deletes it.
void CStandInService::Remove()
{
    SC_HANDLE s = ::OpenServiceA(m_manager, m_name.c_str(), SERVICE_ALL_ACCESS);
    if (!s) return;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    ::QueryServiceStatusEx(s, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed);
    if (status.dwProcessId) {
        HANDLE p = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, status.dwProcessId);
        SERVICE_STATUS ignored;
        ::ControlService(s, SERVICE_CONTROL_STOP, &ignored);
        // Ended, and its sockets with it, before the next test needs its ports.
        if (p && ::WaitForSingleObject(p, 2000) != WAIT_OBJECT_0 && ::TerminateProcess(p, 1))
            ::WaitForSingleObject(p, 10000);
        if (p) ::CloseHandle(p);
    }
    ::DeleteService(s);
    ::CloseServiceHandle(s);
    for (int i = 0; i < 100; ++i) {
        SC_HANDLE again = ::OpenServiceA(m_manager, m_name.c_str(), SERVICE_QUERY_STATUS);
        if (!again) break;
        ::CloseServiceHandle(again);
        ::Sleep(50);
    }
}
