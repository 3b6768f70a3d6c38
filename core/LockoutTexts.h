// The lockout check's texts: one line per finding, for the dialog's box and
// for tavikctl check.
#pragma once

namespace lockout_msg {
inline constexpr char kDomain[] = "域";
inline constexpr char kPrivate[] = "专用";
inline constexpr char kPublic[] = "公用";
inline constexpr char kAnd[] = "、";

inline constexpr char kModifyGpOverride[] = "组策略规定本地防火墙规则不生效：Tavik 添加的规则不会放行新端口。";
inline constexpr char kModifyInboundBlocked[] = "组策略阻止所有传入连接：Tavik 添加的规则不会放行新端口。";
// Filled with the profiles' names.
inline constexpr char kGpoMerge[] = "组策略不应用本地防火墙规则（%s配置文件）：Tavik 添加的规则不会放行新端口。";
inline constexpr char kLegacyIgnored[] = "组策略不应用本地的端口例外列表（%s配置文件），只有 Tavik 的规则起作用。";
inline constexpr char kInboundBlocked[] = "防火墙阻止所有传入连接（%s配置文件），允许的规则也不起作用。";
// Filled with the rule's name, then the port.
inline constexpr char kBlockRule[] = "防火墙规则“%s”阻止到端口 %d 的传入 TCP 连接，阻止规则优先于允许规则。";
inline constexpr char kBlockRuleNarrowed[] = "防火墙规则“%s”阻止部分远程地址或网络接口到端口 %d 的传入 TCP 连接。";
// Filled with the product's name.
inline constexpr char kThirdParty[] = "第三方防火墙“%s”接管了 Windows 防火墙，Tavik 添加的规则可能不起作用。";
inline constexpr char kRdpOff[] = "远程桌面已关闭（本机设置 fDenyTSConnections = 1），改端口后也无法连接。";
inline constexpr char kRdpOffByPolicy[] = "远程桌面已被组策略关闭（fDenyTSConnections = 1），改端口后也无法连接。";
// Filled with the port, then the range.
inline constexpr char kDynamicRange[] =
    "端口 %d 在动态端口范围 %d 到 %d 之内，重启后可能被系统保留或被其他程序占用。";
// Filled with LanAdapter.
inline constexpr char kOneAdapter[] = "远程桌面只在一个网络适配器上监听（LanAdapter = %lu）。";
inline constexpr char kShortpath[] = "远程桌面的 UDP 使用单独的端口（fUseUdpPortRedirector = 1），Tavik 不修改它。";
// Filled with the port, the machine's name and the port.
inline constexpr char kOutside[] =
    "本机看不到路由器、NAT 和云安全组：请确认它们放行端口 %d。连接时请用：mstsc /v:%s:%d";

// What could not be read, with the error.
inline constexpr char kUnknownModifyState[] = "无法读取组策略是否让本地防火墙规则生效（0x%08lX）。";
inline constexpr char kUnknownProfiles[] = "无法读取当前生效的防火墙配置文件（0x%08lX）。";
inline constexpr char kUnknownInbound[] = "无法读取防火墙是否阻止所有传入连接（0x%08lX）。";
inline constexpr char kUnknownRules[] = "无法读取防火墙规则（0x%08lX）。";
inline constexpr char kUnknownPolicyRules[] = "无法读取组策略的防火墙规则（错误 %lu）。";
inline constexpr char kUnknownProducts[] = "无法读取已注册的防火墙产品（0x%08lX）。";
inline constexpr char kUnknownRdp[] = "无法读取远程桌面是否开启（错误 %lu）。";

// The dialog's box: the findings, a line each, then this.
inline constexpr char kAskAnyway[] = "修改后可能无法通过新端口连接远程桌面。仍要修改吗？";
// After a completed change, for the client.
inline constexpr char kClientHint[] = "连接时请用：mstsc /v:%s:%d";
} // namespace lockout_msg
