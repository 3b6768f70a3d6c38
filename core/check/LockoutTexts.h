// The lockout check's texts: one line per finding, for the dialog's box and
// for tavikctl check.
#pragma once

#include "Language.h"
#include "String.h"

class CLockoutCheck;

namespace lockout_msg {
inline constexpr CText kDomain{"域",
    "domain"};
inline constexpr CText kPrivate{"专用",
    "private"};
inline constexpr CText kPublic{"公用",
    "public"};
inline constexpr CText kAnd{"、",
    ", "};

inline constexpr CText kModifyGpOverride{"组策略规定本地防火墙规则不生效：Tavik 添加的规则不会放行新端口。",
    "Group Policy keeps local firewall rules from taking effect: the rules Tavik adds will not let the new port through."};
inline constexpr CText kModifyInboundBlocked{"组策略阻止所有传入连接：Tavik 添加的规则不会放行新端口。",
    "Group Policy blocks all incoming connections: the rules Tavik adds will not let the new port through."};
// Filled with the profiles' names.
inline constexpr CText kGpoMerge{"组策略不应用本地防火墙规则（%s配置文件）：Tavik 添加的规则不会放行新端口。",
    "Group Policy does not apply local firewall rules (%s profile): the rules Tavik adds will not let the new port through."};
inline constexpr CText kLegacyIgnored{"组策略不应用本地的端口例外列表（%s配置文件），只有 Tavik 的规则起作用。",
    "Group Policy does not apply the local list of port exceptions (%s profile); only Tavik's rules take effect."};
inline constexpr CText kInboundBlocked{"防火墙阻止所有传入连接（%s配置文件），允许的规则也不起作用。",
    "The firewall blocks all incoming connections (%s profile); rules that allow them have no effect."};
// Filled with the rule's name, then the port.
inline constexpr CText kBlockRule{"防火墙规则“%s”阻止到端口 %d 的传入 TCP 连接，阻止规则优先于允许规则。",
    "The firewall rule \"%s\" blocks incoming TCP connections to port %d, and block rules take precedence over allow rules."};
inline constexpr CText kBlockRuleNarrowed{"防火墙规则“%s”阻止部分远程地址或网络接口到端口 %d 的传入 TCP 连接。",
    "The firewall rule \"%s\" blocks incoming TCP connections to port %d from some remote addresses or network interfaces."};
// Filled with the product's name.
inline constexpr CText kThirdParty{"第三方防火墙“%s”接管了 Windows 防火墙，Tavik 添加的规则可能不起作用。",
    "The third-party firewall \"%s\" has taken over from Windows Firewall; the rules Tavik adds may have no effect."};
inline constexpr CText kRdpOff{"远程桌面已关闭（本机设置 fDenyTSConnections = 1），改端口后也无法连接。",
    "Remote Desktop is turned off (local setting fDenyTSConnections = 1); it cannot be reached on any port."};
inline constexpr CText kRdpOffByPolicy{"远程桌面已被组策略关闭（fDenyTSConnections = 1），改端口后也无法连接。",
    "Remote Desktop is turned off by Group Policy (fDenyTSConnections = 1); it cannot be reached on any port."};
inline constexpr CText kRdpDefault{"本机没有设置 fDenyTSConnections，Windows 的默认值不允许远程桌面连接（与 fDenyTSConnections = 1 相同），改端口后可能也无法连接。",
    "fDenyTSConnections is not set on this computer, and Windows' default does not allow Remote Desktop connections (as with fDenyTSConnections = 1), so it may not be reachable on any port."};
// Filled with the port.
inline constexpr CText kCurrentPort{"端口 %d 就是现在设置的远程桌面端口。",
    "Port %d is the Remote Desktop port set now."};
inline constexpr CText kListenerHolds{"远程桌面服务现在正在端口 %d 上监听。",
    "The Remote Desktop service listens on port %d now."};
// Filled with the port, then the range.
inline constexpr CText kDynamicRange{"端口 %d 在动态端口范围 %d 到 %d 之内，重启后可能被系统保留或被其他程序占用。",
    "Port %d is within the dynamic port range %d to %d; after a restart the system may reserve it or another program may take it."};
// Filled with LanAdapter.
inline constexpr CText kOneAdapter{"远程桌面只在一个网络适配器上监听（LanAdapter = %lu）。",
    "Remote Desktop listens on one network adapter only (LanAdapter = %lu)."};
inline constexpr CText kShortpath{"远程桌面的 UDP 使用单独的端口（fUseUdpPortRedirector = 1），Tavik 不修改它。",
    "Remote Desktop's UDP uses a port of its own (fUseUdpPortRedirector = 1), which Tavik does not change."};
// Filled with the port, the machine's name and the port.
inline constexpr CText kOutside{"本机看不到路由器、NAT 和云安全组：请确认它们放行端口 %d。连接时请用：mstsc /v:%s:%d",
    "Routers, NAT and cloud security groups cannot be seen from this computer: make sure they let port %d through. To connect, use: mstsc /v:%s:%d"};

// What could not be read, with the error.
inline constexpr CText kUnknownModifyState{"无法读取组策略是否让本地防火墙规则生效（0x%08lX）。",
    "Could not read whether Group Policy lets local firewall rules take effect (0x%08lX)."};
inline constexpr CText kUnknownProfiles{"无法读取当前生效的防火墙配置文件（0x%08lX）。",
    "Could not read which firewall profiles are in effect (0x%08lX)."};
inline constexpr CText kUnknownInbound{"无法读取防火墙是否阻止所有传入连接（0x%08lX）。",
    "Could not read whether the firewall blocks all incoming connections (0x%08lX)."};
inline constexpr CText kUnknownRules{"无法读取防火墙规则（0x%08lX）。",
    "Could not read the firewall rules (0x%08lX)."};
inline constexpr CText kUnknownPolicyRules{"无法读取组策略的防火墙规则（错误 %lu）。",
    "Could not read the Group Policy firewall rules (error %lu)."};
inline constexpr CText kUnknownProducts{"无法读取已注册的防火墙产品（0x%08lX）。",
    "Could not read the registered firewall products (0x%08lX)."};
inline constexpr CText kUnknownRdp{"无法读取远程桌面是否开启（错误 %lu）。",
    "Could not read whether Remote Desktop is turned on (error %lu)."};

// The dialog's box: the findings, a line each, then this.
// Levels of the findings, in front of each.
inline constexpr CText kLevelBlocker{"[严重] ",
    "[blocker] "};
inline constexpr CText kLevelWarning{"[警告] ",
    "[warning] "};
inline constexpr CText kLevelNote{"[提示] ",
    "[note] "};
inline constexpr CText kLevelUnknown{"[未知] ",
    "[unknown] "};
// With a blocker among the findings.
inline constexpr CText kAskBlocked{"有严重问题：修改后你很可能无法再通过远程桌面连上这台计算机。仍要修改吗？",
    "There is a blocker: after the change you would most likely be locked out of Remote Desktop on this computer. Change it anyway?"};
inline constexpr CText kAskAnyway{"修改后可能无法通过新端口连接远程桌面。仍要修改吗？",
    "Remote Desktop may not be reachable through the new port after the change. Change it anyway?"};
// After a completed change, for the client.
inline constexpr CText kClientHint{"连接时请用：mstsc /v:%s:%d",
    "To connect, use: mstsc /v:%s:%d"};
} // namespace lockout_msg

// The names of the profiles in a mask, for people ("域、专用").
CString ProfileNames(long profiles);
// A finding's line, with its level in front: "[严重] ...".
CString FindingLine(const CLockoutCheck& check, int i);
