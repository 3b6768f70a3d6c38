// The console tool's own texts; the port change's come from PortMessages.h.
#pragma once

namespace ctl_msg {
inline constexpr char kUsage[] =
    "用法：\n"
    "  tavikctl status [--json]\n"
    "      显示两个监听键中配置的远程桌面端口（PortNumber 须为 4 字节的 REG_DWORD）、两者是否一致、\n"
    "      该端口的防火墙例外和 Tavik 的防火墙规则，\n"
    "      以及该端口当前是否被本机的程序占用（TCP 和 UDP，IPv4 和 IPv6；\n"
    "      远程桌面服务自己监听的端口不算被占用）。\n"
    "  tavikctl set 端口 [--restart-service [--timeout 秒数]] [--revert-after 秒数 | --no-guard] [--force] [--json]\n"
    "      与 Tavik 对话框相同的端口修改，但不询问：检查端口，写入两个监听键\n"
    "      （两个键要么都改为新端口，要么都不改），添加新端口的防火墙例外，\n"
    "      并删除旧端口的防火墙例外；远程桌面服务还在旧端口上监听时，Tavik 为旧端口添加的规则\n"
    "      保留到它离开旧端口为止。\n"
    "      新端口在远程桌面服务下次启动（通常是重启计算机）后生效。此前先启用自动改回：\n"
    "                         生效后 600 秒内如果没有人通过新端口连上远程桌面，也没有运行 tavikctl confirm，\n"
    "                         Tavik 的自动改回服务会恢复原来的端口、防火墙例外和规则。\n"
    "                         远程桌面服务没有在任何端口上监听时，无法启用自动改回，端口照常修改。\n"
    "      --restart-service  随后通过服务控制管理器重启远程桌面服务（TermService），\n"
    "                         新端口即刻生效，无需重启计算机；当前所有远程桌面会话都会断开。\n"
    "                         重启前先启用自动改回：如果在 300 秒内没有确认，\n"
    "                         Tavik 的自动改回服务会恢复原来的端口、防火墙例外和规则，\n"
    "                         并重启远程桌面服务；即使计算机重启也不例外。\n"
    "                         无法启用自动改回时，什么都不修改。\n"
    "      --timeout 秒数     （1 到 3600）等待服务停止和启动的时限，默认 60 秒。\n"
    "      --revert-after 秒数  （60 到 86400）自动改回前等待确认的时间，默认 300 秒（--restart-service）\n"
    "                         或 600 秒（下次启动后）。\n"
    "      --no-guard         不启用自动改回：新端口无法连接时，没有任何程序会把端口改回来。\n"
    "  tavikctl check 端口 [--json]\n"
    "      不做任何修改，只检查哪些原因会让新端口无法连接：组策略、防火墙的阻止规则和“阻止所有传入连接”、\n"
    "      第三方防火墙、远程桌面是否开启、动态端口范围等。有严重问题或警告时退出代码为 9。\n"
    "      set 修改前也做同样的检查：有严重问题时不修改（退出代码 9），除非加上 --force。\n"
    "  tavikctl confirm [--json]\n"
    "      保留等待确认的新端口（远程桌面服务必须已经在新端口上监听）。\n"
    "  tavikctl revert [--json]\n"
    "      立即改回原来的端口；远程桌面服务已离开旧端口时，还会重启它。\n"
    "  --json  在标准输出上输出一个 JSON 对象，供脚本使用。\n"
    "  tavikctl --help\n"
    "\n"
    "退出代码：\n"
    "  0  完成\n"
    "  2  用法错误或端口无效\n"
    "  3  端口已被其他程序占用或被系统保留，或与当前端口相同；已有修改在等待确认；\n"
    "     （confirm、revert：）没有等待确认的修改\n"
    "  4  注册表写入失败，端口未修改；若未能恢复原值，输出会说明各监听键中的端口\n"
    "     （status：监听键无法读取）\n"
    "  5  端口已修改，但防火墙步骤失败\n"
    "  6  服务重启失败，或无法启用自动改回\n"
    "  7  需要管理员权限（set、confirm、revert）：未做任何更改\n"
    "  8  （confirm：）远程桌面服务没有在新端口上监听，未确认\n"
    "  9  （check、set：）检查发现新端口可能无法连接（set：有严重问题，未修改）\n";

inline constexpr char kStatusListener[] = "监听端口 %s：%s";
inline constexpr char kStatusNotAPort[] = "（PortNumber 是 %s，%lu 字节，不是 4 字节的 REG_DWORD）";
inline constexpr char kStatusAgree[] = "两个监听键一致：%s";
inline constexpr char kYes[] = "是";
inline constexpr char kNo[] = "否";
inline constexpr char kStatusEntry[] = "防火墙例外 %s：%s";
inline constexpr char kNone[] = "无";
inline constexpr char kStatusRules[] = "Tavik 的防火墙规则：TCP %s，UDP %s";
inline constexpr char kStatusNoRules[] = "Tavik 的防火墙规则：不适用，本机的防火墙没有可用的规则接口";
inline constexpr char kStatusRulesFailed[] = "Tavik 的防火墙规则：无法读取（错误 0x%08lX）";
inline constexpr char kPresent[] = "有";
inline constexpr char kStatusBound[] = "端口 %d 当前：TCP %s，UDP %s";
inline constexpr char kStateFree[] = "空闲";
inline constexpr char kStateInUse[] = "已被其他程序占用";
inline constexpr char kStateListener[] = "由远程桌面服务监听";
inline constexpr char kStateReserved[] = "被系统保留";
inline constexpr char kStateUnknown[] = "无法检测";

inline constexpr char kNotElevated[] = "需要管理员权限：请在以管理员身份运行的命令提示符或 PowerShell 中运行 tavikctl。";
inline constexpr char kPending[] =
    "端口 %d 的修改还在等待确认：请先运行 tavikctl confirm 保留它，或运行 tavikctl revert 改回，然后再修改。";
inline constexpr char kSnapshotFailed[] = "无法记录当前设置以便自动改回（错误 %ld），未做任何更改。";
// Filled with why, then the old port: what the change replaced is back.
inline constexpr char kArmFailed[] = "无法启用自动改回：%s 端口已恢复为 %d，远程桌面服务未重启，没有做任何更改。";
// Filled with why, the error of putting the old values back, then the new port.
inline constexpr char kArmFailedNotRestored[] =
    "无法启用自动改回：%s 也无法恢复原来的设置（错误 %ld）。端口已改为 %d，但没有自动改回；"
    "重启计算机前，请先确认能通过新端口连接。";
// Before anything is written: the listener keys hold no port to go back to.
inline constexpr char kNoWayBack[] = "无法启用自动改回：%s 端口未修改。";
// Filled with the old port.
inline constexpr char kNoGuard[] = "警告：没有启用自动改回（--no-guard）。如果新端口无法连接，没有任何程序会把端口改回 %d。";
// Filled with the new port, the window in seconds, then the old port.
inline constexpr char kArmedForNextStart[] =
    "端口 %d 将在远程桌面服务下次启动（通常是重启计算机）后生效，此前原端口照常可用。生效后 %d 秒内如果没有人通过新端口连上远程桌面，"
    "也没有运行 tavikctl confirm，Tavik 会自动改回端口 %d。";
// Filled with why.
inline constexpr char kNotGuardedLater[] = "警告：无法启用自动改回：%s 端口已修改，重启后如果新端口无法连接，没有任何程序会把端口改回来。";
// A change applied at once: the restart follows, so nothing waits for one.
inline constexpr char kChangedRestartFollows[] = "远程桌面端口已经更改为： %d\n\n同时已将新端口添加到防火墙例外";
// Levels of the lockout check's findings.
inline constexpr char kLevelBlocker[] = "[严重] ";
inline constexpr char kLevelWarning[] = "[警告] ";
inline constexpr char kLevelNote[] = "[提示] ";
inline constexpr char kLevelUnknown[] = "[未知] ";
inline constexpr char kLockoutRefused[] =
    "端口未修改：检查发现新端口很可能无法连接。确认这些问题已经解决，或不影响连接后，可以加上 --force 再试。";
inline constexpr char kBadValue[] = "%s 的值 %s 无效：须为 %d 到 %d 之间的整数（秒）。运行 tavikctl --help 查看用法。";
inline constexpr char kArmed[] =
    "如果在 %s（UTC）之前没有确认，Tavik 会自动改回端口 %d。从新端口连接成功后，请运行：tavikctl confirm";
inline constexpr char kRestartFailedReverted[] = "重启远程桌面服务失败：%s 已改回端口 %d。";
inline constexpr char kRestartFailedNotReverted[] =
    "重启远程桌面服务失败：%s 也无法改回原来的设置（错误 %ld），Tavik 的自动改回服务会再试。";
inline constexpr char kRevertRestartFailed[] = "改回后重启远程桌面服务也失败了：%s 请重启计算机。";
inline constexpr char kNothingPending[] = "没有等待确认的端口修改。";
inline constexpr char kReverting[] = "正在改回端口 %d。";
inline constexpr char kNotListening[] =
    "远程桌面服务没有在端口 %d 上监听，未确认。如果在 %s（UTC）之前没有确认，Tavik 会自动改回端口 %d。";
inline constexpr char kStatusPending[] = "等待确认：端口 %d（原端口 %d）；如果在 %s（UTC）之前没有确认，"
                                         "还剩 %d 秒，Tavik 会自动改回端口 %d";
inline constexpr char kStatusReverting[] = "正在改回端口 %d";
// Filled with the new port, the old one, the window in seconds, then the old port.
inline constexpr char kStatusWaitingForStart[] =
    "等待生效：端口 %d（原端口 %d）在远程桌面服务下次启动后生效，此前原端口照常可用；生效后 %d 秒内没有确认，Tavik 会自动改回端口 %d";
// After a restart of the machine: filled with the new port, the deadline, the seconds left, then the old port.
inline constexpr char kStatusWaitingAfterBoot[] =
    "等待生效：计算机已重启，但远程桌面服务还没有在端口 %d 上监听；如果在 %s（UTC）之前仍然没有，还剩 %d 秒，Tavik 会自动改回端口 %d";
inline constexpr char kStatusOldOpenings[] = "端口 %d 的 Tavik 防火墙规则保留到远程桌面服务离开该端口为止";
// Filled with the old port and why the last restart failed.
inline constexpr char kStatusRestarting[] = "正在改回端口 %d：远程桌面服务还没能重新启动（%s），Tavik 会继续重试";
inline constexpr char kStatusLast[] = "上一次的结果：%s（%s UTC）";
inline constexpr char kOutcomeConfirmed[] = "已确认，保留了端口 %d";
// Filled with who connected, then the port.
inline constexpr char kOutcomeByConnection[] = "已由来自 %s 的连接确认，保留了端口 %d";
inline constexpr char kOutcomeNoConfirmation[] = "没有人确认，已自动改回端口 %d";
inline constexpr char kOutcomeOnRequest[] = "已按要求改回端口 %d";
inline constexpr char kOutcomeRestartFailed[] = "重启远程桌面服务失败，已改回端口 %d";
inline constexpr char kOutcomeDetail[] = "；但远程桌面服务没能重新启动：%s";
inline constexpr char kOutcomeBlocked[] = "原来的端口不能用，没有改回，保留了端口 %d";
inline constexpr char kOutcomeWhy[] = "：%s";
// Filled with the new port and the error.
inline constexpr char kOutcomeOpenings[] = "；端口 %d 的防火墙例外未能恢复原样（错误 %ld）";
// Filled with the old port, why, then the new port.
inline constexpr char kRevertBlocked[] = "不能改回端口 %d：%s 为免无法连接，保留了端口 %d 和它的防火墙例外。";

inline constexpr char kRestartWarning[] = "警告：将重启远程桌面服务，当前所有远程桌面会话都会断开。";
inline constexpr char kRestarted[] = "远程桌面服务已重新启动，新端口 %d 已生效。";
inline constexpr char kRestartSkipped[] = "防火墙例外未能添加，为免重启后无法连接，未重启远程桌面服务。";
inline constexpr char kRestartFailed[] = "重启远程桌面服务失败：%s 端口已修改，请重启计算机使新端口生效。";
} // namespace ctl_msg
