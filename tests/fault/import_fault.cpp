// Injected by the tests into the real Tavik.exe or tavikctl.exe before their
// main runs (see Launch.h), to make the system fail there as a test asks.
// The faults come from the environment variable TAVIK_TEST_FAULTS, entries
// separated by ';':
//   fail:DLL!FUNCTION:N[,N...]:RESULT[:ERROR]
//                                       calls N... of that import fail with RESULT
//                                       (and ERROR as the last error)
//   owner:tcp4|tcp6|udp4|udp6:PORT:PID  the socket tables list only such sockets
//   failload:NAME                       LoadLibraryA and LoadLibraryExA fail for that DLL
//   dependent:NAME                      EnumDependentServicesA lists that
//                                       running service (Wine's is a stub)
//   failvalue:NAME:RESULT               every write of a registry value of that
//                                       name fails with RESULT
//   events:FILE                         nothing reaches the event log: each
//                                       event is a line of FILE instead
//   security:FILE                       GetFileSecurityW answers as FILE says,
//                                       a line each: PATH<tab>SDDL ("*": any
//                                       other path), UTF-8
// Functions that can fail: RegSetValueExA/W, RegDeleteValueA/W, WSAStartup,
// RegFlushKey, ChangeServiceConfig2A, ControlService.
#include <winsock2.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ImportHook.h"

namespace {
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

template <class Fn>
void Fail(const std::string& dll, const std::string& function, const std::string& which, long result,
          DWORD lastError = 0)
{
    hook::Failing<Fn>::lastError = lastError;
    // Lives as long as the process: the replacement is never undone.
    new hook::CFailCalls<Fn>(_strdup(dll.c_str()), _strdup(function.c_str()), {},
                             static_cast<decltype(hook::Failing<Fn>::result)>(result));
    for (const std::string& n : Split(which, ',')) hook::Failing<Fn>::failing.insert(std::atoi(n.c_str()));
}

void Apply(const std::string& entry)
{
    std::vector<std::string> f = Split(entry, ':');
    if (f[0] == "fail" && (f.size() == 4 || f.size() == 5)) {
        size_t bang = f[1].find('!');
        std::string dll = f[1].substr(0, bang), function = f[1].substr(bang + 1);
        long result = std::strtol(f[3].c_str(), nullptr, 0);
        if (function == "RegSetValueExA") Fail<decltype(&RegSetValueExA)>(dll, function, f[2], result);
        else if (function == "RegSetValueExW") Fail<decltype(&RegSetValueExW)>(dll, function, f[2], result);
        else if (function == "RegDeleteValueW") Fail<decltype(&RegDeleteValueW)>(dll, function, f[2], result);
        else if (function == "RegDeleteValueA") Fail<decltype(&RegDeleteValueA)>(dll, function, f[2], result);
        else if (function == "WSAStartup") Fail<decltype(&WSAStartup)>(dll, function, f[2], result);
        else if (function == "RegFlushKey") Fail<decltype(&RegFlushKey)>(dll, function, f[2], result);
        else if (function == "ChangeServiceConfig2A") Fail<decltype(&ChangeServiceConfig2A)>(dll, function, f[2], result);
        else if (function == "ControlService")
            Fail<decltype(&ControlService)>(dll, function, f[2], result,
                                            f.size() == 5 ? std::strtoul(f[4].c_str(), nullptr, 0) : 0);
    }
}

std::vector<hook::Owner> g_owners;
std::vector<std::string> g_dependents;

BOOL WINAPI FakeDependents(SC_HANDLE, DWORD, LPENUM_SERVICE_STATUSA services, DWORD size, LPDWORD needed,
                           LPDWORD returned)
{
    DWORD bytes = static_cast<DWORD>(g_dependents.size() * sizeof(ENUM_SERVICE_STATUSA));
    for (const std::string& name : g_dependents) bytes += static_cast<DWORD>(2 * (name.size() + 1));
    *needed = bytes;
    *returned = 0;
    if (!services || size < bytes) {
        ::SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    char* text = reinterpret_cast<char*>(services + g_dependents.size());
    for (const std::string& name : g_dependents) {
        ENUM_SERVICE_STATUSA& s = services[(*returned)++];
        s = ENUM_SERVICE_STATUSA{};
        s.lpServiceName = lstrcpyA(text, name.c_str());
        text += name.size() + 1;
        s.lpDisplayName = lstrcpyA(text, name.c_str());
        text += name.size() + 1;
        s.ServiceStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        s.ServiceStatus.dwCurrentState = SERVICE_RUNNING;
    }
    return TRUE;
}

// The descriptors of a file of the test's: PATH<tab>SDDL lines, in UTF-8.
void Descriptors(const std::string& file)
{
    HANDLE f = ::CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(f, buffer, sizeof buffer, &n, nullptr) && n) text.append(buffer, n);
    ::CloseHandle(f);
    std::vector<hook::FileSecurity> descriptors;
    for (const std::string& line : Split(text, '\n')) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        auto wide = [](const std::string& s) {
            std::wstring w(s.size(), L'\0');
            w.resize(::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], static_cast<int>(w.size())));
            return w;
        };
        descriptors.push_back({wide(line.substr(0, tab)), wide(line.substr(tab + 1))});
    }
    new hook::CFakeFileSecurity(std::move(descriptors));
}

void Start()
{
    char buffer[4096];
    DWORD n = ::GetEnvironmentVariableA("TAVIK_TEST_FAULTS", buffer, sizeof buffer);
    if (n == 0 || n >= sizeof buffer) return;
    for (const std::string& entry : Split(buffer, ';')) {
        std::vector<std::string> f = Split(entry, ':');
        if (f[0] == "dependent" && f.size() == 2)
            g_dependents.push_back(f[1]);
        else if (f[0] == "failload" && f.size() == 2)
            new hook::CFailLoad(_strdup(f[1].c_str()));
        else if (f[0] == "failvalue" && f.size() == 3)
            new hook::CFailValue(_strdup(f[1].c_str()), std::strtol(f[2].c_str(), nullptr, 0));
        else if (f[0] == "events" && f.size() >= 2)
            new hook::CEventRecorder(_strdup(entry.substr(entry.find(':') + 1).c_str()));
        else if (f[0] == "security" && f.size() >= 2)
            Descriptors(entry.substr(entry.find(':') + 1));
        else if (f[0] == "owner" && f.size() == 4)
            g_owners.push_back({f[1][0] == 't', f[1].back() == '6' ? AF_INET6 : AF_INET, std::atoi(f[2].c_str()),
                                static_cast<DWORD>(std::strtoul(f[3].c_str(), nullptr, 0))});
        else
            Apply(entry);
    }
    if (!g_owners.empty()) new hook::CFakeSocketTables(g_owners);
    if (!g_dependents.empty())
        hook::PatchImport("advapi32.dll", "EnumDependentServicesA", reinterpret_cast<void*>(&FakeDependents));
}
} // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH) Start();
    return TRUE;
}
