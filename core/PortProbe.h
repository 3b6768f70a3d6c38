// Whether a port could be bound on this machine now. Needs Windows Sockets
// started (AfxSocketInit).
#pragma once

enum class PortState {
    Free,     // could be bound, with exclusive use, on all addresses
    InUse,    // another program holds it (WSAEADDRINUSE)
    Reserved, // the system keeps it, as an excluded port range does (WSAEACCES)
    Unknown,  // the probe itself failed
};

enum class PortProtocol { Tcp, Udp };

// Binds the port on all addresses with exclusive use and closes the socket
// at once; no traffic is sent.
PortState ProbePort(int port, PortProtocol protocol);

// The port as the listener needs it, TCP and then UDP: the first InUse or
// Reserved; else Unknown when a probe failed, else Free.
PortState ProbeForListener(int port);
