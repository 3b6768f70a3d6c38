#include "GuardState.h"
#include "EventLog.h"
#include "Lang.h"
#include "GuardClock.h"
#include "GuardLock.h"
#include "GuardPaths.h"
#include "GuardService.h"
#include "PendingChange.h"
#include "StateKeys.h"

#include <cstring>


#include <sddl.h>

#include <gtest/gtest.h>

#include <vector>

namespace guard {
const char kRootKey[] = "SOFTWARE\\Tavik";
const char kPendingKey[] = "SOFTWARE\\Tavik\\Pending";

ServiceInfo Service()
{
    ServiceInfo info;
    SC_HANDLE manager = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE s = manager ? ::OpenServiceA(manager, kGuardServiceName, SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG) : nullptr;
    if (s) {
        info.exists = true;
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        ::QueryServiceStatusEx(s, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed);
        info.state = status.dwCurrentState;
        info.pid = status.dwProcessId;
        std::vector<BYTE> buffer(8192);
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
        if (::QueryServiceConfigA(s, config, static_cast<DWORD>(buffer.size()), &needed)) {
            info.startType = config->dwStartType;
            info.image = config->lpBinaryPathName ? config->lpBinaryPathName : "";
            info.account = config->lpServiceStartName ? config->lpServiceStartName : "";
        }
        std::vector<BYTE> wide(8192);
        auto* configW = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(wide.data());
        if (::QueryServiceConfigW(s, configW, static_cast<DWORD>(wide.size()), &needed)) {
            if (configW->lpDisplayName) info.displayName = configW->lpDisplayName;
            if (configW->lpBinaryPathName) info.imageWide = configW->lpBinaryPathName;
        }
        auto* described = reinterpret_cast<SERVICE_DESCRIPTIONW*>(wide.data());
        if (::QueryServiceConfig2W(s, SERVICE_CONFIG_DESCRIPTION, wide.data(), static_cast<DWORD>(wide.size()), &needed) &&
            described->lpDescription)
            info.description = described->lpDescription;
        ::CloseServiceHandle(s);
    }
    if (manager) ::CloseServiceHandle(manager);
    return info;
}

std::string Folder() { return std::string(GuardFolder().Narrow()); }

std::string ProgramFilesDir()
{
    char dir[MAX_PATH] = "";
    DWORD size = sizeof dir;
    ::RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir",
                   RRF_RT_REG_SZ | 0x10000 /* RRF_SUBKEY_WOW6464KEY */, nullptr, dir, &size);
    return dir;
}

std::wstring FolderTakenWhy(InTheWay what, bool tavikFolder)
{
    const std::string folder = tavikFolder ? ProgramFilesDir() + "\\Tavik" : Folder();
    const std::wstring path(folder.begin(), folder.end());
    const std::wstring why = what == InTheWay::File
                                 ? Tr(L"它是一个文件，不是文件夹。", L"it is a file, not a folder. ")
                                 : Tr(L"管理员以外的用户可以修改它，而它里面已有内容。",
                                      L"users other than administrators may change it, and it holds something. ");
    return Tr(path + L" 已经存在，但不能用作 Tavik 的程序文件夹：" + why + L"请查看它是什么；如果不需要，删除它再试。",
              path + L" is there already but cannot serve as Tavik's program folder: " + why +
                  L"See what it is, and if it is not needed, delete it and try again.");
}

bool FolderExists() { return ::GetFileAttributesA(Folder().c_str()) != INVALID_FILE_ATTRIBUTES; }

bool KeyExists(const char* path)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return false;
    ::RegCloseKey(key);
    return true;
}

bool ValueExists(const char* path, const char* name)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return false;
    const bool there = ::RegQueryValueExA(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    ::RegCloseKey(key);
    return there;
}

namespace {
void SetRoot(const char* name, DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRootKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key,
                          nullptr) != ERROR_SUCCESS)
        return;
    ::RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
    ::RegCloseKey(key);
}
} // namespace

void SetRootValue(const char* name, DWORD value) { SetRoot(name, REG_DWORD, &value, sizeof value); }
void SetRootText(const char* name, const char* text)
{
    SetRoot(name, REG_SZ, text, static_cast<DWORD>(std::strlen(text) + 1));
}

void LockRootKey(bool locked)
{
    HKEY key = nullptr;
    if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRootKey, 0, nullptr, 0, WRITE_DAC | KEY_WOW64_64KEY, nullptr, &key,
                          nullptr) != ERROR_SUCCESS)
        return;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorA(locked ? "D:P(A;;KR;;;WD)" : "D:P(A;CI;KA;;;WD)",
                                                               SDDL_REVISION_1, &sd, nullptr)) {
        ::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd);
        ::LocalFree(sd);
    }
    ::RegCloseKey(key);
}

std::string Sddl(PSECURITY_DESCRIPTOR sd)
{
    char* text = nullptr;
    std::string out;
    if (sd && ::ConvertSecurityDescriptorToStringSecurityDescriptorA(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                     &text, nullptr)) {
        out = text;
        ::LocalFree(text);
    }
    return out;
}

std::string KeyDacl(const char* path)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, READ_CONTROL | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return "";
    std::vector<BYTE> buffer(4096);
    DWORD size = static_cast<DWORD>(buffer.size());
    LONG status = ::RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, buffer.data(), &size);
    ::RegCloseKey(key);
    return status == ERROR_SUCCESS ? Sddl(buffer.data()) : "";
}

std::string FileDacl(const std::string& path)
{
    std::vector<BYTE> buffer(4096);
    DWORD needed = 0;
    if (!::GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, buffer.data(), static_cast<DWORD>(buffer.size()),
                            &needed))
        return "";
    return Sddl(buffer.data());
}

std::vector<std::string> Leftovers()
{
    char windows[MAX_PATH];
    ::GetSystemWindowsDirectoryA(windows, MAX_PATH);
    const std::string dir = std::string(windows) + "\\Temp\\";
    std::vector<std::string> found;
    WIN32_FIND_DATAA data;
    HANDLE find = ::FindFirstFileA((dir + "tavik-guard-*.exe").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return found;
    do found.push_back(dir + data.cFileName);
    while (::FindNextFileA(find, &data));
    ::FindClose(find);
    return found;
}

void SetDeadline(UtcTime deadline)
{
    // As the guard counts: the time left from now, on the monotonic tick.
    // Under the lock, so that the guard's own record cannot overwrite it.
    store::CGuardLock lock;
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPendingKey, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return;
    const UtcTime now = NowUtc();
    const ULONGLONG left = deadline > now ? (deadline - now) / (kUtcSecond / 1000) : 0;
    (void)store::RecordTimeLeft(key, left);
    ::RegCloseKey(key);
}

void SetPendingValue(const char* name, DWORD value)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPendingKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return;
    ::RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    ::RegCloseKey(key);
}

void SetPendingText(const char* name, const std::wstring& text)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPendingKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return;
    const std::wstring wideName(name, name + std::strlen(name));
    ::RegSetValueExW(key, wideName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
}

void SetReverter(DWORD pid, ULONGLONG started)
{
    SetPendingValue("Reverter", pid);
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPendingKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return;
    ::RegSetValueExA(key, "ReverterStarted", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&started), sizeof started);
    ::RegCloseKey(key);
}

ULONGLONG ThisProcessStarted()
{
    FILETIME created{}, exited{}, kernel{}, user{};
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

void StopService()
{
    SC_HANDLE manager = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE s = manager ? ::OpenServiceA(manager, kGuardServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS) : nullptr;
    if (s) {
        SERVICE_STATUS status{};
        ::ControlService(s, SERVICE_CONTROL_STOP, &status);
        for (int i = 0; i < 300 && ::QueryServiceStatus(s, &status) && status.dwCurrentState != SERVICE_STOPPED; ++i)
            ::Sleep(100);
        ::CloseServiceHandle(s);
    }
    if (manager) ::CloseServiceHandle(manager);
}

void StartService()
{
    SC_HANDLE manager = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE s = manager ? ::OpenServiceA(manager, kGuardServiceName, SERVICE_START | SERVICE_QUERY_STATUS) : nullptr;
    if (s) {
        ::StartServiceA(s, 0, nullptr);
        SERVICE_STATUS status{};
        for (int i = 0; i < 300 && ::QueryServiceStatus(s, &status) && status.dwCurrentState != SERVICE_RUNNING; ++i)
            ::Sleep(100);
        ::CloseServiceHandle(s);
    }
    if (manager) ::CloseServiceHandle(manager);
}

void SetPendingQword(const char* name, ULONGLONG value)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPendingKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return;
    ::RegSetValueExA(key, name, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    ::RegCloseKey(key);
}

ULONGLONG PendingQword(const char* name)
{
    HKEY key = nullptr;
    ULONGLONG value = 0;
    DWORD size = sizeof value;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPendingKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return 0;
    if (::RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS) value = 0;
    ::RegCloseKey(key);
    return value;
}

void Reset()
{
    SC_HANDLE manager = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE s = manager ? ::OpenServiceA(manager, kGuardServiceName, SERVICE_ALL_ACCESS) : nullptr;
    if (s) {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        ::QueryServiceStatusEx(s, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed);
        ::DeleteService(s);
        if (status.dwProcessId) {
            HANDLE p = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, status.dwProcessId);
            if (p) {
                ::TerminateProcess(p, 1);
                ::WaitForSingleObject(p, 5000);
                ::CloseHandle(p);
            }
        }
        ::CloseServiceHandle(s);
        WaitFor([] { return !Service().exists; }, 10000);
    }
    if (manager) ::CloseServiceHandle(manager);
    if (KeyExists(kRootKey)) LockRootKey(false); // a test may have locked it
    HKEY software = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &software) == ERROR_SUCCESS) {
        ::RegDeleteTreeA(software, "Tavik");
        ::RegCloseKey(software);
    }
    const std::string copy = Folder() + "\\tavik-guard.exe";
    ::SetFileAttributesA(Folder().c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileA(copy.c_str());
    ::RemoveDirectoryA(Folder().c_str());
    ::DeleteFileA(Folder().c_str()); // a file in the folder's place, which a test may have put there
    // The events' message file and source, which a first arming leaves.
    ::DeleteFileA(ProgramFilesDir().append("\\Tavik\\tavik-events.exe").c_str());
    ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, eventlog::kSourceKey);
    ::RemoveDirectoryA(ProgramFilesDir().append("\\Tavik").c_str());
    for (const std::string& f : Leftovers()) ::DeleteFileA(f.c_str());
}

bool PutFileWhereTheFolderGoes()
{
    ::CreateDirectoryA(ProgramFilesDir().append("\\Tavik").c_str(), nullptr);
    HANDLE f = ::CreateFileA(Folder().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(f);
    return true;
}

void RemoveFileWhereTheFolderGoes()
{
    ::DeleteFileA(Folder().c_str());
    ::RemoveDirectoryA(ProgramFilesDir().append("\\Tavik").c_str());
}

bool WaitFor(const std::function<bool()>& done, DWORD timeoutMs)
{
    const DWORD start = ::GetTickCount();
    for (;;) {
        if (done()) return true;
        if (::GetTickCount() - start > timeoutMs) return false;
        ::Sleep(100);
    }
}
void ExpectGone(const std::function<void()>& laterStart)
{
    EXPECT_TRUE(WaitFor([] { return !Service().exists; }, kGenerous)) << "the service goes";
    EXPECT_FALSE(FolderExists()) << "its folder goes";
    EXPECT_FALSE(KeyExists(kPendingKey)) << "its snapshot goes";
    CPendingChange p;
    EXPECT_FALSE(ReadPendingChange(&p));
    WaitFor([&] {
        laterStart();
        return Leftovers().empty();
    }, kGenerous);
    EXPECT_TRUE(Leftovers().empty()) << "nor the copy it could not delete while it ran";
}
} // namespace guard
