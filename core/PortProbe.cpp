#include <winsock2.h>

#include "PortProbe.h"

PortState ProbePort(int port, PortProtocol protocol)
{
    const bool tcp = protocol == PortProtocol::Tcp;
    SOCKET s = ::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, tcp ? IPPROTO_TCP : IPPROTO_UDP);
    if (s == INVALID_SOCKET) return PortState::Unknown;
    BOOL exclusive = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<u_short>(port));
    PortState state = PortState::Free;
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == SOCKET_ERROR) {
        int error = ::WSAGetLastError();
        state = error == WSAEADDRINUSE ? PortState::InUse : error == WSAEACCES ? PortState::Reserved : PortState::Unknown;
    }
    ::closesocket(s);
    return state;
}

PortState ProbeForListener(int port)
{
    PortState result = PortState::Free;
    const PortProtocol protocols[] = {PortProtocol::Tcp, PortProtocol::Udp};
    for (PortProtocol protocol : protocols) {
        PortState state = ProbePort(port, protocol);
        if (state == PortState::InUse || state == PortState::Reserved) return state;
        if (state == PortState::Unknown) result = state;
    }
    return result;
}
