// A stand-in for the Windows Filtering Platform's user-mode library
// (fwpuclnt.dll), for the test prefix: Wine's own is a stub. It keeps the
// engine's objects, providers, sublayers and filters, in a store that the
// tests read (StoreFormat.h), as the Base Filtering Engine keeps them, and
// enforces what Windows enforces of them on the way in:
//   - a write transaction at a time, across processes, waited for up to the
//     session's time-out (FWP_E_TIMEOUT); what a transaction did is stored
//     only at its commit, and nothing of it after an abort;
//   - keys: adding one that is there is FWP_E_ALREADY_EXISTS, deleting one
//     that is not FWP_E_*_NOT_FOUND, a sublayer or provider still named by
//     another object FWP_E_IN_USE, a persistent object that names a
//     non-persistent one FWP_E_LIFETIME_MISMATCH;
//   - objects without the persistent flag are gone after a restart of the
//     machine (a volatile key tells one boot from the next).
// What it stores of a filter is its layer, sublayer, provider, weight,
// action, flags and conditions; it takes only the conditions it can say
// what they mean for (the local port, equal, as a UINT16; the user, equal,
// as a self-relative security descriptor, stored as SDDL) and only the four
// layers of the bind and the listen, and answers ERROR_NOT_SUPPORTED to
// anything else, so that a filter it could not enforce never passes for one
// it does. The wineserver's preloaded library (tests/support/reserved_ports.c)
// enforces the stored filters on every bind and listen in the prefix.
//
// Every call is logged in the stand-in services' shared log ("wfp PID CALL
// ... txn" inside a transaction, "... alone" outside one), so that a test
// sees their order against the stand-in listener's stop. Its switches are
// under HKLM\SOFTWARE\Tavik Tests\Wfp (StoreFormat.h).
#include <winsock2.h>
#include <windows.h>
#include <fwpmu.h>
#include <sddl.h>
#include <wincrypt.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "StoreFormat.h"

namespace {
using namespace wfp_store;

const char kLog[] = "C:\\tavik-services-log.txt";
constexpr UINT32 kPersistent = 0x00000001;

struct Provider {
    std::string key, boot, name;
    UINT32 flags = 0;
};
struct SubLayer {
    std::string key, provider, boot, name;
    unsigned weight = 0;
    UINT32 flags = 0;
};
struct Filter {
    std::string key, layer, sublayer, provider, weight, action, boot, port, user, name;
    unsigned long long id = 0;
    UINT32 flags = 0;
};
struct Store {
    unsigned long long nextId = 1;
    std::vector<Provider> providers;
    std::vector<SubLayer> sublayers;
    std::vector<Filter> filters;
    std::vector<std::string> services;
};

struct Session {
    DWORD waitMs = INFINITE;
    bool inTransaction = false;
    int filterAdds = 0; // in this transaction
    Store store;        // the transaction's copy
};

void Log(const std::string& what, const Session* s)
{
    HANDLE f = ::CreateFileA(kLog, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    const std::string line = "wfp " + std::to_string(::GetCurrentProcessId()) + " " + what +
                             (s && s->inTransaction ? " txn" : " alone") + "\n";
    DWORD written = 0;
    ::WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ::CloseHandle(f);
}

DWORD Switch(const char* name, DWORD fallback = 0)
{
    HKEY key = nullptr;
    DWORD value = fallback, size = sizeof value, type = 0;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSwitchKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return fallback;
    if (::RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        value = fallback;
    ::RegCloseKey(key);
    return value;
}

// This boot's mark: a volatile key goes when the machine goes down.
std::string ThisBoot()
{
    HKEY key = nullptr;
    const std::string path = std::string(kSwitchKey) + "\\Boot";
    DWORD disposition = 0;
    if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                          &key, &disposition) != ERROR_SUCCESS)
        return "unknown";
    char text[64] = "";
    DWORD size = sizeof text - 1, type = 0;
    if (::RegQueryValueExA(key, "Id", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
        std::snprintf(text, sizeof text, "%lu-%llu", ::GetCurrentProcessId(),
                      static_cast<unsigned long long>(::GetTickCount64()));
        ::RegSetValueExA(key, "Id", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(std::strlen(text) + 1));
    } else {
        text[size] = '\0';
    }
    ::RegCloseKey(key);
    return text;
}

HANDLE StoreMutex()
{
    static HANDLE mutex = ::CreateMutexA(nullptr, FALSE, "Global\\TavikStandinFilterEngine");
    return mutex;
}

std::string Utf8(const wchar_t* text)
{
    if (!text) return "";
    char buffer[1024];
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, nullptr, nullptr);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n - 1)) : std::string();
}

// "name=value" out of a line's words; the name= field runs to the line's end.
std::string Field(const std::string& line, const char* name)
{
    const std::string tag = std::string(" ") + name + "=";
    size_t at = line.find(tag);
    if (at == std::string::npos) return "";
    at += tag.size();
    if (!std::strcmp(name, "name") || !std::strcmp(name, "argv")) return line.substr(at);
    const size_t end = line.find(' ', at);
    return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string Word(const std::string& line, int index)
{
    size_t at = 0;
    for (int i = 0; i < index; ++i) {
        at = line.find(' ', at);
        if (at == std::string::npos) return "";
        ++at;
    }
    return line.substr(at, line.find(' ', at) - at);
}

Store Load()
{
    Store s;
    FILE* f = std::fopen(kStore, "rb");
    const std::string boot = ThisBoot();
    if (!f) return s;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, f)) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        const std::string kind = Word(line, 0);
        const UINT32 flags = static_cast<UINT32>(std::strtoul(Field(line, "flags").c_str(), nullptr, 10));
        // What the machine forgets when it goes down.
        if ((kind == "provider" || kind == "sublayer" || kind == "filter") && !(flags & kPersistent) &&
            Field(line, "boot") != boot)
            continue;
        if (kind == "next-id") {
            s.nextId = std::strtoull(Word(line, 1).c_str(), nullptr, 10);
        } else if (kind == "provider") {
            s.providers.push_back({Word(line, 1), Field(line, "boot"), Field(line, "name"), flags});
        } else if (kind == "sublayer") {
            SubLayer l{Word(line, 1), Field(line, "provider"), Field(line, "boot"), Field(line, "name"), 0, flags};
            l.weight = static_cast<unsigned>(std::strtoul(Field(line, "weight").c_str(), nullptr, 10));
            s.sublayers.push_back(l);
        } else if (kind == "filter") {
            Filter x;
            x.key = Word(line, 1);
            x.id = std::strtoull(Field(line, "id").c_str(), nullptr, 10);
            x.layer = Field(line, "layer");
            x.sublayer = Field(line, "sublayer");
            x.provider = Field(line, "provider");
            x.weight = Field(line, "weight");
            x.action = Field(line, "action");
            x.flags = flags;
            x.boot = Field(line, "boot");
            x.port = Field(line, "port");
            x.user = Field(line, "user");
            x.name = Field(line, "name");
            s.filters.push_back(x);
        } else if (kind == "service") {
            s.services.push_back(line);
        }
    }
    std::fclose(f);
    return s;
}

// Split as Windows splits a command line into arguments (quotes, blanks).
std::vector<std::string> Arguments(const std::string& line)
{
    std::vector<std::string> args;
    std::string current;
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any) args.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any) args.push_back(current);
    return args;
}

// S-1-5-80 and the SHA-1 of the name in capitals, in UTF-16LE.
std::string ServiceSid(const wchar_t* name)
{
    std::wstring upper(name);
    for (wchar_t& c : upper)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    BYTE d[20];
    DWORD size = sizeof d;
    std::string sid;
    if (::CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
        ::CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash) &&
        ::CryptHashData(hash, reinterpret_cast<const BYTE*>(upper.data()), static_cast<DWORD>(upper.size() * 2), 0) &&
        ::CryptGetHashParam(hash, HP_HASHVAL, d, &size, 0)) {
        sid = "S-1-5-80";
        for (int i = 0; i < 5; ++i)
            sid += "-" + std::to_string(d[4 * i] | d[4 * i + 1] << 8 | d[4 * i + 2] << 16 |
                                        static_cast<unsigned long>(d[4 * i + 3]) << 24);
    }
    if (hash) ::CryptDestroyHash(hash);
    if (provider) ::CryptReleaseContext(provider, 0);
    return sid;
}

// Which SIDs each service's token would carry on Windows, from the service
// manager's record of it and the SID type Windows keeps in its key.
std::vector<std::string> Services()
{
    std::vector<std::string> lines;
    SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_CONNECT);
    if (!manager) return lines;
    std::vector<BYTE> buffer(256 * 1024);
    DWORD needed = 0, count = 0, resume = 0;
    if (::EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, buffer.data(),
                                static_cast<DWORD>(buffer.size()), &needed, &count, &resume, nullptr)) {
        auto* all = reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
        for (DWORD i = 0; i < count; ++i) {
            SC_HANDLE service = ::OpenServiceW(manager, all[i].lpServiceName, SERVICE_QUERY_CONFIG);
            if (!service) continue;
            std::vector<BYTE> config(8192);
            DWORD size = 0;
            if (::QueryServiceConfigW(service, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(config.data()),
                                      static_cast<DWORD>(config.size()), &size)) {
                auto* c = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(config.data());
                std::string account = Utf8(c->lpServiceStartName);
                for (char& ch : account) ch = static_cast<char>(::tolower(static_cast<unsigned char>(ch)));
                std::string sids;
                if (account.empty() || account == "localsystem" || account == ".\\localsystem") sids = "S-1-5-18";
                else if (account == "nt authority\\localservice") sids = "S-1-5-19";
                else if (account == "nt authority\\networkservice") sids = "S-1-5-20";
                else sids = "S-1-5-21-unknown";
                sids += ",S-1-5-6";
                HKEY key = nullptr;
                DWORD type = 0, sidType = 0, typeSize = sizeof sidType;
                const std::wstring path = std::wstring(L"SYSTEM\\CurrentControlSet\\Services\\") + all[i].lpServiceName;
                if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
                    if (::RegQueryValueExW(key, L"ServiceSidType", nullptr, &type, reinterpret_cast<BYTE*>(&sidType),
                                           &typeSize) != ERROR_SUCCESS ||
                        type != REG_DWORD)
                        sidType = 0;
                    ::RegCloseKey(key);
                }
                if (sidType == 1 || sidType == 3) sids += "," + ServiceSid(all[i].lpServiceName);
                std::string argv;
                for (const std::string& a : Arguments(Utf8(c->lpBinaryPathName))) argv += (argv.empty() ? "" : "\t") + a;
                lines.push_back("service " + Utf8(all[i].lpServiceName) + " sids=" + sids + " argv=" + argv);
            }
            ::CloseServiceHandle(service);
        }
    }
    ::CloseServiceHandle(manager);
    return lines;
}

DWORD Save(Store& s)
{
    s.services = Services();
    ::CreateDirectoryA(kFolder, nullptr);
    std::string text = "next-id " + std::to_string(s.nextId) + "\n";
    for (const Provider& p : s.providers)
        text += "provider " + p.key + " flags=" + std::to_string(p.flags) + " boot=" + p.boot + " name=" + p.name + "\n";
    for (const SubLayer& l : s.sublayers)
        text += "sublayer " + l.key + " provider=" + (l.provider.empty() ? "-" : l.provider) +
                " weight=" + std::to_string(l.weight) + " flags=" + std::to_string(l.flags) + " boot=" + l.boot +
                " name=" + l.name + "\n";
    for (const Filter& f : s.filters)
        text += "filter " + f.key + " id=" + std::to_string(f.id) + " layer=" + f.layer + " sublayer=" + f.sublayer +
                " provider=" + (f.provider.empty() ? "-" : f.provider) + " weight=" + f.weight + " action=" + f.action +
                " flags=" + std::to_string(f.flags) + " boot=" + f.boot + " port=" + (f.port.empty() ? "-" : f.port) +
                " user=" + (f.user.empty() ? "-" : f.user) + " name=" + f.name + "\n";
    for (const std::string& line : s.services) text += line + "\n";
    // Whole or not at all, for the wineserver that reads it at every bind.
    const std::string temporary = std::string(kStore) + ".new";
    HANDLE f = ::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return ::GetLastError();
    DWORD written = 0;
    const BOOL ok = ::WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(f);
    if (!ok || !::MoveFileExA(temporary.c_str(), kStore, MOVEFILE_REPLACE_EXISTING)) return ::GetLastError();
    return ERROR_SUCCESS;
}

bool Lock(DWORD waitMs)
{
    const DWORD got = ::WaitForSingleObject(StoreMutex(), waitMs);
    return got == WAIT_OBJECT_0 || got == WAIT_ABANDONED;
}
void Unlock() { ::ReleaseMutex(StoreMutex()); }

Session* Of(HANDLE engine) { return static_cast<Session*>(engine); }

// A call outside an explicit transaction is a transaction of its own.
template <class Op>
DWORD InTransaction(Session* s, Op op)
{
    if (s->inTransaction) return op(s->store);
    if (!Lock(s->waitMs)) return static_cast<DWORD>(FWP_E_TIMEOUT);
    Store store = Load();
    DWORD status = op(store);
    if (status == ERROR_SUCCESS) status = Save(store);
    Unlock();
    return status;
}

template <class T>
T* Find(std::vector<T>& all, const std::string& key)
{
    for (T& t : all)
        if (t.key == key) return &t;
    return nullptr;
}

template <class T>
bool Erase(std::vector<T>& all, const std::string& key)
{
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].key == key) {
            all.erase(all.begin() + static_cast<long>(i));
            return true;
        }
    return false;
}

bool Persistent(UINT32 flags) { return (flags & kPersistent) != 0; }
} // namespace

extern "C" {
__declspec(dllexport) DWORD WINAPI FwpmEngineOpen0(const wchar_t*, UINT32, SEC_WINNT_AUTH_IDENTITY_W*,
                                                   const FWPM_SESSION0* session, HANDLE* engine)
{
    if (!engine) return ERROR_INVALID_PARAMETER;
    *engine = nullptr;
    if (const DWORD fails = Switch("OpenFails")) {
        Log("FwpmEngineOpen0 refused " + std::to_string(fails), nullptr);
        return fails;
    }
    auto* s = new Session;
    if (session && session->txnWaitTimeoutInMSec) s->waitMs = session->txnWaitTimeoutInMSec;
    *engine = s;
    // The service table, as the service manager has it now.
    if (Lock(s->waitMs)) {
        Store store = Load();
        (void)Save(store);
        Unlock();
    }
    Log("FwpmEngineOpen0", nullptr);
    return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI FwpmTransactionAbort0(HANDLE engine)
{
    Session* s = Of(engine);
    if (!s) return ERROR_INVALID_HANDLE;
    if (!s->inTransaction) return static_cast<DWORD>(FWP_E_NO_TXN_IN_PROGRESS);
    Log("FwpmTransactionAbort0", s);
    s->inTransaction = false;
    s->store = Store{};
    Unlock();
    return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI FwpmEngineClose0(HANDLE engine)
{
    Session* s = Of(engine);
    if (!s) return ERROR_INVALID_HANDLE;
    if (s->inTransaction) (void)FwpmTransactionAbort0(engine);
    Log("FwpmEngineClose0", nullptr);
    delete s;
    return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI FwpmTransactionBegin0(HANDLE engine, UINT32 flags)
{
    Session* s = Of(engine);
    if (!s) return ERROR_INVALID_HANDLE;
    if (s->inTransaction) return static_cast<DWORD>(FWP_E_TXN_IN_PROGRESS);
    if (flags != 0) return ERROR_NOT_SUPPORTED; // only read/write transactions are modelled
    if (!Lock(s->waitMs)) return static_cast<DWORD>(FWP_E_TIMEOUT);
    s->store = Load();
    s->inTransaction = true;
    s->filterAdds = 0;
    Log("FwpmTransactionBegin0", s);
    return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI FwpmTransactionCommit0(HANDLE engine)
{
    Session* s = Of(engine);
    if (!s) return ERROR_INVALID_HANDLE;
    if (!s->inTransaction) return static_cast<DWORD>(FWP_E_NO_TXN_IN_PROGRESS);
    DWORD status = Switch("CommitFails");
    if (status == ERROR_SUCCESS) status = Save(s->store);
    std::string summary;
    for (const Filter& f : s->store.filters) summary += " " + f.action + ":" + f.port;
    Log("FwpmTransactionCommit0 " + std::to_string(status) + " filters" + summary, s);
    s->inTransaction = false;
    s->store = Store{};
    Unlock();
    return status;
}

__declspec(dllexport) DWORD WINAPI FwpmProviderAdd0(HANDLE engine, const FWPM_PROVIDER0* provider, PSECURITY_DESCRIPTOR)
{
    Session* s = Of(engine);
    if (!s || !provider) return ERROR_INVALID_PARAMETER;
    const std::string key = KeyText(provider->providerKey);
    const DWORD status = InTransaction(s, [&](Store& store) -> DWORD {
        if (Find(store.providers, key)) return static_cast<DWORD>(FWP_E_ALREADY_EXISTS);
        store.providers.push_back({key, ThisBoot(), Utf8(provider->displayData.name), provider->flags});
        return ERROR_SUCCESS;
    });
    Log("FwpmProviderAdd0 " + key + " " + std::to_string(status), s);
    return status;
}

__declspec(dllexport) DWORD WINAPI FwpmSubLayerAdd0(HANDLE engine, const FWPM_SUBLAYER0* subLayer, PSECURITY_DESCRIPTOR)
{
    Session* s = Of(engine);
    if (!s || !subLayer) return ERROR_INVALID_PARAMETER;
    const std::string key = KeyText(subLayer->subLayerKey);
    const DWORD status = InTransaction(s, [&](Store& store) -> DWORD {
        if (Find(store.sublayers, key)) return static_cast<DWORD>(FWP_E_ALREADY_EXISTS);
        SubLayer l{key, "", ThisBoot(), Utf8(subLayer->displayData.name), subLayer->weight, subLayer->flags};
        if (subLayer->providerKey) {
            Provider* p = Find(store.providers, KeyText(*subLayer->providerKey));
            if (!p) return static_cast<DWORD>(FWP_E_PROVIDER_NOT_FOUND);
            if (Persistent(l.flags) && !Persistent(p->flags)) return static_cast<DWORD>(FWP_E_LIFETIME_MISMATCH);
            l.provider = p->key;
        }
        store.sublayers.push_back(l);
        return ERROR_SUCCESS;
    });
    Log("FwpmSubLayerAdd0 " + key + " " + std::to_string(status), s);
    return status;
}

__declspec(dllexport) DWORD WINAPI FwpmFilterAdd0(HANDLE engine, const FWPM_FILTER0* filter, PSECURITY_DESCRIPTOR, UINT64* id)
{
    Session* s = Of(engine);
    if (!s || !filter) return ERROR_INVALID_PARAMETER;
    const std::string key = KeyText(filter->filterKey);
    ++s->filterAdds;
    DWORD status = ERROR_SUCCESS;
    if (const DWORD fails = Switch("FilterAddFails"))
        if (s->filterAdds == static_cast<int>(Switch("FilterAddFailsAt", 1))) status = fails;
    if (status == ERROR_SUCCESS)
        status = InTransaction(s, [&](Store& store) -> DWORD {
            if (Find(store.filters, key)) return static_cast<DWORD>(FWP_E_ALREADY_EXISTS);
            Filter f;
            f.key = key;
            f.layer = KeyText(filter->layerKey);
            if (f.layer != kBind4 && f.layer != kBind6 && f.layer != kListen4 && f.layer != kListen6)
                return ERROR_NOT_SUPPORTED;
            f.flags = filter->flags;
            SubLayer* l = Find(store.sublayers, KeyText(filter->subLayerKey));
            if (!l) return static_cast<DWORD>(FWP_E_SUBLAYER_NOT_FOUND);
            if (Persistent(f.flags) && !Persistent(l->flags)) return static_cast<DWORD>(FWP_E_LIFETIME_MISMATCH);
            f.sublayer = l->key;
            if (filter->providerKey) {
                Provider* p = Find(store.providers, KeyText(*filter->providerKey));
                if (!p) return static_cast<DWORD>(FWP_E_PROVIDER_NOT_FOUND);
                if (Persistent(f.flags) && !Persistent(p->flags)) return static_cast<DWORD>(FWP_E_LIFETIME_MISMATCH);
                f.provider = p->key;
            }
            switch (filter->weight.type) {
            case FWP_EMPTY: f.weight = "empty"; break;
            case FWP_UINT8:
                if (filter->weight.uint8 > 15) return static_cast<DWORD>(FWP_E_INVALID_WEIGHT);
                f.weight = "uint8:" + std::to_string(filter->weight.uint8);
                break;
            case FWP_UINT64:
                if (!filter->weight.uint64) return static_cast<DWORD>(FWP_E_NULL_POINTER);
                f.weight = "uint64:" + std::to_string(*filter->weight.uint64);
                break;
            default: return static_cast<DWORD>(FWP_E_INVALID_WEIGHT);
            }
            if (filter->action.type == FWP_ACTION_BLOCK) f.action = "block";
            else if (filter->action.type == FWP_ACTION_PERMIT) f.action = "permit";
            else return ERROR_NOT_SUPPORTED;
            for (UINT32 i = 0; i < filter->numFilterConditions; ++i) {
                const FWPM_FILTER_CONDITION0& c = filter->filterCondition[i];
                const std::string field = KeyText(c.fieldKey);
                if (field == kLocalPort && c.matchType == FWP_MATCH_EQUAL && c.conditionValue.type == FWP_UINT16 &&
                    f.port.empty()) {
                    f.port = std::to_string(c.conditionValue.uint16);
                } else if (field == kUserId && c.matchType == FWP_MATCH_EQUAL &&
                           c.conditionValue.type == FWP_SECURITY_DESCRIPTOR_TYPE && c.conditionValue.sd && f.user.empty()) {
                    auto* sd = reinterpret_cast<PSECURITY_DESCRIPTOR>(c.conditionValue.sd->data);
                    SECURITY_DESCRIPTOR_CONTROL control = 0;
                    DWORD revision = 0;
                    if (!c.conditionValue.sd->data || !::IsValidSecurityDescriptor(sd) ||
                        !::GetSecurityDescriptorControl(sd, &control, &revision) || !(control & SE_SELF_RELATIVE) ||
                        ::GetSecurityDescriptorLength(sd) > c.conditionValue.sd->size)
                        return static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR);
                    char* sddl = nullptr;
                    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorA(
                            sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            &sddl, nullptr))
                        return static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR);
                    f.user = sddl;
                    ::LocalFree(sddl);
                } else {
                    return ERROR_NOT_SUPPORTED;
                }
            }
            f.boot = ThisBoot();
            f.name = Utf8(filter->displayData.name);
            f.id = store.nextId++;
            if (id) *id = f.id;
            store.filters.push_back(f);
            return ERROR_SUCCESS;
        });
    Log("FwpmFilterAdd0 " + key + " " + std::to_string(status), s);
    return status;
}

__declspec(dllexport) DWORD WINAPI FwpmFilterDeleteByKey0(HANDLE engine, const GUID* key)
{
    Session* s = Of(engine);
    if (!s || !key) return ERROR_INVALID_PARAMETER;
    const std::string k = KeyText(*key);
    const DWORD status = InTransaction(s, [&](Store& store) -> DWORD {
        if (!Find(store.filters, k)) return static_cast<DWORD>(FWP_E_FILTER_NOT_FOUND);
        if (const DWORD fails = Switch("DeleteFails")) return fails;
        Erase(store.filters, k);
        return ERROR_SUCCESS;
    });
    Log("FwpmFilterDeleteByKey0 " + k + " " + std::to_string(status), s);
    return status;
}

__declspec(dllexport) DWORD WINAPI FwpmSubLayerDeleteByKey0(HANDLE engine, const GUID* key)
{
    Session* s = Of(engine);
    if (!s || !key) return ERROR_INVALID_PARAMETER;
    const std::string k = KeyText(*key);
    const DWORD status = InTransaction(s, [&](Store& store) -> DWORD {
        if (!Find(store.sublayers, k)) return static_cast<DWORD>(FWP_E_SUBLAYER_NOT_FOUND);
        for (const Filter& f : store.filters)
            if (f.sublayer == k) return static_cast<DWORD>(FWP_E_IN_USE);
        Erase(store.sublayers, k);
        return ERROR_SUCCESS;
    });
    Log("FwpmSubLayerDeleteByKey0 " + k + " " + std::to_string(status), s);
    return status;
}

__declspec(dllexport) DWORD WINAPI FwpmProviderDeleteByKey0(HANDLE engine, const GUID* key)
{
    Session* s = Of(engine);
    if (!s || !key) return ERROR_INVALID_PARAMETER;
    const std::string k = KeyText(*key);
    const DWORD status = InTransaction(s, [&](Store& store) -> DWORD {
        if (!Find(store.providers, k)) return static_cast<DWORD>(FWP_E_PROVIDER_NOT_FOUND);
        for (const Filter& f : store.filters)
            if (f.provider == k) return static_cast<DWORD>(FWP_E_IN_USE);
        for (const SubLayer& l : store.sublayers)
            if (l.provider == k) return static_cast<DWORD>(FWP_E_IN_USE);
        Erase(store.providers, k);
        return ERROR_SUCCESS;
    });
    Log("FwpmProviderDeleteByKey0 " + k + " " + std::to_string(status), s);
    return status;
}

__declspec(dllexport) void WINAPI FwpmFreeMemory0(void** p)
{
    if (p) *p = nullptr;
}
} // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD, void*) { return TRUE; }
