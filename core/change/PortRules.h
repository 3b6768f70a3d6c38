// What a new port must satisfy, and how the firewall list names a port.
// Pure: no Win32 calls.
#pragma once

#include "String.h"

constexpr int kMinPort = 10;
constexpr int kMaxPort = 65535;

enum class PortCheck {
    Accepted,
    OutOfRange, // outside kMinPort..kMaxPort
    InUse,      // the port the listener is configured for now
};

PortCheck CheckNewPort(int port, int currentPort) noexcept;

// The firewall list's value for a port: named "3390:TCP", holding
// "3390:TCP:*:Enabled:<display name>".
CString FirewallEntryName(int port);
CString FirewallEntryData(int port);
