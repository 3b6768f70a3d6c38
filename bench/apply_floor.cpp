// The least that any tool which applies a change of the port at once must
// do: both listener keys written, the listener stopped and started again
// through the service control manager. guard_bench times it, started as
// tavikctl is, beside tavikctl's own apply.
//   apply_floor PORT
#include <windows.h>

#include <cstdlib>
#include <initializer_list>

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    const DWORD port = static_cast<DWORD>(std::atoi(argv[1]));
    for (const char* path : {"SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp",
                             "SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\Wds\\rdpwd\\Tds\\tcp"}) {
        HKEY key = nullptr;
        if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return 3;
        const LONG set = ::RegSetValueExA(key, "PortNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port), sizeof port);
        ::RegCloseKey(key);
        if (set != ERROR_SUCCESS) return 3;
    }
    SC_HANDLE manager = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? ::OpenServiceA(manager, "TermService", SERVICE_STOP | SERVICE_START | SERVICE_QUERY_STATUS)
                                : nullptr;
    if (!service) return 4;
    SERVICE_STATUS status{};
    ::ControlService(service, SERVICE_CONTROL_STOP, &status);
    while (::QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED) ::Sleep(5);
    const BOOL started = ::StartServiceA(service, 0, nullptr);
    ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
    return started ? 0 : 5;
}
