// The registry records the port change works on: the listener's PortNumber
// value and the firewall's list of globally open ports, all under
// HKEY_LOCAL_MACHINE. These functions only report Win32 status codes; the
// dialog decides what the user is told.
#pragma once

#include <windows.h>

#include "String.h"

struct CRegStatus {
    LONG open = ERROR_SUCCESS; // opening the key
    LONG op = ERROR_SUCCESS;   // the query, write or delete (untried when open failed)
    bool Ok() const noexcept { return open == ERROR_SUCCESS && op == ERROR_SUCCESS; }
};

// Reads PortNumber, which the listener only takes as a REG_DWORD of 4
// bytes: a value of any other type or size, or one above 0x7FFFFFFF, is a
// failed read (ERROR_INVALID_DATA). *port is 0 unless the read succeeded; *type and
// *size, when asked for, say what was found.
[[nodiscard]] CRegStatus QueryListenerPort(const char* keyPath, DWORD* port, DWORD* type = nullptr,
                                           DWORD* size = nullptr);

// A value as it was: its type and bytes, or that it was not there.
class CRegValue {
public:
    CRegValue() noexcept = default;
    CRegValue(const CRegValue&) = delete;
    CRegValue& operator=(const CRegValue&) = delete;
    ~CRegValue();

    // ERROR_SUCCESS, ERROR_FILE_NOT_FOUND (none), or why it could not be read.
    [[nodiscard]] LONG Read(HKEY key, const char* name);
    // Puts the value back as it was read, here or under another key or name:
    // the same type and bytes, or no value.
    [[nodiscard]] LONG Restore(HKEY key, const char* name) const;
    // The port it holds, or -1 when it holds none (not a 4-byte REG_DWORD).
    int Port() const noexcept;
    bool Exists() const noexcept { return m_status == ERROR_SUCCESS; }
    // Holds value as a REG_DWORD, as if read so.
    [[nodiscard]] LONG SetDword(DWORD value);

private:
    LONG m_status = ERROR_FILE_NOT_FOUND;
    DWORD m_type = REG_NONE;
    BYTE* m_data = nullptr;
    DWORD m_size = 0;
};

struct CListenerWrite {
    LONG open[2] = {ERROR_SUCCESS, ERROR_SUCCESS};
    LONG set[2] = {ERROR_INVALID_FUNCTION, ERROR_INVALID_FUNCTION}; // untried until written
    LONG restore = ERROR_SUCCESS; // putting the second key's old value back
    int oldPort[2] = {-1, -1};    // the ports the keys held before, or -1
    bool BothOpened() const noexcept { return open[0] == ERROR_SUCCESS && open[1] == ERROR_SUCCESS; }
    bool Written() const noexcept { return set[0] == ERROR_SUCCESS && set[1] == ERROR_SUCCESS; }
    // The second key has the new port, the first its old one, and the
    // second could not be put back.
    bool Split() const noexcept { return set[1] == ERROR_SUCCESS && set[0] != ERROR_SUCCESS && restore != ERROR_SUCCESS; }
};

// Both listener keys get PortNumber (REG_DWORD), or neither does. Opens
// both and writes only when both opened: the second key first, then the
// first, which the listener reads, so that a write that cannot be undone
// leaves the listener on its old port. When the first key's write fails,
// the second key's old value is put back.
[[nodiscard]] CListenerWrite SetListenerPort(const char* firstKey, const char* secondKey, DWORD port);

// The first listener key that cannot be opened to read and write its port,
// with the error; key is null when both can.
struct CListenerAccess {
    const char* key = nullptr;
    LONG error = ERROR_SUCCESS;
};
[[nodiscard]] CListenerAccess CheckListenerKeys(const char* firstKey, const char* secondKey);

// Writes the firewall list's REG_SZ entry for a port, replacing one of the same name.
[[nodiscard]] CRegStatus SetFirewallEntry(const char* listKey, int port);

// Deletes the firewall list's entry for a port.
[[nodiscard]] CRegStatus DeleteFirewallEntry(const char* listKey, int port);

// Reads the firewall list's entry for a port into *data ("" unless found).
[[nodiscard]] CRegStatus QueryFirewallEntry(const char* listKey, int port, CString* data);

// Both listener keys hold port: the change to keep is the one in force.
bool KeysHold(int port);
