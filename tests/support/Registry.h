// The registry as a fresh Windows machine has it, and exact snapshots of the
// keys the port change works on. Everything here uses the real registry.
#pragma once

#include <windows.h>

#include "Firewall.h"

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace reg {
// HKEY_LOCAL_MACHINE paths.
extern const char kListenerKey[];  // first listener key
extern const char kListenerKey2[]; // second listener key
extern const char kTerminalServerKey[]; // where Remote Desktop is turned on or off
extern const char kFirewallList[]; // firewall's globally open ports

struct Value {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    bool operator==(const Value& o) const { return type == o.type && data == o.data; }
};

struct Key {
    bool exists = false;
    std::map<std::string, Value> values;
    bool operator==(const Key& o) const { return exists == o.exists && values == o.values; }
};

struct Snapshot {
    std::map<std::string, Key> keys;
    fw::Rules rules; // the firewall's rules, by text
    bool operator==(const Snapshot& o) const { return keys == o.keys && rules == o.rules; }
    bool operator!=(const Snapshot& o) const { return !(*this == o); }
};
void PrintTo(const Snapshot& s, std::ostream* os);
// A snapshot in a file, for a test that goes on after a restart of the machine.
void SaveSnapshot(const Snapshot& s, const std::string& file);
Snapshot LoadSnapshot(const std::string& file);

// Both listener keys with PortNumber = 3389 (REG_DWORD), an empty firewall
// list, and the firewall's built-in Remote Desktop rules for 3389 (not
// Tavik's), whatever was there before; the firewall API is Wine's own.
void LayFreshMachine();

// A fresh machine that has been on 3389 for a while (its firewall entry
// "3389:TCP" listed), with one thing different, and no guard of Tavik's.
enum class Machine { Fresh, SecondKeyMissing, NoFirewallList, PortValueMissing, KeysDisagree };
void LayMachine(Machine m);

Key Read(const char* path);
// The three keys, values and all, and the firewall's rules.
Snapshot TakeSnapshot();

void DeleteKey(const char* path);
// Gives the key a DACL that lets everyone read it and nobody change it, as
// on a machine where a policy locks it: opening it for writing fails with
// ERROR_ACCESS_DENIED. Laying a machine again removes the key and the lock.
void LockKey(const char* path);
// Gives the key the DACL of an SDDL string ("D:" lets nobody open it).
void SetDacl(const char* path, const char* sddl);
// Lets everyone change the key again.
void UnlockKey(const char* path);
void SetValue(const char* path, const char* name, DWORD type, const void* data, DWORD size);
void SetDword(const char* path, const char* name, DWORD value);
void SetString(const char* path, const char* name, const char* text);
void DeleteValue(const char* path, const char* name);
void SetMultiString(const char* path, const char* name, const std::vector<std::wstring>& items);

// The three keys after a completed change from oldPort to port: PortNumber
// in both listener keys, the new port's firewall entry added (unless not)
// and the old one's deleted. The rules stay as they were, as with Wine's
// firewall API.
Snapshot AfterChange(Snapshot before, int port, int oldPort, bool entryAdded = true);

// The built-in Remote Desktop rules of a fresh machine.
fw::Rules BuiltInRules();

// Helpers for asserting a key's content.
Value Dword(DWORD value);
// REG_SZ as stored: UTF-16, NUL counted in the size. String's text is 936.
Value String(const char* text);
Value WString(const std::wstring& text);
} // namespace reg
