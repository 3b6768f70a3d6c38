// Replaces functions that this program takes from the system, to make the
// system fail where a test needs it to: an entry of the main executable's
// import table is pointed at a stand-in, and so is what GetProcAddress hands
// out for a name. Only calls made through that table, or through a pointer
// fetched after the replacement, are affected.
//
// No GoogleTest here: the same code runs in import_fault.dll, which tests
// inject into the real programs.
#pragma once

#include <windows.h>

#include <atomic>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

namespace hook {
// Points the main executable's entry for dll!function at replacement and
// returns what it held, or nullptr when the program imports no such function.
void* PatchImport(const char* dll, const char* function, void* replacement);

// From now on GetProcAddress(any module, function) returns replacement
// (nullptr: the real one again). The first call installs the redirection.
void RedirectProc(const char* function, void* replacement);

// Calls of one system function, numbered from 1, of which chosen ones fail
// with a result instead of reaching the system.
template <class Fn>
struct Failing;

template <class R, class... A>
struct Failing<R(WINAPI*)(A...)> {
    static inline std::atomic<int> calls{0};
    static inline std::set<int> failing;
    static inline R result{};
    static inline DWORD lastError = 0; // set as the failed call's, when not 0
    static inline R(WINAPI* real)(A...) = nullptr;

    static R WINAPI Call(A... args)
    {
        int n = ++calls;
        if (failing.count(n)) {
            if (lastError) ::SetLastError(lastError);
            return result;
        }
        return real(args...);
    }
};

// For as long as the object lives, the chosen calls of dll!function fail
// with result; the others reach the system.
template <class Fn>
class CFailCalls {
public:
    CFailCalls(const char* dll, const char* function, std::initializer_list<int> which, decltype(Failing<Fn>::result) result)
        : m_dll(dll), m_function(function)
    {
        using F = Failing<Fn>;
        F::calls = 0;
        F::failing = which;
        F::result = result;
        F::real = reinterpret_cast<Fn>(PatchImport(dll, function, reinterpret_cast<void*>(&F::Call)));
    }
    CFailCalls(const CFailCalls&) = delete;
    CFailCalls& operator=(const CFailCalls&) = delete;
    ~CFailCalls()
    {
        if (Failing<Fn>::real) PatchImport(m_dll, m_function, reinterpret_cast<void*>(Failing<Fn>::real));
    }
    // False when the program does not import the function.
    bool Active() const { return Failing<Fn>::real != nullptr; }
    int Calls() const { return Failing<Fn>::calls; }

private:
    const char* m_dll;
    const char* m_function;
};

// For as long as the object lives, LoadLibraryA and LoadLibraryExA fail for a DLL of this
// name (wherever it is loaded from), as on a machine without it.
class CFailLoad {
public:
    explicit CFailLoad(const char* dllName);
    CFailLoad(const CFailLoad&) = delete;
    CFailLoad& operator=(const CFailLoad&) = delete;
    ~CFailLoad();
};

// For as long as the object lives, every write of a registry value of this
// name (RegSetValueExA and RegSetValueExW, any key) fails with result, and
// the others reach the system.
class CFailValue {
public:
    CFailValue(const char* valueName, LONG result);
    CFailValue(const CFailValue&) = delete;
    CFailValue& operator=(const CFailValue&) = delete;
    ~CFailValue();
};

// For as long as the object lives, GetFileSecurityW answers for these paths
// (compared without regard to case; "*" for every other) with these
// descriptors, as a Windows machine's folders would have them; a path
// without one reaches the system. Wine derives every file's descriptor from
// its Unix permissions, owner included.
struct FileSecurity {
    std::wstring path;
    std::wstring sddl;
};
class CFakeFileSecurity {
public:
    explicit CFakeFileSecurity(std::vector<FileSecurity> descriptors);
    CFakeFileSecurity(const CFakeFileSecurity&) = delete;
    CFakeFileSecurity& operator=(const CFakeFileSecurity&) = delete;
    ~CFakeFileSecurity();
};

// Sockets as the system's tables would list them, for GetExtendedTcpTable
// (listeners) and GetExtendedUdpTable.
struct Owner {
    bool tcp;
    int family; // AF_INET or AF_INET6
    int port;
    DWORD pid;
};

// For as long as the object lives, the socket tables list exactly these
// sockets (through GetProcAddress, which is how the program finds them).
class CFakeSocketTables {
public:
    explicit CFakeSocketTables(std::vector<Owner> owners);
    CFakeSocketTables(const CFakeSocketTables&) = delete;
    CFakeSocketTables& operator=(const CFakeSocketTables&) = delete;
    ~CFakeSocketTables();
};

// What the program writes to the event log, kept instead of written: for
// as long as the object lives, each ReportEventW call is one event here
// and, where a file is named, a line of it (ID, type, then each string,
// tab-separated, in UTF-8).
struct Event {
    DWORD id;
    WORD type;
    std::vector<std::wstring> strings;
};
class CEventRecorder {
public:
    explicit CEventRecorder(const char* file = nullptr);
    CEventRecorder(const CEventRecorder&) = delete;
    CEventRecorder& operator=(const CEventRecorder&) = delete;
    ~CEventRecorder();
    static std::vector<Event> Events();
    // The events in a file that a recorder in another program wrote.
    static std::vector<Event> Read(const char* file);
};
} // namespace hook
