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
