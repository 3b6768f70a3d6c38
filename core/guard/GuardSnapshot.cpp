#include "GuardSnapshot.h"

#include <cstdio>

#include "PortProbe.h"
#include "PortRules.h"
#include "TypedRegistry.h"
#include "StateKeys.h"
#include "PortKeys.h"
#include "PortOwners.h"
#include "PortRecords.h"
#include "RuleRecords.h"

namespace {
constexpr char kPortValue[] = "PortNumber";
const char* const kRuleKeys[2] = {"OldRules", "NewRules"};
const char* const kEntryValues[2] = {"OldEntry", "NewEntry"};
} // namespace

LONG CGuardSnapshot::Take(const CPortKeys& keys, int previousPort, int port)
{
    m_taken = false;
    m_failedKey = nullptr;
    m_port = port;
    m_previousPort = previousPort;
    const char* listeners[2] = {keys.listener, keys.listener2};
    for (int i = 0; i < 2; ++i) {
        CRegKey key;
        LONG status = OpenMachineKey(listeners[i], KEY_QUERY_VALUE, key);
        if (status == ERROR_SUCCESS) {
            status = m_listener[i].Read(key.Get(), kPortValue);
            const LONG exact = m_replaced[i].Read(key.Get(), kPortValue);
            if (exact != ERROR_SUCCESS && exact != ERROR_FILE_NOT_FOUND) status = exact;
        }
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
            m_failedKey = listeners[i];
            return status;
        }
    }
    // The way back is where the listener really is, where the system can say.
    bool known = false;
    const int listening = ListenerPort(&known);
    m_listensNowhere = known && listening == 0;
    m_listenerRan = ListenerProcessId() != 0;
    m_wayBack = known && listening != 0 && listening != previousPort;
    if (m_wayBack) {
        m_previousPort = listening;
        for (CRegValue& value : m_listener)
            if (LONG status = value.SetDword(static_cast<DWORD>(listening))) return status;
    }
    CRegKey list;
    m_listExists = OpenMachineKey(keys.firewallList, KEY_QUERY_VALUE, list) == ERROR_SUCCESS;
    const int ports[2] = {m_previousPort, port};
    for (int i = 0; i < 2 && m_listExists; ++i) {
        LONG status = m_entry[i].Read(list.Get(), FirewallEntryName(ports[i]));
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
            m_failedKey = keys.firewallList;
            return status;
        }
    }
    m_rulesApi = true;
    for (int i = 0; i < 2 && m_rulesApi; ++i) {
        CRulesStatus rules = ReadTavikRules(ports[i], m_rules[i], kMaxRules, &m_ruleCount[i]);
        if (rules.result == RulesResult::NoFirewall) m_rulesApi = false;
        else if (rules.result == RulesResult::Failed) return static_cast<LONG>(rules.error);
    }
    if (!m_rulesApi) m_ruleCount[0] = m_ruleCount[1] = 0;
    m_taken = true;
    return ERROR_SUCCESS;
}

bool CGuardSnapshot::Guardable() const noexcept
{
    if (m_listensNowhere) return false;
    // What the keys held, whatever the listener listens on.
    for (const CRegValue& value : m_replaced)
        if (value.Port() < 1 || value.Port() > 65535) return false;
    return m_taken;
}

LONG CGuardSnapshot::Save(HKEY key) const
{
    LONG status = SetRegDword(key, "Port", static_cast<DWORD>(m_port));
    if (status == ERROR_SUCCESS) status = SetRegDword(key, "PreviousPort", static_cast<DWORD>(m_previousPort));
    // A value that was not there is recorded as not there.
    if (status == ERROR_SUCCESS) status = m_listener[0].Restore(key, "Listener1");
    if (status == ERROR_SUCCESS) status = m_listener[1].Restore(key, "Listener2");
    if (status == ERROR_SUCCESS) status = SetRegDword(key, "WayBack", m_wayBack);
    if (status == ERROR_SUCCESS) status = SetRegDword(key, "ListExists", m_listExists);
    for (int i = 0; i < 2 && status == ERROR_SUCCESS && m_listExists; ++i) status = m_entry[i].Restore(key, kEntryValues[i]);
    if (status == ERROR_SUCCESS) status = SetRegDword(key, "RulesApi", m_rulesApi);
    for (int i = 0; i < 2 && status == ERROR_SUCCESS; ++i) {
        CRegKey rules;
        status = store::CreateState(key, kRuleKeys[i], rules);
        if (status == ERROR_SUCCESS) status = SetRegDword(rules.Get(), "Count", static_cast<DWORD>(m_ruleCount[i]));
        for (int j = 0; j < m_ruleCount[i] && status == ERROR_SUCCESS; ++j) {
            char name[8];
            std::snprintf(name, sizeof name, "%d", j);
            CRegKey rule;
            status = store::CreateState(rules.Get(), name, rule);
            if (status == ERROR_SUCCESS) status = m_rules[i][j].Save(rule.Get());
        }
    }
    return status;
}

LONG CGuardSnapshot::Load(HKEY key)
{
    m_taken = false;
    DWORD port = 0, previous = 0, listExists = 0, rulesApi = 0;
    LONG status = GetRegDword(key, "Port", &port);
    if (status == ERROR_SUCCESS) status = GetRegDword(key, "PreviousPort", &previous);
    for (int i = 0; i < 2 && status == ERROR_SUCCESS; ++i) {
        status = m_listener[i].Read(key, i ? "Listener2" : "Listener1");
        if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
    }
    DWORD wayBack = 0;
    if (status == ERROR_SUCCESS && GetRegDword(key, "WayBack", &wayBack) != ERROR_SUCCESS) wayBack = 0;
    m_wayBack = wayBack != 0;
    if (status == ERROR_SUCCESS) status = GetRegDword(key, "ListExists", &listExists);
    for (int i = 0; i < 2 && status == ERROR_SUCCESS && listExists; ++i) {
        status = m_entry[i].Read(key, kEntryValues[i]);
        if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
    }
    if (status == ERROR_SUCCESS) status = GetRegDword(key, "RulesApi", &rulesApi);
    for (int i = 0; i < 2 && status == ERROR_SUCCESS; ++i) {
        CRegKey rules;
        DWORD count = 0;
        status = ::RegOpenKeyExA(key, kRuleKeys[i], 0, KEY_READ | store::kView, rules.Put());
        if (status == ERROR_SUCCESS) status = GetRegDword(rules.Get(), "Count", &count);
        if (status == ERROR_SUCCESS && count > static_cast<DWORD>(kMaxRules)) status = ERROR_INVALID_DATA;
        m_ruleCount[i] = status == ERROR_SUCCESS ? static_cast<int>(count) : 0;
        for (int j = 0; j < m_ruleCount[i] && status == ERROR_SUCCESS; ++j) {
            char name[8];
            std::snprintf(name, sizeof name, "%d", j);
            CRegKey rule;
            status = ::RegOpenKeyExA(rules.Get(), name, 0, KEY_READ | store::kView, rule.Put());
            if (status == ERROR_SUCCESS) status = m_rules[i][j].Load(rule.Get());
        }
    }
    m_port = static_cast<int>(port);
    m_previousPort = static_cast<int>(previous);
    m_listExists = listExists != 0;
    m_rulesApi = rulesApi != 0;
    m_taken = status == ERROR_SUCCESS;
    return status;
}

LONG CGuardSnapshot::RestoreListener(const CPortKeys& keys) const
{
    LONG status = RestoreListenerValues(keys);
    if (status == ERROR_SUCCESS) status = RestoreOldPortOpenings(keys);
    return status;
}

LONG CGuardSnapshot::RestoreListenerValues(const CPortKeys& keys) const
{
    // The second key first and the first last, as a change writes them.
    CRegKey first, second;
    LONG status = OpenMachineKey(keys.listener2, KEY_ALL_ACCESS, second);
    if (status == ERROR_SUCCESS) status = OpenMachineKey(keys.listener, KEY_ALL_ACCESS, first);
    if (status == ERROR_SUCCESS) status = m_listener[1].Restore(second.Get(), kPortValue);
    if (status == ERROR_SUCCESS) status = m_listener[0].Restore(first.Get(), kPortValue);
    return status;
}

LONG CGuardSnapshot::RestoreOldPortOpenings(const CPortKeys& keys) const
{
    LONG status = RestoreOpenings(keys, 0, m_previousPort);
    // A port the listener was on although the keys said another: the change
    // that moved the keys may have closed it already. It is opened again.
    if (status == ERROR_SUCCESS && m_wayBack && m_listExists && !m_entry[0].Exists())
        status = SetFirewallEntry(keys.firewallList, m_previousPort).op;
    if (status == ERROR_SUCCESS && m_wayBack && m_rulesApi && m_ruleCount[0] == 0) {
        CRulesStatus rules = AddTavikRules(m_previousPort);
        if (rules.result == RulesResult::Failed) status = static_cast<LONG>(rules.error);
    }
    return status;
}

LONG CGuardSnapshot::RestoreNewPortOpenings(const CPortKeys& keys) const { return RestoreOpenings(keys, 1, m_port); }

LONG CGuardSnapshot::RestoreOpenings(const CPortKeys& keys, int slot, int port) const
{
    LONG status = ERROR_SUCCESS;
    if (m_listExists) {
        CRegKey list;
        status = OpenMachineKey(keys.firewallList, KEY_ALL_ACCESS, list);
        if (status == ERROR_SUCCESS) status = m_entry[slot].Restore(list.Get(), FirewallEntryName(port));
    }
    if (status == ERROR_SUCCESS && m_rulesApi) {
        CRulesStatus rules = PutBackTavikRules(port, m_rules[slot], m_ruleCount[slot]);
        if (rules.result == RulesResult::Failed) status = static_cast<LONG>(rules.error);
    }
    return status;
}
