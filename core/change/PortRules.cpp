#include "PortRules.h"

PortCheck CheckNewPort(int port, int currentPort) noexcept
{
    if (port < kMinPort || port > kMaxPort) return PortCheck::OutOfRange;
    if (port == currentPort) return PortCheck::InUse;
    return PortCheck::Accepted;
}

CString FirewallEntryName(int port)
{
    CString name;
    name.Format("%d:TCP", port);
    return name;
}

CString FirewallEntryData(int port)
{
    CString data;
    data.Format("%d:TCP:*:Enabled:远程桌面端口", port);
    return data;
}
