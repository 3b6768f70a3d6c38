#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <sddl.h>

#include "ImportHook.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace hook {
namespace {
// Finds the table entry that calls to dll!function go through, by walking the executable's headers
// in memory. The offsets in them count from the image's base. Returns nullptr when there is no
// such import.
IMAGE_THUNK_DATA* FindSlot(const char* dll, const char* function)
{
    // nullptr asks for the process's executable, even when this code runs inside a DLL.
    auto* base = reinterpret_cast<BYTE*>(::GetModuleHandleA(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!imports.VirtualAddress) return nullptr;
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name; ++d) {
        // DLL names compare without regard to case, function names exactly.
        if (lstrcmpiA(reinterpret_cast<char*>(base + d->Name), dll) != 0) continue;
        // Two parallel arrays: the loader overwrites the FirstThunk one with addresses, while the
        // other keeps the names. Stepping through both together leads from a name to its address
        // slot.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // Imported by number, so there is no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<char*>(byName->Name), function) == 0) return slots;
        }
    }
    return nullptr;
}

std::mutex g_mutex;
// Keyed by function name alone; the module asked for plays no part.
std::map<std::string, void*> g_redirected;
// Null until RedirectProc has installed the redirection, which is how it knows whether to do so.
FARPROC(WINAPI* g_realGetProcAddress)(HMODULE, LPCSTR) = nullptr;

FARPROC WINAPI RedirectingGetProcAddress(HMODULE module, LPCSTR name)
{
    // GetProcAddress also takes an ordinal in place of the pointer, with only the low 16 bits set;
    // reading that as a string would crash.
    if (reinterpret_cast<ULONG_PTR>(name) > 0xFFFF) {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_redirected.find(name);
        if (it != g_redirected.end()) return reinterpret_cast<FARPROC>(it->second);
    }
    return g_realGetProcAddress(module, name);
}

std::vector<Owner> g_owners;

std::string g_failLoad;
HMODULE(WINAPI* g_realLoadLibrary)(LPCSTR) = nullptr;
HMODULE(WINAPI* g_realLoadLibraryEx)(LPCSTR, HANDLE, DWORD) = nullptr;

bool MustFail(LPCSTR path)
{
    std::string name = path ? path : "";
    // Keeps what follows the last slash of either kind: "C:\libs\foo.dll" becomes "foo.dll". The
    // extension counts, so "foo" does not match "foo.dll".
    name = name.substr(name.find_last_of("\\/") == std::string::npos ? 0 : name.find_last_of("\\/") + 1);
    if (lstrcmpiA(name.c_str(), g_failLoad.c_str()) != 0) return false;
    ::SetLastError(ERROR_MOD_NOT_FOUND);
    return true;
}

HMODULE WINAPI FailingLoadLibrary(LPCSTR path) { return MustFail(path) ? nullptr : g_realLoadLibrary(path); }

HMODULE WINAPI FailingLoadLibraryEx(LPCSTR path, HANDLE file, DWORD flags)
{
    return MustFail(path) ? nullptr : g_realLoadLibraryEx(path, file, flags);
}

// Follows the system's two-call habit: a missing or small buffer gets the needed size and an
// error, and the second call gets the rows. Only sockets of the given protocol and family are
// listed; set fills in the fields that matter and the rest stay zero.
template <class Table, class Row>
DWORD Fill(PVOID buffer, PDWORD size, bool tcp, int family, void (*set)(Row&, const Owner&))
{
    std::vector<const Owner*> rows;
    for (const Owner& o : g_owners)
        if (o.tcp == tcp && o.family == family) rows.push_back(&o);
    // Table already contains one Row: three rows need sizeof(Table) plus two more, and none still
    // need sizeof(Table).
    const DWORD needed = static_cast<DWORD>(sizeof(Table) + sizeof(Row) * (rows.empty() ? 0 : rows.size() - 1));
    if (!buffer || *size < needed) {
        *size = needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    std::memset(buffer, 0, needed);
    auto* table = static_cast<Table*>(buffer);
    table->dwNumEntries = static_cast<DWORD>(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) set(table->table[i], *rows[i]);
    return NO_ERROR;
}

// The tables hold ports in network byte order: 3389 is 0x0D3D and is stored as 0x3D0D.
DWORD PortField(int port) { return htons(static_cast<u_short>(port)); }

DWORD WINAPI FakeTcpTable(PVOID buffer, PDWORD size, BOOL, ULONG family, TCP_TABLE_CLASS kind, ULONG)
{
    // Only the listener table is imitated; a request for another kind fails visibly and is not
    // given wrong rows.
    if (kind != TCP_TABLE_OWNER_PID_LISTENER) return ERROR_INVALID_PARAMETER;
    if (family == AF_INET)
        return Fill<MIB_TCPTABLE_OWNER_PID, MIB_TCPROW_OWNER_PID>(buffer, size, true, AF_INET, [](MIB_TCPROW_OWNER_PID& r, const Owner& o) {
            r.dwState = MIB_TCP_STATE_LISTEN;
            r.dwLocalPort = PortField(o.port);
            r.dwOwningPid = o.pid;
        });
    // Any family other than AF_INET is answered as AF_INET6.
    return Fill<MIB_TCP6TABLE_OWNER_PID, MIB_TCP6ROW_OWNER_PID>(buffer, size, true, AF_INET6, [](MIB_TCP6ROW_OWNER_PID& r, const Owner& o) {
        r.dwState = MIB_TCP_STATE_LISTEN;
        r.dwLocalPort = PortField(o.port);
        r.dwOwningPid = o.pid;
    });
}

DWORD WINAPI FakeUdpTable(PVOID buffer, PDWORD size, BOOL, ULONG family, UDP_TABLE_CLASS kind, ULONG)
{
    if (kind != UDP_TABLE_OWNER_PID) return ERROR_INVALID_PARAMETER;
    if (family == AF_INET)
        return Fill<MIB_UDPTABLE_OWNER_PID, MIB_UDPROW_OWNER_PID>(buffer, size, false, AF_INET, [](MIB_UDPROW_OWNER_PID& r, const Owner& o) {
            r.dwLocalPort = PortField(o.port);
            r.dwOwningPid = o.pid;
        });
    return Fill<MIB_UDP6TABLE_OWNER_PID, MIB_UDP6ROW_OWNER_PID>(buffer, size, false, AF_INET6, [](MIB_UDP6ROW_OWNER_PID& r, const Owner& o) {
        r.dwLocalPort = PortField(o.port);
        r.dwOwningPid = o.pid;
    });
}
std::string g_failValue;
LONG g_failValueResult = ERROR_SUCCESS;
decltype(&::RegSetValueExA) g_realSetA = nullptr;
decltype(&::RegSetValueExW) g_realSetW = nullptr;

LONG WINAPI FailingSetA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size)
{
    if (name && lstrcmpiA(name, g_failValue.c_str()) == 0) return g_failValueResult;
    return g_realSetA(key, name, reserved, type, data, size);
}

LONG WINAPI FailingSetW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size)
{
    std::wstring wanted(g_failValue.begin(), g_failValue.end());
    if (name && lstrcmpiW(name, wanted.c_str()) == 0) return g_failValueResult;
    return g_realSetW(key, name, reserved, type, data, size);
}

std::vector<FileSecurity> g_descriptors;
decltype(&::GetFileSecurityW) g_realGetFileSecurity = nullptr;

BOOL WINAPI FakeGetFileSecurity(LPCWSTR path, SECURITY_INFORMATION asked, PSECURITY_DESCRIPTOR sd, DWORD size,
                                LPDWORD needed)
{
    const FileSecurity* found = nullptr;
    for (const FileSecurity& d : g_descriptors)
        if (path && lstrcmpiW(d.path.c_str(), path) == 0) found = &d;
    for (const FileSecurity& d : g_descriptors)
        if (!found && d.path == L"*") found = &d;
    if (!found) return g_realGetFileSecurity(path, asked, sd, size, needed);
    PSECURITY_DESCRIPTOR made = nullptr;
    ULONG length = 0;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(found->sddl.c_str(), SDDL_REVISION_1, &made, &length))
        return FALSE;
    *needed = length;
    const bool fits = sd && size >= length;
    if (fits) std::memcpy(sd, made, length);
    ::LocalFree(made);
    if (!fits) ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return fits;
}
} // namespace

CFailValue::CFailValue(const char* valueName, LONG result)
{
    g_failValue = valueName;
    g_failValueResult = result;
    void* previous = PatchImport("advapi32.dll", "RegSetValueExA", reinterpret_cast<void*>(&FailingSetA));
    if (previous && previous != reinterpret_cast<void*>(&FailingSetA)) g_realSetA = reinterpret_cast<decltype(g_realSetA)>(previous);
    previous = PatchImport("advapi32.dll", "RegSetValueExW", reinterpret_cast<void*>(&FailingSetW));
    if (previous && previous != reinterpret_cast<void*>(&FailingSetW)) g_realSetW = reinterpret_cast<decltype(g_realSetW)>(previous);
}

CFailValue::~CFailValue()
{
    if (g_realSetA) PatchImport("advapi32.dll", "RegSetValueExA", reinterpret_cast<void*>(g_realSetA));
    if (g_realSetW) PatchImport("advapi32.dll", "RegSetValueExW", reinterpret_cast<void*>(g_realSetW));
    g_failValue.clear();
}

CFakeFileSecurity::CFakeFileSecurity(std::vector<FileSecurity> descriptors)
{
    g_descriptors = std::move(descriptors);
    void* previous = PatchImport("advapi32.dll", "GetFileSecurityW", reinterpret_cast<void*>(&FakeGetFileSecurity));
    if (previous && previous != reinterpret_cast<void*>(&FakeGetFileSecurity))
        g_realGetFileSecurity = reinterpret_cast<decltype(g_realGetFileSecurity)>(previous);
}

CFakeFileSecurity::~CFakeFileSecurity()
{
    if (g_realGetFileSecurity)
        PatchImport("advapi32.dll", "GetFileSecurityW", reinterpret_cast<void*>(g_realGetFileSecurity));
    g_descriptors.clear();
}

void* PatchImport(const char* dll, const char* function, void* replacement)
{
    IMAGE_THUNK_DATA* slot = FindSlot(dll, function);
    if (!slot) return nullptr;
    // The import table may lie in read-only memory, so the slot is made writable for the one store
    // and then gets its old protection back.
    DWORD old = 0;
    ::VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &old);
    // Whatever the slot holds now, which is an earlier replacement if one is in place; callers
    // keep it to call or to restore.
    void* previous = reinterpret_cast<void*>(slot->u1.Function);
    slot->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
    ::VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, old, &old);
    return previous;
}

void RedirectProc(const char* function, void* replacement)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Patched once only: a second time would return RedirectingGetProcAddress itself as the real
    // function, and it would call itself without end.
    if (!g_realGetProcAddress)
        g_realGetProcAddress = reinterpret_cast<decltype(g_realGetProcAddress)>(
            PatchImport("kernel32.dll", "GetProcAddress", reinterpret_cast<void*>(&RedirectingGetProcAddress)));
    // nullptr drops the name but leaves the redirection installed, and other names keep their
    // replacements.
    if (replacement) g_redirected[function] = replacement;
    else g_redirected.erase(function);
}

CFailLoad::CFailLoad(const char* dllName)
{
    // Set before the patches, so that the hooks find the name from their first call on.
    g_failLoad = dllName;
    void* previous = PatchImport("kernel32.dll", "LoadLibraryA", reinterpret_cast<void*>(&FailingLoadLibrary));
    // If the slot already held our function, saving it as the real one would make the hook call
    // itself forever; the address saved earlier is kept.
    if (previous != reinterpret_cast<void*>(&FailingLoadLibrary)) g_realLoadLibrary = reinterpret_cast<decltype(g_realLoadLibrary)>(previous);
    previous = PatchImport("kernel32.dll", "LoadLibraryExA", reinterpret_cast<void*>(&FailingLoadLibraryEx));
    if (previous != reinterpret_cast<void*>(&FailingLoadLibraryEx))
        g_realLoadLibraryEx = reinterpret_cast<decltype(g_realLoadLibraryEx)>(previous);
}

CFailLoad::~CFailLoad()
{
    // Null when the program does not import the function, and then there is nothing to restore.
    if (g_realLoadLibrary) PatchImport("kernel32.dll", "LoadLibraryA", reinterpret_cast<void*>(g_realLoadLibrary));
    if (g_realLoadLibraryEx) PatchImport("kernel32.dll", "LoadLibraryExA", reinterpret_cast<void*>(g_realLoadLibraryEx));
    g_failLoad.clear();
}

CFakeSocketTables::CFakeSocketTables(std::vector<Owner> owners)
{
    // In place before the redirection, so that a caller never gets the fake functions with an old
    // list. The destructor goes the other way round.
    g_owners = std::move(owners);
    RedirectProc("GetExtendedTcpTable", reinterpret_cast<void*>(&FakeTcpTable));
    RedirectProc("GetExtendedUdpTable", reinterpret_cast<void*>(&FakeUdpTable));
}

CFakeSocketTables::~CFakeSocketTables()
{
    RedirectProc("GetExtendedTcpTable", nullptr);
    RedirectProc("GetExtendedUdpTable", nullptr);
    g_owners.clear();
}
} // namespace hook

namespace hook {
namespace {
std::vector<Event>& Recorded()
{
    static std::vector<Event> events;
    return events;
}
CRITICAL_SECTION* RecordLock()
{
    static CRITICAL_SECTION lock;
    static const bool made = (::InitializeCriticalSection(&lock), true);
    (void)made;
    return &lock;
}
std::string g_eventsFile;
void* g_realReport = nullptr;

std::string Utf8(const std::wstring& text)
{
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}
std::wstring FromUtf8(const std::string& text)
{
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

BOOL WINAPI RecordEvent(HANDLE, WORD type, WORD, DWORD id, PSID, WORD count, DWORD, LPCWSTR* strings, LPVOID)
{
    Event e{id, type, {}};
    for (WORD i = 0; i < count; ++i) e.strings.push_back(strings && strings[i] ? strings[i] : L"");
    ::EnterCriticalSection(RecordLock());
    Recorded().push_back(e);
    if (!g_eventsFile.empty()) {
        std::string line = std::to_string(id) + "\t" + std::to_string(type);
        for (const std::wstring& s : e.strings) line += "\t" + Utf8(s);
        line += "\n";
        HANDLE file = ::CreateFileA(g_eventsFile.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
            ::CloseHandle(file);
        }
    }
    ::LeaveCriticalSection(RecordLock());
    return TRUE;
}
} // namespace

CEventRecorder::CEventRecorder(const char* file)
{
    g_eventsFile = file ? file : "";
    Recorded().clear();
    g_realReport = PatchImport("advapi32.dll", "ReportEventW", reinterpret_cast<void*>(&RecordEvent));
}

CEventRecorder::~CEventRecorder()
{
    if (g_realReport) PatchImport("advapi32.dll", "ReportEventW", g_realReport);
    g_realReport = nullptr;
}

std::vector<Event> CEventRecorder::Events()
{
    ::EnterCriticalSection(RecordLock());
    std::vector<Event> copy = Recorded();
    ::LeaveCriticalSection(RecordLock());
    return copy;
}

std::vector<Event> CEventRecorder::Read(const char* path)
{
    std::vector<Event> events;
    HANDLE file = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return events;
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n) text.append(buffer, n);
    ::CloseHandle(file);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::vector<std::string> fields;
        for (size_t at = start; at <= end;) {
            size_t tab = text.find('\t', at);
            if (tab == std::string::npos || tab > end) tab = end;
            fields.push_back(text.substr(at, tab - at));
            at = tab + 1;
        }
        if (fields.size() >= 2) {
            Event e{static_cast<DWORD>(std::strtoul(fields[0].c_str(), nullptr, 10)),
                    static_cast<WORD>(std::strtoul(fields[1].c_str(), nullptr, 10)), {}};
            for (size_t i = 2; i < fields.size(); ++i) e.strings.push_back(FromUtf8(fields[i]));
            events.push_back(e);
        }
        start = end + 1;
    }
    return events;
}
} // namespace hook
