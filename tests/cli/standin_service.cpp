// A stand-in for the Remote Desktop service in the tests' prefix: it records
// every start, stop request and stop in a log, one word a line.
//   standin_service.exe LOG [--never-stop]
// With --never-stop it answers a stop request with "stop pending" and keeps
// running, for the restart's timeout.
#include <windows.h>

#include <cstring>

namespace {
char g_log[MAX_PATH];
bool g_neverStop = false;
SERVICE_STATUS_HANDLE g_handle = nullptr;
SERVICE_STATUS g_status{};
HANDLE g_stop = nullptr;

void Log(const char* word)
{
    HANDLE f = ::CreateFileA(g_log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD written;
    ::WriteFile(f, word, static_cast<DWORD>(std::strlen(word)), &written, nullptr);
    ::WriteFile(f, "\n", 1, &written, nullptr);
    ::CloseHandle(f);
}

void Report(DWORD state)
{
    g_status.dwCurrentState = state;
    g_status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    ::SetServiceStatus(g_handle, &g_status);
}

DWORD WINAPI Handler(DWORD control, DWORD, void*, void*)
{
    if (control == SERVICE_CONTROL_STOP) {
        Log("stop-request");
        Report(SERVICE_STOP_PENDING);
        if (!g_neverStop) ::SetEvent(g_stop);
    }
    return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, LPSTR*)
{
    g_handle = ::RegisterServiceCtrlHandlerExA("TermService", Handler, nullptr);
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    Report(SERVICE_RUNNING);
    Log("start");
    ::WaitForSingleObject(g_stop, INFINITE);
    Log("stop");
    Report(SERVICE_STOPPED);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    lstrcpynA(g_log, argv[1], MAX_PATH);
    g_neverStop = argc > 2 && std::strcmp(argv[2], "--never-stop") == 0;
    g_stop = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    char name[] = "TermService";
    SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    return ::StartServiceCtrlDispatcherA(table) ? 0 : 1;
}
