#include "MachineStatus.h"

#include "PortRecords.h"
#include "GuardRecords.h"
#include "PendingChange.h"
#include "PortKeys.h"
#include "PortProbe.h"

CMachineStatus ReadMachineStatus()
{
    CMachineStatus s;
    const CPortKeys keys = DecipheredPortKeys();
    const CString* paths[2] = {&keys.listener, &keys.listener2};
    for (int i = 0; i < 2; ++i) {
        CListenerStatus& l = s.listeners[i];
        l.key = *paths[i];
        DWORD value = 0;
        CRegStatus status = QueryListenerPort(l.key, &value, &l.type, &l.size);
        l.read = status.Ok();
        l.port = static_cast<int>(value);
        l.found = status.open == ERROR_SUCCESS && status.op != ERROR_FILE_NOT_FOUND;
        l.failure = status.open != ERROR_SUCCESS ? &port_msg::kReadOpenFailed
                    : status.op != ERROR_SUCCESS ? &port_msg::kReadQueryFailed : nullptr;
    }
    s.agreeKnown = s.listeners[0].read && s.listeners[1].read;
    s.agree = s.agreeKnown && s.listeners[0].port == s.listeners[1].port;
    if (s.Read()) {
        const int port = s.Port();
        s.listed = QueryFirewallEntry(keys.firewallList, port, &s.entry).Ok();
        s.rules = FindTavikRules(port, &s.tcpRule, &s.udpRule);
        s.tcp = ProbePort(port, PortProtocol::Tcp);
        s.udp = ProbePort(port, PortProtocol::Udp);
    }
    s.isPending = ReadPendingChange(&s.pending);
    s.hasLast = ReadGuardRecord(&s.last);
    return s;
}
