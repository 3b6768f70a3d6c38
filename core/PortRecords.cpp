#include "PortRecords.h"

#include "Handle.h"
#include "PortRules.h"

namespace {
constexpr char kPortValue[] = "PortNumber";

LONG OpenKey(const char* path, REGSAM access, CRegKey& key)
{
    return ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, access, key.Put());
}
} // namespace

CRegStatus QueryListenerPort(const char* keyPath, DWORD* port)
{
    CRegStatus status;
    *port = 0;
    CRegKey key;
    status.open = OpenKey(keyPath, KEY_QUERY_VALUE, key);
    if (status.open != ERROR_SUCCESS) return status;

    DWORD value = 0;
    DWORD size = sizeof value;
    status.op = ::RegQueryValueExA(key.Get(), kPortValue, nullptr, nullptr,
                                   reinterpret_cast<BYTE*>(&value), &size);
    // After a failed query (a value longer than 4 bytes, say) the buffer
    // holds whatever the call left there; never pass that on.
    if (status.op == ERROR_SUCCESS) *port = value;
    return status;
}

CListenerWrite SetListenerPort(const char* firstKey, const char* secondKey, DWORD port)
{
    CListenerWrite result;
    CRegKey keys[2];
    result.open[0] = OpenKey(firstKey, KEY_ALL_ACCESS, keys[0]);
    result.open[1] = OpenKey(secondKey, KEY_ALL_ACCESS, keys[1]);
    if (!result.BothOpened()) return result;

    for (int i = 0; i < 2; ++i)
        result.set[i] = ::RegSetValueExA(keys[i].Get(), kPortValue, 0, REG_DWORD,
                                         reinterpret_cast<const BYTE*>(&port), sizeof port);
    return result;
}

CRegStatus SetFirewallEntry(const char* listKey, int port)
{
    CRegStatus status;
    CRegKey key;
    status.open = OpenKey(listKey, KEY_ALL_ACCESS, key);
    if (status.open != ERROR_SUCCESS) return status;

    CString name = FirewallEntryName(port);
    CString data = FirewallEntryData(port);
    status.op = ::RegSetValueExA(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(
                                     static_cast<const char*>(data)),
                                 static_cast<DWORD>(data.GetLength()) + 1);
    return status;
}

CRegStatus DeleteFirewallEntry(const char* listKey, int port)
{
    CRegStatus status;
    CRegKey key;
    status.open = OpenKey(listKey, KEY_ALL_ACCESS, key);
    if (status.open != ERROR_SUCCESS) return status;
    status.op = ::RegDeleteValueA(key.Get(), FirewallEntryName(port));
    return status;
}

CRegStatus QueryFirewallEntry(const char* listKey, int port, CString* data)
{
    CRegStatus status;
    data->Empty();
    CRegKey key;
    status.open = OpenKey(listKey, KEY_QUERY_VALUE, key);
    if (status.open != ERROR_SUCCESS) return status;

    CString name = FirewallEntryName(port);
    DWORD type = 0, size = 0;
    status.op = ::RegQueryValueExA(key.Get(), name, nullptr, &type, nullptr, &size);
    if (status.op != ERROR_SUCCESS) return status;
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        status.op = ERROR_INVALID_DATA;
        return status;
    }
    // Room for a terminating NUL that the stored value may lack.
    char* buffer = data->GetBuffer(static_cast<int>(size) + 1);
    DWORD filled = size;
    status.op = ::RegQueryValueExA(key.Get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &filled);
    if (status.op != ERROR_SUCCESS || filled > size) {
        data->ReleaseBuffer(0);
        if (status.op == ERROR_SUCCESS) status.op = ERROR_MORE_DATA;
        return status;
    }
    buffer[filled] = '\0';
    data->ReleaseBuffer();
    return status;
}
