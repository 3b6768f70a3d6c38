// Who holds a port, and where the listener listens, from the system's
// tables of sockets.
#pragma once

#include "PortProbe.h"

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
// owner is the service's process. A row that names no owner is the
// service's where the port's holders, found among the processes' own
// sockets, include it; Unknown where none can be found at all (a socket
// outside what the system can name).
enum class Listening { No, Yes, Unknown };
Listening ListenerOn(int port);
// The same, with Unknown counted as listening: what the guard waits for.
bool ListenerListensOn(int port);

// After a restart of the listener: it may take a while, once it runs, to
// open its port, so it is looked at for up to 10 s while it is not seen there.
Listening ListenerSeenOn(int port);
// A process that holds the port (TCP listening, or UDP), from the system's
// tables of sockets: its id, or 0 when none is named.
unsigned long PortHolder(int port);

// The TCP port the running Remote Desktop service listens on, from the
// system's tables, or where no row names an owner (as under Wine) from a
// listening socket found among the service's own handles: *known is false
// where neither can tell (the service does not run, no row names an owner
// and no such socket is found); then 0.
// Known and 0: the service runs and listens on no port.
int ListenerPort(bool* known);
