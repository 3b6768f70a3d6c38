// Tavik's rules as the firewall holds them, kept in the guard's snapshot so
// that they can be put back exactly as they were.
#pragma once

#include <windows.h>

#include "Com.h"
#include "FirewallRules.h"

// One of Tavik's rules as the firewall holds it, with every property a rule
// carries, so that it can be put back exactly as it was.
struct CRuleRecord {
    enum Text { Name, Description, Application, Service, LocalPorts, RemotePorts, LocalAddresses,
                RemoteAddresses, Icmp, InterfaceTypes, Grouping, kTexts };
    CBstr text[kTexts];
    LONG protocol = 0;
    LONG profiles = 0;
    LONG direction = 0;
    LONG action = 0;
    bool enabled = false;
    bool edge = false;

    // Into and out of a registry key of its own (one value per property).
    [[nodiscard]] LONG Save(HKEY key) const;
    [[nodiscard]] LONG Load(HKEY key);
};

// Tavik's rules for port, whatever their state, up to capacity of them.
CRulesStatus ReadTavikRules(int port, CRuleRecord* records, int capacity, int* count);
// Replaces Tavik's rules for port by exactly these.
CRulesStatus PutBackTavikRules(int port, const CRuleRecord* records, int count);
