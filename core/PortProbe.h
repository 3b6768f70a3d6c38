// Whether a port could be bound on this machine now, and by whom it is held
// when it cannot. Needs Windows Sockets started (AfxSocketInit).
#pragma once

#include <winsock2.h>

#include "String.h"

enum class PortState {
    Free,     // could be bound, with exclusive use, on all addresses
    Listener, // held only by the Remote Desktop listener itself: free for it
    InUse,    // another program holds it (WSAEADDRINUSE), or nobody can say who
    Reserved, // the system keeps it, as an excluded port range does (WSAEACCES, and no socket holds it)
    Unknown,  // the probe itself failed
};

enum class PortProtocol { Tcp, Udp };

// A socket bound to port on all addresses of one family (IPv6 alone for
// AF_INET6) with exclusive use, not listening; INVALID_SOCKET with the
// Windows Sockets error in *error when it cannot be.
SOCKET BindExclusively(int port, PortProtocol protocol, int family, int* error);

// Binds the port on all IPv4 and all IPv6 addresses with exclusive use and
// closes each socket at once; no traffic is sent. A port in use whose every
// holder is the listener's process is Listener; a reserved address family
// outweighs that.
PortState ProbePort(int port, PortProtocol protocol);

// The port as the listener needs it, TCP and then UDP: the first InUse or
// Reserved; else Unknown when a probe failed; else Listener when it holds
// the port; else Free.
PortState ProbeForListener(int port);

// True when the port can be taken by the listener at its next start.
inline bool ListenerCanBind(PortState s) { return s != PortState::InUse && s != PortState::Reserved; }

// The process id of the running Remote Desktop service (TermService), or 0
// when it does not run or cannot be asked.
unsigned long ListenerProcessId();

// Who holds the port, from the system's tables of sockets (IPv4 and IPv6):
// true when at least one socket holds it and every one belongs to process
// owner. For TCP only listening sockets count. False when the tables
// cannot be read or name no owner (an owner id of 0).
bool HeldOnlyBy(int port, PortProtocol protocol, unsigned long owner);

// Whether the Remote Desktop service listens on the TCP port now: it runs,
// and the system's table of listening sockets has a row for the port whose
// owner is the service's process, or names no owner (it cannot be known).
bool ListenerListensOn(int port);

// The same, after a restart of the listener: it may take a while, once it
// runs, to open its port, so it is looked at for up to 10 s.
bool ListenerSeenOn(int port);
// A process that holds the port (TCP listening, or UDP), from the system's
// tables of sockets: its id, or 0 when none is named.
unsigned long PortHolder(int port);

// The TCP port the running Remote Desktop service listens on, from the
// system's tables: *known is false where they cannot tell (the service
// does not run, or no row names an owner, as under Wine); then 0.
// Known and 0: the service runs and listens on no port.
int ListenerPort(bool* known);
