// The console tool's own texts; the port change's come from PortMessages.h.
#pragma once

#include "Language.h"

namespace ctl_msg {
inline constexpr CText kUsage{"用法：\n"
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
    "      生效后 600 秒内需要确认，否则 Tavik 的自动改回服务会恢复原来的端口、防火墙例外和规则。\n"
    "      确认方式：管理员从其他计算机通过新端口连上的远程桌面会话保持 30 秒，或手动运行\n"
    "      tavikctl confirm；通过网关或 NAT 连接时只能手动确认。\n"
    "      远程桌面服务没有在任何端口上监听时，无法启用自动改回，端口不修改，除非加上 --no-guard。\n"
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
    "     （set --restart-service：）远程桌面服务重启后没有在新端口上监听\n"
    "  9  （check、set：）检查发现新端口可能无法连接（set：有严重问题，未修改）\n",
    "Usage:\n  tavikctl status [--json]\n      Shows the Remote Desktop port set in the two listener keys (PortNumber must be a\n      4-byte REG_DWORD), whether the two agree, the port's firewall exception and\n      Tavik's firewall rules, and whether a program on this computer holds the port now\n      (TCP and UDP, IPv4 and IPv6; the Remote Desktop service's own port does not count).\n  tavikctl set PORT [--restart-service [--timeout SECONDS]] [--revert-after SECONDS | --no-guard] [--force] [--json]\n      The port change of Tavik's dialog, without questions: checks the port, writes both\n      listener keys (both get the new port, or neither does), adds the new port's firewall\n      exceptions and removes the old port's; while the Remote Desktop service still listens\n      on the old port, the rules Tavik added for it stay until it leaves that port.\n      The new port takes effect at the Remote Desktop service's next start (usually a\n      restart of the computer). Automatic revert is set up first: unless the change is\n      confirmed within 600 seconds of it taking effect, Tavik's revert service puts back the\n      previous port, firewall exceptions and rules. What confirms it: an administrator's\n      Remote Desktop session through the new port from another computer that stays 30\n      seconds, or a confirmation by hand with tavikctl confirm; through a gateway or a NAT,\n      only by hand.\n      When the Remote Desktop service listens on no port, automatic revert cannot be set up,\n      and the port is not changed unless --no-guard is given.\n      --restart-service  Then restarts the Remote Desktop service (TermService) through the service\n                         control manager: the new port takes effect at once, with no restart of\n                         the computer; every current Remote Desktop session is dropped.\n                         Automatic revert is set up before the restart: unless the change is\n                         confirmed within 300 seconds, Tavik's revert service puts back the\n                         previous port, firewall exceptions and rules, and restarts the Remote\n                         Desktop service, even across a restart of the computer.\n                         When automatic revert cannot be set up, nothing is changed.\n      --timeout SECONDS  (1 to 3600) How long to wait for the service to stop and to start; 60 by default.\n      --revert-after SECONDS  (60 to 86400) How long to wait for confirmation before reverting;\n                         300 by default (--restart-service) or 600 (after the next start).\n      --no-guard         No automatic revert: if the new port cannot be reached, nothing changes it back.\n  tavikctl check PORT [--json]\n      Changes nothing; only checks what would keep the new port from being reached: Group Policy,\n      the firewall's block rules and \"block all incoming connections\", third-party firewalls,\n      whether Remote Desktop is on, the dynamic port range, and so on. Exits with 9 on any\n      blocker or warning. set runs the same check first: on a blocker it changes nothing (exit\n      code 9) unless --force is given.\n  tavikctl confirm [--json]\n      Keeps the pending new port (the Remote Desktop service must already listen on it).\n  tavikctl revert [--json]\n      Changes back to the previous port at once; restarts the Remote Desktop service when it\n      has left the old port.\n  --json  Writes one JSON object to standard output, for scripts.\n  tavikctl --help\n\nExit codes:\n  0  done\n  2  usage error or invalid port\n  3  the port is in use by another program, reserved by the system, or the same as the\n     current one; a change is already waiting for confirmation; (confirm, revert:) no\n     change is waiting for confirmation\n  4  the registry write failed and the port was not changed; when the old value could not\n     be put back, the output gives the port in each listener key (status: the listener\n     keys cannot be read)\n  5  the port was changed, but the firewall step failed\n  6  the service restart failed, or automatic revert could not be set up\n  7  administrator rights needed (set, confirm, revert): nothing was changed\n  8  (confirm:) the Remote Desktop service is not listening on the new port; not confirmed\n     (set --restart-service:) the Remote Desktop service restarted but does not listen on the new port\n  9  (check, set:) the check found that the new port may not be reachable (set: a blocker;\n     nothing was changed)\n"};

inline constexpr CText kStatusListener{"监听端口 %s：%s",
    "Listener port %s: %s"};
inline constexpr CText kStatusNotAPort{"（PortNumber 是 %s，%lu 字节，不是 4 字节的 REG_DWORD）",
    " (PortNumber is %s, %lu bytes, not a 4-byte REG_DWORD)"};
inline constexpr CText kStatusAgree{"两个监听键一致：%s",
    "The two listener keys agree: %s"};
inline constexpr CText kYes{"是",
    "yes"};
inline constexpr CText kNo{"否",
    "no"};
// Whether the keys agree, where one of them cannot be read.
inline constexpr CText kUnknown{"无法判断",
    "unknown"};
inline constexpr CText kStatusEntry{"防火墙例外 %s：%s",
    "Firewall exception %s: %s"};
inline constexpr CText kNone{"无",
    "none"};
inline constexpr CText kStatusRules{"Tavik 的防火墙规则：TCP %s，UDP %s",
    "Tavik's firewall rules: TCP %s, UDP %s"};
inline constexpr CText kStatusNoRules{"Tavik 的防火墙规则：不适用，本机的防火墙没有可用的规则接口",
    "Tavik's firewall rules: not applicable, this computer's firewall has no rules interface"};
inline constexpr CText kStatusRulesFailed{"Tavik 的防火墙规则：无法读取（错误 0x%08lX）",
    "Tavik's firewall rules: cannot be read (error 0x%08lX)"};
inline constexpr CText kPresent{"有",
    "present"};
inline constexpr CText kStatusBound{"端口 %d 当前：TCP %s，UDP %s",
    "Port %d now: TCP %s, UDP %s"};
inline constexpr CText kStateFree{"空闲",
    "free"};
inline constexpr CText kStateInUse{"已被其他程序占用",
    "in use by another program"};
inline constexpr CText kStateListener{"由远程桌面服务监听",
    "listened on by the Remote Desktop service"};
inline constexpr CText kStateReserved{"被系统保留",
    "reserved by the system"};
inline constexpr CText kStateUnknown{"无法检测",
    "cannot be checked"};

inline constexpr CText kNotElevated{"需要管理员权限：请在以管理员身份运行的命令提示符或 PowerShell 中运行 tavikctl。",
    "Administrator rights needed: run tavikctl from a command prompt or PowerShell started as administrator."};
// For an uninstall: tavikctl --remove-leftovers.
inline constexpr CText kLeftoversPending{"端口 %d 的修改还在等待确认，不能删除 Tavik 的自动改回服务：请先运行 tavikctl confirm 保留它，或运行 tavikctl revert 改回，然后再卸载 Tavik。",
    "The change to port %d is still waiting for confirmation, so Tavik's revert service cannot be removed: run tavikctl confirm to keep it, or tavikctl revert to change back, then uninstall Tavik."};
inline constexpr CText kLeftoversRemoved{"已删除 Tavik 的自动改回服务留在这台计算机上的内容。",
    "Removed what Tavik's revert service left on this computer."};
// Filled with the folder tavikctl runs from.
inline constexpr CText kLeftoversUnsafeFolder{"tavikctl 所在的文件夹 %s 允许普通用户写入，别人可能在其中放了别的程序：不会以系统的权限从这里删除自动改回服务留下的内容。请把 Tavik 装在 C:\\Program Files\\Tavik 再试。",
    "Users may write to the folder %s that tavikctl runs from, so others could have put another program there: what the revert service left is not removed from here with the system's rights. Install Tavik in C:\\Program Files\\Tavik and try again."};
inline constexpr CText kLeftoversFailed{"无法删除 Tavik 的自动改回服务留下的内容（错误 %lu）。",
    "Could not remove what Tavik's revert service left (error %lu)."};
// Filled with the error.
inline constexpr CText kLeftoversFilters{"无法从 Windows 筛选平台中删除 Tavik 的筛选器（错误 0x%08lX）。请在基本筛选引擎服务（BFE）运行时再运行一次 tavikctl --remove-leftovers。",
    "Could not remove Tavik's filters from the Windows Filtering Platform (error 0x%08lX). Run tavikctl --remove-leftovers again while the Base Filtering Engine service (BFE) runs."};
inline constexpr CText kPending{"端口 %d 的修改还在等待确认：请先运行 tavikctl confirm 保留它，或运行 tavikctl revert 改回，然后再修改。",
    "The change to port %d is still waiting for confirmation: run tavikctl confirm to keep it, or tavikctl revert to change back, then make another change."};
// Filled with the new port, then the old one.
inline constexpr CText kPendingNextStart{"端口 %d 的修改正在等待远程桌面服务下次启动，在此之前原端口 %d 照常可用：请先运行 tavikctl revert 撤销它，或等它生效并确认后，再修改。重启远程桌面服务会让它立即生效，当前所有远程桌面会话都会断开。",
    "The change to port %d waits for the Remote Desktop service's next start, and until then the old port %d works as before: run tavikctl revert to undo it, or wait until it takes effect and confirm it, then make another change. A restart of the Remote Desktop service applies it now, and drops every current Remote Desktop session."};
// Filled with why, then the old port: what the change replaced is back.
inline constexpr CText kArmFailed{"无法启用自动改回：%s没有做任何更改。",
    "Automatic revert could not be set up: %s Nothing was changed."};
// Before anything is written: the listener keys hold no port to go back to.
inline constexpr CText kNoWayBack{"无法启用自动改回：%s端口未修改。如果仍要在没有自动改回的情况下修改，请加上 --no-guard。",
    "Automatic revert could not be set up: %s The port was not changed. To change it without automatic revert, add --no-guard."};
// Filled with the old port.
inline constexpr CText kNoGuard{"警告：没有启用自动改回（--no-guard）。如果新端口无法连接，没有任何程序会把端口改回 %d。",
    "Warning: no automatic revert (--no-guard). If the new port cannot be reached, nothing changes the port back to %d."};
// Filled with the new port, the window in seconds, then the old port.
inline constexpr CText kArmedForNextStart{"端口 %d 将在远程桌面服务下次启动（通常是重启计算机）后生效，此前原端口照常可用。生效后 %d 秒内需要确认，否则 Tavik 会自动改回端口 %d。"
    "确认方式：管理员从其他计算机通过新端口连上远程桌面，会话保持 30 秒；或者手动确认：在 Tavik 的窗口中选择“是”，或运行 tavikctl confirm。通过网关或 NAT 连接时，只能手动确认。",
    "Port %d takes effect at the Remote Desktop service's next start (usually a restart of the computer); until then the old port works as before. Once it takes effect, it must be confirmed within %d seconds, or Tavik changes back to port %d. "
    "What confirms it: an administrator's Remote Desktop session through the new port from another computer that stays 30 seconds, or a confirmation by hand: Yes in Tavik's window, or tavikctl confirm. Through a gateway or a NAT, only a confirmation by hand counts."};
// Filled with why.
// A change applied at once: the restart follows, so nothing waits for one.
inline constexpr CText kChangedRestartFollows{"远程桌面端口已经更改为： %d\n\n同时已将新端口添加到防火墙例外",
    "Port %d is now set for Remote Desktop and has been added to the firewall exceptions."};
// Levels of the lockout check's findings.
inline constexpr CText kLockoutRefused{"端口未修改：检查发现新端口很可能无法连接。确认这些问题已经解决，或不影响连接后，可以加上 --force 再试。",
    "The port was not changed: the check found that the new port would most likely not be reachable. Once these problems are solved, or you are sure they do not affect connecting, try again with --force."};
// A bad call: filled with the argument, then what is wrong with it.
inline constexpr CText kBadCall{"%s：%s运行 tavikctl --help 查看用法。",
    "%s: %s Run tavikctl --help for the usage."};
inline constexpr CText kNoCommand{"没有给出命令。",
    "no command given."};
inline constexpr CText kUnknownCommand{"未知的命令；命令有 status、set、check、confirm 和 revert。",
    "unknown command; the commands are status, set, check, confirm and revert."};
inline constexpr CText kUnknownOption{"未知的选项。",
    "unknown option."};
inline constexpr CText kMissingValue{"后面需要一个秒数。",
    "needs a number of seconds after it."};
inline constexpr CText kNeedsPort{"需要一个端口。",
    "a port is needed."};
inline constexpr CText kExtraArgument{"多余的参数。",
    "one argument too many."};
// Filled with the command.
inline constexpr CText kNotForCommand{"不能用于 %s。",
    "does not go with %s."};
inline constexpr CText kOnlyWithRestart{"只能与 --restart-service 一起使用。",
    "goes only with --restart-service."};
inline constexpr CText kNotWithNoGuard{"不能与 --no-guard 一起使用。",
    "does not go with --no-guard."};
inline constexpr CText kNotWithRevertAfter{"不能与 --revert-after 一起使用。",
    "does not go with --revert-after."};
inline constexpr CText kBadValue{"%s 的值 %s 无效：须为 %d 到 %d 之间的整数（秒）。运行 tavikctl --help 查看用法。",
    "The value of %s, %s, is not valid: it must be a whole number of seconds from %d to %d. Run tavikctl --help for the usage."};
inline constexpr CText kArmed{"如果在 %s（UTC）之前没有确认，Tavik 会自动改回端口 %d。管理员从其他计算机通过新端口连上的远程桌面会话保持 30 秒后也会确认它；通过网关或 NAT 连接时只能手动确认。从新端口连接成功后，请运行：tavikctl confirm",
    "Unless the change is confirmed before %s (UTC), Tavik changes back to port %d. An administrator's Remote Desktop session through the new port from another computer also confirms it once it has stayed 30 seconds; through a gateway or a NAT only a confirmation by hand counts. Once you have connected through the new port, run: tavikctl confirm"};
inline constexpr CText kRestartFailedReverted{"重启远程桌面服务失败：%s已改回端口 %d。",
    "The Remote Desktop service could not be restarted: %s Changed back to port %d."};
inline constexpr CText kRestartFailedNotReverted{"重启远程桌面服务失败：%s也无法改回原来的设置（错误 %ld），Tavik 的自动改回服务会再试。",
    "The Remote Desktop service could not be restarted: %s The previous settings could not be restored either (error %ld); Tavik's revert service will try again."};
inline constexpr CText kRevertRestartFailed{"改回后重启远程桌面服务也失败了：%s请重启计算机。",
    "After changing back, the Remote Desktop service could not be restarted either: %s Restart the computer."};
inline constexpr CText kNothingPending{"没有等待确认的端口修改。",
    "No port change is waiting for confirmation."};
inline constexpr CText kReverting{"正在改回端口 %d。",
    "Changing back to port %d."};
inline constexpr CText kNotListening{"远程桌面服务没有在端口 %d 上监听，未确认。如果在 %s（UTC）之前没有确认，Tavik 会自动改回端口 %d。",
    "The Remote Desktop service is not listening on port %d; not confirmed. Unless the change is confirmed before %s (UTC), Tavik changes back to port %d."};
inline constexpr CText kStatusPending{"等待确认：端口 %d（原端口 %d）；如果在 %s（UTC）之前没有确认，"
                                         "还剩 %d 秒，Tavik 会自动改回端口 %d",
    "Waiting for confirmation: port %d (previously %d); unless confirmed before %s (UTC), in %d seconds, Tavik changes back to port %d"};
// After a line of a change that waits: what confirms it.
inline constexpr CText kStatusConfirms{"确认方式：管理员从其他计算机通过新端口连上的远程桌面会话保持 30 秒，或手动确认（tavikctl confirm，或在 Tavik 的窗口中选择“是”）；通过网关或 NAT 连接时只能手动确认",
    "Confirmed by: an administrator's Remote Desktop session through the new port from another computer that stays 30 seconds, or by hand (tavikctl confirm, or Yes in Tavik's window); through a gateway or a NAT, only by hand"};
inline constexpr CText kStatusReverting{"正在改回端口 %d",
    "Changing back to port %d"};
// Filled with the new port, the old one, the window in seconds, then the old port.
inline constexpr CText kStatusWaitingForStart{"等待生效：端口 %d（原端口 %d）在远程桌面服务下次启动后生效，此前原端口照常可用；生效后 %d 秒内没有确认，Tavik 会自动改回端口 %d",
    "Waiting to take effect: port %d (previously %d) takes effect at the Remote Desktop service's next start, and until then the old port works as before; unless confirmed within %d seconds of that, Tavik changes back to port %d"};
// After a restart of the machine: filled with the new port, the deadline, the seconds left, then the old port.
inline constexpr CText kStatusWaitingAfterBoot{"等待生效：计算机已重启，但远程桌面服务还没有在端口 %d 上监听；如果在 %s（UTC）之前仍然没有，还剩 %d 秒，Tavik 会自动改回端口 %d",
    "Waiting to take effect: the computer has restarted, but the Remote Desktop service is not listening on port %d yet; if it still is not before %s (UTC), in %d seconds, Tavik changes back to port %d"};
inline constexpr CText kStatusOldOpenings{"端口 %d 的 Tavik 防火墙规则保留到远程桌面服务离开该端口为止",
    "Tavik's firewall rules for port %d stay until the Remote Desktop service leaves that port"};
// Filled with the old port and why the last restart failed.
inline constexpr CText kStatusRestarting{"正在改回端口 %d：远程桌面服务还没能重新启动（%s），Tavik 会继续重试",
    "Changing back to port %d: the Remote Desktop service could not be restarted yet (%s); Tavik keeps trying"};
inline constexpr CText kStatusHeldUp{"改回端口 %d 要等它空出来：%sTavik 会继续尝试",
    "Changing back to port %d waits for it to be free: %s Tavik keeps trying"};
// A connection from outside stayed, with no administrator's session for
// it. Filled with its address.
inline constexpr CText kStatusUnproven{"来自 %s 的连接已在新端口上保持了 30 秒，但系统没有列出从这个地址连上来的管理员远程桌面会话，所以这个修改要手动确认：tavikctl confirm",
    "A connection from %s has stayed on the new port for 30 seconds, but the system lists no administrator's Remote Desktop session from that address, so this change must be confirmed by hand: tavikctl confirm"};
inline constexpr CText kStatusLast{"上一次的结果：%s（%s UTC）",
    "Last result: %s (%s UTC)"};
inline constexpr CText kOutcomeConfirmed{"已确认，保留了端口 %d",
    "confirmed, port %d kept"};
// Filled with the administrator, where the session came from, then the port.
inline constexpr CText kOutcomeByConnection{"已由 %s 从 %s 连上的远程桌面会话确认，保留了端口 %d",
    "confirmed by the Remote Desktop session of %s from %s, port %d kept"};
inline constexpr CText kOutcomeNoConfirmation{"没有人确认，已自动改回端口 %d",
    "nobody confirmed, changed back to port %d automatically"};
inline constexpr CText kOutcomeOnRequest{"已按要求改回端口 %d",
    "changed back to port %d on request"};
inline constexpr CText kOutcomeRestartFailed{"重启远程桌面服务失败，已改回端口 %d",
    "the Remote Desktop service could not be restarted, changed back to port %d"};
inline constexpr CText kOutcomeDetail{"；但远程桌面服务没能重新启动：%s",
    "; but the Remote Desktop service could not be restarted: %s"};
inline constexpr CText kOutcomeBlocked{"原来的端口不能用，没有改回，保留了端口 %d",
    "the previous port cannot be used, so nothing was changed back; port %d kept"};
inline constexpr CText kOutcomeWhy{"：%s",
    ": %s"};
// Filled with the new port and the error.
inline constexpr CText kOutcomeOpenings{"；端口 %d 的防火墙例外未能恢复原样（错误 %ld）",
    "; the firewall exceptions for port %d could not be put back as they were (error %ld)"};
// Filled with the old port, why, then the new port.
inline constexpr CText kRevertHeldUp{"暂时不能改回端口 %d：%s为免无法连接，保留了端口 %d 和它的防火墙例外；原来的端口空出来后，自动改回会改回去。",
    "Cannot change back to port %d yet: %s So that nobody is locked out, port %d and its firewall exceptions stay until the old port is free; then the automatic revert changes back."};
inline constexpr CText kRevertBlocked{"不能改回端口 %d：%s为免无法连接，保留了端口 %d 和它的防火墙例外。",
    "Cannot change back to port %d: %s So that nobody is locked out, port %d and its firewall exceptions were kept."};

inline constexpr CText kRestartWarning{"警告：将重启远程桌面服务，当前所有远程桌面会话都会断开。",
    "Warning: the Remote Desktop service will be restarted, and every current Remote Desktop session will be dropped."};
inline constexpr CText kRestarted{"远程桌面服务已重新启动，新端口 %d 已生效。",
    "The Remote Desktop service has been restarted; the new port %d is in effect."};
inline constexpr CText kRestartedSomethingListens{"远程桌面服务已重新启动。有程序在新端口 %d 上监听，但系统无法确认它就是远程桌面服务。",
    "The Remote Desktop service has been restarted. Something listens on the new port %d, but the system cannot tell whether it is the Remote Desktop service."};
// Filled with the new port, then what was seen instead.
inline constexpr CText kRestartedNotListening{"远程桌面服务已重新启动，但没有在新端口 %d 上监听：%s",
    "The Remote Desktop service has been restarted, but it does not listen on the new port %d: %s"};
// Filled with the new port.
inline constexpr CText kApplyGone{"端口 %d 的修改已不再等待远程桌面服务下次启动（已被保留、改回，或已有另一个修改），远程桌面服务未重启。",
    "The change to port %d no longer waits for the Remote Desktop service's next start (it was kept, changed back, or another change has been made), so the Remote Desktop service was not restarted."};
// Filled with the new port, then the error.
inline constexpr CText kApplyFailed{"无法立即应用端口 %d 的修改（错误 %ld），远程桌面服务未重启。这个修改仍受自动改回保护，等待远程桌面服务下次启动。",
    "The change to port %d could not be applied at once (error %ld), so the Remote Desktop service was not restarted. The change still waits, under automatic revert, for the Remote Desktop service's next start."};
inline constexpr CText kRestartSkipped{"防火墙例外未能添加，为免重启后无法连接，未重启远程桌面服务。",
    "The firewall exceptions could not be added; so that nobody is locked out after the restart, the Remote Desktop service was not restarted."};
inline constexpr CText kRestartFailed{"重启远程桌面服务失败：%s端口已修改，请重启计算机使新端口生效。",
    "The Remote Desktop service could not be restarted: %s The port was changed; restart the computer for the new port to take effect."};
} // namespace ctl_msg
