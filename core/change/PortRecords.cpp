#include "PortRecords.h"

#include <initializer_list>

#include "PortKeys.h"

#include <cstring>

#include "Handle.h"
#include "PortRules.h"
#include "TypedRegistry.h"
#include "Wide.h"

namespace {
constexpr char kPortValue[] = "PortNumber";
// Every write of these records is a W call, so that a value put back is the
// same UTF-16 it was.
constexpr wchar_t kPortValueW[] = L"PortNumber";
} // namespace

CRegStatus QueryListenerPort(const char* keyPath, DWORD* port, DWORD* type, DWORD* size)
{
    CRegStatus status;
    *port = 0;
    DWORD foundType = REG_NONE, foundSize = 0;
    CRegKey key;
    status.open = OpenMachineKey(keyPath, KEY_QUERY_VALUE, key);
    if (status.open == ERROR_SUCCESS) {
        DWORD value = 0;
        foundSize = sizeof value;
        status.op = ::RegQueryValueExA(key.Get(), kPortValue, nullptr, &foundType, reinterpret_cast<BYTE*>(&value),
                                       &foundSize);
        // A longer value fails with its size; a shorter one or one of another
        // type is no port either. The buffer is never passed on unless filled.
        if (status.op == ERROR_SUCCESS && (foundType != REG_DWORD || foundSize != sizeof value))
            status.op = ERROR_INVALID_DATA;
        // Ports are signed 32-bit everywhere above: a value past that range
        // would turn negative, so it is no port either.
        if (status.op == ERROR_SUCCESS && value > 0x7FFFFFFF) status.op = ERROR_INVALID_DATA;
        if (status.op == ERROR_SUCCESS) *port = value;
        if (status.op == ERROR_FILE_NOT_FOUND) foundSize = 0;
    }
    if (type) *type = foundType;
    if (size) *size = foundSize;
    return status;
}

CRegValue::~CRegValue()
{
    if (m_data) ::HeapFree(::GetProcessHeap(), 0, m_data);
}

LONG CRegValue::Read(HKEY key, const char* name)
{
    if (m_data) ::HeapFree(::GetProcessHeap(), 0, m_data);
    m_data = nullptr;
    m_size = 0;
    DWORD size = 0;
    m_status = ::RegQueryValueExW(key, CWideText(name), nullptr, &m_type, nullptr, &size);
    if (m_status != ERROR_SUCCESS) return m_status;
    // Room for at least one byte, so that an empty value has a buffer too.
    m_data = static_cast<BYTE*>(::HeapAlloc(::GetProcessHeap(), 0, size ? size : 1));
    if (!m_data) return m_status = ERROR_NOT_ENOUGH_MEMORY;
    m_size = size;
    m_status = ::RegQueryValueExW(key, CWideText(name), nullptr, &m_type, m_data, &m_size);
    if (m_status == ERROR_SUCCESS && m_size > size) m_status = ERROR_MORE_DATA;
    return m_status;
}

LONG CRegValue::Restore(HKEY key, const char* name) const
{
    if (m_status == ERROR_FILE_NOT_FOUND) {
        LONG status = ::RegDeleteValueW(key, CWideText(name));
        return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
    }
    if (m_status != ERROR_SUCCESS) return m_status;
    return ::RegSetValueExW(key, CWideText(name), 0, m_type, m_data, m_size);
}

LONG CRegValue::SetDword(DWORD value)
{
    if (m_data) ::HeapFree(::GetProcessHeap(), 0, m_data);
    m_data = static_cast<BYTE*>(::HeapAlloc(::GetProcessHeap(), 0, sizeof value));
    if (!m_data) return m_status = ERROR_NOT_ENOUGH_MEMORY;
    std::memcpy(m_data, &value, sizeof value);
    m_type = REG_DWORD;
    m_size = sizeof value;
    return m_status = ERROR_SUCCESS;
}

int CRegValue::Port() const noexcept
{
    if (m_status != ERROR_SUCCESS || m_type != REG_DWORD || m_size != sizeof(DWORD)) return -1;
    DWORD value;
    std::memcpy(&value, m_data, sizeof value);
    return value <= 0x7FFFFFFF ? static_cast<int>(value) : -1;
}

namespace {
// All that a change does with a listener key: read the port, write it.
constexpr REGSAM kListenerAccess = KEY_QUERY_VALUE | KEY_SET_VALUE;
} // namespace

CListenerAccess CheckListenerKeys(const char* firstKey, const char* secondKey)
{
    CListenerAccess result;
    for (const char* path : {firstKey, secondKey}) {
        CRegKey key;
        const LONG opened = OpenMachineKey(path, kListenerAccess, key);
        if (opened != ERROR_SUCCESS) {
            result.key = path;
            result.error = opened;
            break;
        }
    }
    return result;
}

CListenerWrite SetListenerPort(const char* firstKey, const char* secondKey, DWORD port)
{
    CListenerWrite result;
    CRegKey keys[2];
    result.open[0] = OpenMachineKey(firstKey, kListenerAccess, keys[0]);
    result.open[1] = OpenMachineKey(secondKey, kListenerAccess, keys[1]);
    if (!result.BothOpened()) return result;

    CRegValue old[2];
    for (int i = 0; i < 2; ++i) {
        LONG read = old[i].Read(keys[i].Get(), kPortValue);
        // The second key's value may have to be put back, so it is not
        // overwritten unless it could be read.
        if (i == 1 && read != ERROR_SUCCESS && read != ERROR_FILE_NOT_FOUND) {
            result.set[0] = result.set[1] = read;
            return result;
        }
        result.oldPort[i] = old[i].Port();
    }
    const BYTE* data = reinterpret_cast<const BYTE*>(&port);
    result.set[1] = ::RegSetValueExW(keys[1].Get(), kPortValueW, 0, REG_DWORD, data, sizeof port);
    if (result.set[1] != ERROR_SUCCESS) return result;
    result.set[0] = ::RegSetValueExW(keys[0].Get(), kPortValueW, 0, REG_DWORD, data, sizeof port);
    if (result.set[0] != ERROR_SUCCESS) result.restore = old[1].Restore(keys[1].Get(), kPortValue);
    return result;
}

CRegStatus SetFirewallEntry(const char* listKey, int port)
{
    CRegStatus status;
    CRegKey key;
    status.open = OpenMachineKey(listKey, KEY_ALL_ACCESS, key);
    if (status.open != ERROR_SUCCESS) return status;

    CString name = FirewallEntryName(port);
    CString data = FirewallEntryData(port);
    status.op = SetRegText(key.Get(), name, data);
    return status;
}

CRegStatus DeleteFirewallEntry(const char* listKey, int port)
{
    CRegStatus status;
    CRegKey key;
    status.open = OpenMachineKey(listKey, KEY_ALL_ACCESS, key);
    if (status.open != ERROR_SUCCESS) return status;
    status.op = ::RegDeleteValueW(key.Get(), CWideText(FirewallEntryName(port)));
    return status;
}

CRegStatus QueryFirewallEntry(const char* listKey, int port, CString* data)
{
    CRegStatus status;
    data->Empty();
    CRegKey key;
    status.open = OpenMachineKey(listKey, KEY_QUERY_VALUE, key);
    if (status.open != ERROR_SUCCESS) return status;

    CWideText name(FirewallEntryName(port));
    DWORD type = 0, size = 0;
    status.op = ::RegQueryValueExW(key.Get(), name, nullptr, &type, nullptr, &size);
    if (status.op != ERROR_SUCCESS) return status;
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        status.op = ERROR_INVALID_DATA;
        return status;
    }
    // Room for a terminating NUL that the stored value may lack.
    // Rounded up: a value of an odd size is read whole, its last byte ignored.
    const DWORD units = (size + 1) / sizeof(wchar_t);
    auto* buffer = static_cast<wchar_t*>(::HeapAlloc(::GetProcessHeap(), 0, sizeof(wchar_t) * (units + 1)));
    if (!buffer) {
        status.op = ERROR_NOT_ENOUGH_MEMORY;
        return status;
    }
    DWORD filled = units * sizeof(wchar_t);
    status.op = ::RegQueryValueExW(key.Get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &filled);
    if (status.op == ERROR_SUCCESS && filled > units * sizeof(wchar_t)) status.op = ERROR_MORE_DATA;
    if (status.op == ERROR_SUCCESS) {
        buffer[filled / sizeof(wchar_t)] = L'\0';
        *data = NarrowText(buffer);
    }
    ::HeapFree(::GetProcessHeap(), 0, buffer);
    return status;
}

bool KeysHold(int port)
{
    const CPortKeys keys = DecipheredPortKeys();
    for (const char* path : {static_cast<const char*>(keys.listener), static_cast<const char*>(keys.listener2)}) {
        DWORD value = 0;
        if (!QueryListenerPort(path, &value).Ok() || static_cast<int>(value) != port) return false;
    }
    return true;
}
