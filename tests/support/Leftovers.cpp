#include "Leftovers.h"

#include <winsock2.h>
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "FilterEngine.h"
#include "Firewall.h"
#include "GuardState.h"
#include "PortProbe.h"
#include "Services.h"
#include "Sockets.h"
#include "PortOwners.h"
#include "StateKeys.h"

namespace {
std::string Lower(std::string s)
{
    // tolower is undefined for negative values, so the characters go in as unsigned.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// False also when the service manager or the service cannot be opened for another reason, such as
// missing rights.
bool ServiceExists(const char* name)
{
    SC_HANDLE manager = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return false;
    SC_HANDLE s = ::OpenServiceA(manager, name, SERVICE_QUERY_STATUS);
    if (s) ::CloseServiceHandle(s);
    ::CloseServiceHandle(manager);
    // The handle is closed by now; its value serves only as a flag.
    return s != nullptr;
}

// The programs that only a test starts here.
bool OnesOfOurs(const std::string& image)
{
    static const char* const names[] = {"tavik.exe", "tavikctl.exe", "tavik-guard.exe", "standin_service.exe"};
    const std::string name = Lower(image);
    return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return name == n; });
}

// Empty when no snapshot can be taken, in which case ClearLeftovers ends nothing.
std::map<DWORD, std::string> Processes()
{
    std::map<DWORD, std::string> found;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32 entry{};
    // Process32First fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32First(snapshot, &entry); more; more = ::Process32Next(snapshot, &entry))
        found[entry.th32ProcessID] = entry.szExeFile;
    ::CloseHandle(snapshot);
    return found;
}

// Keeps one title per process: a later window replaces an earlier one. TRUE keeps the enumeration
// going.
BOOL CALLBACK AddShownWindow(HWND window, LPARAM param)
{
    if (!::IsWindowVisible(window)) return TRUE;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    char title[128] = "";
    ::GetWindowTextA(window, title, sizeof title);
    (*reinterpret_cast<std::map<DWORD, std::string>*>(param))[pid] = title;
    return TRUE;
}

// Top-level windows on show, with their processes.
std::map<DWORD, std::string> ShownWindows()
{
    std::map<DWORD, std::string> found;
    ::EnumWindows(AddShownWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

} // namespace

bool EndProcess(DWORD pid)
{
    HANDLE p = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (!p) return false;
    // TerminateProcess only sets the end in motion, so the wait of up to ten seconds is what
    // confirms it.
    const bool ended = ::TerminateProcess(p, 1) && ::WaitForSingleObject(p, 10000) == WAIT_OBJECT_0;
    ::CloseHandle(p);
    return ended;
}

// Empty when nobody holds the port. The name is left out when the process is not in the list, as
// when it has just ended.
std::string PortHolderName(int port)
{
    const unsigned long pid = PortHolder(port);
    if (!pid) return "";
    const std::map<DWORD, std::string> processes = Processes();
    const auto found = processes.find(pid);
    return "process " + std::to_string(pid) + (found == processes.end() ? "" : " (" + found->second + ")");
}

std::vector<std::string> ClearLeftovers()
{
    std::vector<std::string> cleared;
    const int ports[] = {3389, 3390, 3391};
    std::vector<int> heldBefore;
    for (int port : ports)
        if (!PortsFree({port})) heldBefore.push_back(port);

    if (guard::Service().exists) cleared.push_back("the guard's service");
    if (guard::KeyExists(guard::kRootKey)) cleared.push_back("the guard's state (HKLM\\SOFTWARE\\Tavik)");
    if (guard::FolderExists()) cleared.push_back("the guard's folder " + guard::Folder());
    guard::Reset();
    for (const char* name : {"TavikTestDependent", "TermService"})
        if (ServiceExists(name)) {
            cleared.push_back(std::string("the stand-in service ") + name);
            CStandInService::RemoveInstalled(name);
        }

    if (fw::OtherThanWinesInUse()) {
        cleared.push_back("the firewall classes of a test (Wine's own are back)");
        fw::FailAdd(S_OK);
        fw::Use(fw::Api::WineStub);
    }

    if (wfp_test::StandInInUse() || !wfp_test::Read().Empty()) {
        cleared.push_back("the stand-in filter engine of a test, and its filters (Wine's own is back)");
        wfp_test::Use(wfp_test::Engine::WineStub);
        wfp_test::Clear();
    }

    // What is still running of a test before this one, and any window on
    // the desktop but the desktop's own.
    const DWORD self = ::GetCurrentProcessId();
    const std::map<DWORD, std::string> processes = Processes();
    const std::map<DWORD, std::string> windows = ShownWindows();
    for (const auto& [pid, image] : processes) {
        if (pid == self) continue;
        const auto window = windows.find(pid);
        const std::string name = Lower(image);
        const bool desktops = name == "explorer.exe" || name == "desktop_keeper.exe";
        if (!OnesOfOurs(image) && (window == windows.end() || desktops)) continue;
        std::string what = "the process " + image + " (" + std::to_string(pid) + ")";
        if (window != windows.end()) what += " with its window \"" + window->second + "\"";
        if (!EndProcess(pid)) what += ", which would not end";
        cleared.push_back(what);
    }
    for (int port : heldBefore)
        cleared.push_back("port " + std::to_string(port) + (PortsFree({port}) ? " (now free)" : " (still held)"));
    return cleared;
}
