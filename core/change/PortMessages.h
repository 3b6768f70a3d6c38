// Every text the port change shows, with its caption and style, in both
// languages. "%d" is the new port.
#pragma once

#include <windows.h>

#include "Language.h"

struct CPortMessage {
    CText text;
    CText caption;
    UINT style;
};

namespace port_msg {
inline constexpr CText kCaptionError{"错误",
    "Error"};
inline constexpr CText kCaptionInput{"端口输入错误",
    "Invalid port"};
inline constexpr CText kCaptionNotice{"提示",
    "Notice"};

// The change itself.
// A typed port that is no whole decimal number in the signed 32-bit range.
inline constexpr CText kNotAnInteger{"请输入一个整数。",
    "Enter a whole number."};
inline constexpr CPortMessage kEmptyBox{{"请输入端口号",
    "Enter a port number."}, kCaptionInput, MB_ICONERROR};
inline constexpr CPortMessage kOutOfRange{{"端口号必须在 10 到 65535 之间",
    "Enter a port between 10 and 65535."}, kCaptionError, MB_ICONERROR};
inline constexpr CPortMessage kInUse{{"输入的端口与正在使用的端口一致，请重新输入。",
    "That is the port in use now. Enter another one."}, kCaptionInput,
                                     MB_ICONERROR};
inline constexpr CPortMessage kTaken{{"端口 %d 已被其他程序占用，请换一个端口。",
    "Port %d is in use by another program. Choose another port."}, kCaptionInput, MB_ICONERROR};
inline constexpr CPortMessage kReserved{{"端口 %d 被系统保留，不能使用。",
    "Port %d is reserved by the system and cannot be used."}, kCaptionInput, MB_ICONERROR};
inline constexpr CPortMessage kConfirm{{"确定修改远程桌面端口为 %d 吗？",
    "Change the Remote Desktop port to %d?"}, kCaptionNotice,
                                       MB_OKCANCEL | MB_ICONQUESTION};
inline constexpr CPortMessage kDoneWithFirewall{{"远程桌面端口已经更改为： %d\n\n同时已将新端口添加到防火墙例外，请重启计算机使新端口生效",
    "Port %d is now set for Remote Desktop and has been added to the firewall exceptions. Restart the computer for it to take effect."},
    kCaptionNotice, MB_ICONINFORMATION};
inline constexpr CPortMessage kDone{{"远程桌面端口已经更改为： %d\n\n请重启计算机使新端口生效",
    "Port %d is now set for Remote Desktop. Restart the computer for it to take effect."},
                                    kCaptionNotice, MB_ICONINFORMATION};

// Applying a change at once, under the guard that puts it back unless it is
// confirmed. The first "%d" of each is the new port, the last the old one.
inline constexpr CPortMessage kPending{{"端口 %d 的修改还在等待确认：请先确认保留，或改回原来的端口，然后再修改。",
    "The change to port %d is still waiting for confirmation. Keep it or change back to the previous port first, then make another change."},
                                       kCaptionInput, MB_ICONERROR};
inline constexpr CPortMessage kApplyNow{{"现在重启远程桌面服务，让端口 %d 立即生效吗？\n\n当前的远程桌面连接会断开。如果 5 分钟内没有通过新端口确认，Tavik "
    "会自动改回端口 %d。",
    "Restart the Remote Desktop service now, so that port %d takes effect at once?\n\nCurrent Remote Desktop connections will be dropped. Unless the new port is confirmed within 5 minutes, Tavik changes back to port %d."},
    kCaptionNotice, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2};
// Filled with the new port, the seconds left, then the old port. No is the
// default: Enter pressed by accident never keeps a port nobody came through.
inline constexpr CPortMessage kKeepNewPort{{"远程桌面服务已在新端口 %d 上监听。\n\n如果你是通过新端口连上来的，请选择“是”保留新端口。不确认的话，Tavik 会在 %d "
    "秒后自动改回端口 %d。\n\n" "管理员从其他计算机通过新端口连上的远程桌面会话保持 30 秒后，也会确认新端口；通过网关或 NAT 连接时不会，只能手动确认（选择“是”，或运行 tavikctl confirm）。",
    "The Remote Desktop service is now listening on the new port %d.\n\nIf you connected through the new port, choose Yes to keep it. Unless you confirm within %d seconds, Tavik changes back to port %d.\n\n"
    "An administrator's Remote Desktop session through the new port from another computer also confirms it once it has stayed 30 seconds; through a gateway or a NAT it does not, and only a confirmation by hand counts (Yes here, or tavikctl confirm)."},
    kCaptionNotice, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2};
// The same where something listens on the new port and the system cannot
// say whether it is the listener.
inline constexpr CPortMessage kKeepNewPortUnsure{{"有程序在新端口 %d 上监听，但系统无法确认它就是远程桌面服务。\n\n如果你是通过新端口连上来的，请选择“是”保留新端口。不确认的话，Tavik 会在 %d "
    "秒后自动改回端口 %d。\n\n" "管理员从其他计算机通过新端口连上的远程桌面会话保持 30 秒后，也会确认新端口；通过网关或 NAT 连接时不会，只能手动确认（选择“是”，或运行 tavikctl confirm）。",
    "Something listens on the new port %d, but the system cannot tell whether it is the Remote Desktop service.\n\nIf you connected through the new port, choose Yes to keep it. Unless you confirm within %d seconds, Tavik changes back to port %d.\n\n"
    "An administrator's Remote Desktop session through the new port from another computer also confirms it once it has stayed 30 seconds; through a gateway or a NAT it does not, and only a confirmation by hand counts (Yes here, or tavikctl confirm)."},
    kCaptionNotice, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2};
// The change is for the listener's next start, under the guard. Filled with
// the new port, then the old one.
inline constexpr CPortMessage kArmedForNextStart{{"端口 %d 将在下次重启计算机后生效。\n\n重启后 10 分钟内需要确认新端口，否则 Tavik 会自动改回端口 %d。\n\n"
    "确认方式：管理员从其他计算机通过新端口连上远程桌面，会话保持 30 秒；或者手动确认：在 Tavik 的窗口中选择“是”，或运行 tavikctl confirm。通过网关或 NAT 连接时，只能手动确认。",
    "Port %d takes effect after the next restart of the computer.\n\nAfter the restart, the new port must be confirmed within 10 minutes, or Tavik changes back to port %d.\n\n"
    "What confirms it: an administrator's Remote Desktop session through the new port from another computer that stays 30 seconds, or a confirmation by hand: Yes in Tavik's window, or tavikctl confirm. Through a gateway or a NAT, only a confirmation by hand counts."},
    kCaptionNotice, MB_ICONINFORMATION};
// Filled with the administrator, where the session came from, then the new port.
inline constexpr CPortMessage kConfirmedByConnection{{"%s 从 %s 通过新端口连上了远程桌面，端口 %d 已保留。",
    "%s connected to Remote Desktop from %s through the new port. Port %d is kept."},
                                                     kCaptionNotice, MB_ICONINFORMATION};
// A revert before the listener ever left the old port. Filled with the old port.
inline constexpr CPortMessage kRevertedNoRestart{{"已改回端口 %d。远程桌面服务一直在这个端口上监听，无需重启。",
    "Changed back to port %d. The Remote Desktop service never stopped listening on it, so no restart is needed."},
                                                 kCaptionNotice, MB_ICONINFORMATION};
// Filled with the new port.
inline constexpr CPortMessage kNotStartedYet{{"远程桌面服务还没有在端口 %d 上监听，所以不能确认。\n\n重启计算机后，新端口要得到确认才会保留。\n\n"
    "确认方式：管理员从其他计算机通过新端口连上远程桌面，会话保持 30 秒；或者手动确认：在 Tavik 的窗口中选择“是”，或运行 tavikctl confirm。通过网关或 NAT 连接时，只能手动确认。",
    "The Remote Desktop service is not listening on port %d yet, so the change cannot be confirmed.\n\nAfter the computer restarts, the new port is kept only once it is confirmed.\n\n"
    "What confirms it: an administrator's Remote Desktop session through the new port from another computer that stays 30 seconds, or a confirmation by hand: Yes in Tavik's window, or tavikctl confirm. Through a gateway or a NAT, only a confirmation by hand counts."},
    kCaptionError, MB_ICONERROR};
// The dialog's refusal of a second change, naming its system menu's entries.
inline constexpr CPortMessage kPendingInDialog{{"端口 %d 的修改还在等待确认。请先在窗口的系统菜单中选择“保留新端口”或“改回原来的端口”，然后再修改。",
    "The change to port %d is still waiting for confirmation. First choose \"Keep the new port\" or \"Change back to the previous port\" in the window's system menu, then make another change."}, kCaptionNotice,
    MB_ICONINFORMATION};
// The same for a change that waits for the listener's next start: filled
// with the new port, then the old one.
inline constexpr CPortMessage kPendingNextStartInDialog{{"端口 %d 的修改正在等待远程桌面服务下次启动，在此之前原端口 %d 照常可用。请先在窗口的系统菜单中选择“改回原来的端口”撤销它，或等它生效并确认后，再修改。\n\n"
    "重启远程桌面服务会让它立即生效，当前所有远程桌面会话都会断开。",
    "The change to port %d waits for the Remote Desktop service's next start, and until then the old port %d works as before. First choose \"Change back to the previous port\" in the window's system menu to undo it, or wait until it takes effect and confirm it, then make another change.\n\n"
    "A restart of the Remote Desktop service applies it now, and drops every current Remote Desktop session."}, kCaptionNotice,
    MB_ICONINFORMATION};
// The lockout check's findings, a line each, then its question. No is the default.
inline constexpr CPortMessage kLockoutRisk{{"%s",
    "%s"}, kCaptionNotice, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2};
// Over the ports, while the one in the listener keys waits for the
// listener's next start. Filled with that port.
inline constexpr CText kWaitsForNextStart{"端口 %d 在远程桌面服务下次启动后生效",
    "Port %d takes effect at the next start"};
inline constexpr CText kMenuKeep{"保留新端口",
    "Keep the new port"};
inline constexpr CText kMenuRevert{"改回原来的端口",
    "Change back to the previous port"};
// Filled with the seconds waited so far.
inline constexpr CText kRestarting{"正在重启远程桌面服务，请稍候……（%d 秒）",
    "Restarting the Remote Desktop service, please wait... (%d s)"};
// Filled with why: asked before anything was written.
inline constexpr CPortMessage kArmFailed{{"无法启用自动改回：%s\n\n为免无法连接，没有做任何更改。",
    "Automatic revert could not be set up: %s\n\nSo that nobody is locked out, nothing was changed."}, kCaptionError,
    MB_ICONERROR};
// Before anything is written, filled with why, then the new port. No is the default.
inline constexpr CPortMessage kUnguarded{{"无法启用自动改回：%s\n\n如果仍然修改，新端口 %d 会在远程桌面服务下次监听时生效；那时如果无法通过新端口连接，"
    "没有任何程序会把端口改回来。\n\n仍然修改吗？",
    "Automatic revert cannot be set up: %s\n\nIf you change it all the same, the new port %d takes effect when the Remote Desktop service next listens; if the new port cannot be reached then, nothing changes it back.\n\nChange it all the same?"},
    kCaptionNotice, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2};
// Applied at once, but the listener is not seen on the new port. Filled with
// the new port, what was seen instead, then the old port.
inline constexpr CPortMessage kAppliedNotListening{{"远程桌面服务已重新启动，但没有在新端口 %d 上监听：%s\n\n在它监听新端口并且你确认之前，"
    "新端口不会保留；不确认的话，Tavik 会在截止时间自动改回端口 %d。",
    "The Remote Desktop service has been restarted, but it does not listen on the new port %d: %s\n\nThe new port is not kept before the service listens on it and you confirm; unless you do, Tavik changes back to port %d at the deadline."},
    kCaptionError, MB_ICONERROR};
// Filled with the new port.
inline constexpr CPortMessage kApplyGone{{"端口 %d 的修改已不再等待下次启动（已被保留、改回，或已有另一个修改），远程桌面服务未重启。",
    "The change to port %d no longer waits for the next start (it was kept, changed back, or another change has been made), so the Remote Desktop service was not restarted."},
    kCaptionNotice, MB_ICONINFORMATION};
// Filled with the new port, then the error.
inline constexpr CPortMessage kApplyFailed{{"无法立即应用端口 %d 的修改（错误 %d），远程桌面服务未重启。\n\n这个修改仍受自动改回保护，等待下次重启计算机。",
    "The change to port %d could not be applied at once (error %d), so the Remote Desktop service was not restarted.\n\nThe change still waits, under automatic revert, for the next restart of the computer."},
    kCaptionError, MB_ICONERROR};
// Change back, from the system menu: filled with the old port. No is the default.
inline constexpr CPortMessage kAskRevert{{"现在改回端口 %d 吗？\n\n如果远程桌面服务已离开原来的端口，它会重新启动，当前的远程桌面连接会断开。",
    "Change back to port %d now?\n\nIf the Remote Desktop service has left that port, it is restarted, and current Remote Desktop connections are dropped."},
    kCaptionNotice, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2};
// Filled with why, then the old port.
inline constexpr CPortMessage kRestartFailedReverted{{"重启远程桌面服务失败：%s\n\n已改回端口 %d。",
    "The Remote Desktop service could not be restarted: %s\n\nChanged back to port %d."}, kCaptionError,
                                                     MB_ICONERROR};
// Filled with why the restart failed, then the error of putting the old values back.
inline constexpr CPortMessage kRestartFailedNotReverted{{"重启远程桌面服务失败：%s\n\n也无法改回原来的设置（错误 %d）。Tavik 的自动改回服务会再试。",
    "The Remote Desktop service could not be restarted: %s\n\nThe previous settings could not be restored either (error %d). Tavik's revert service will try again."}, kCaptionError,
    MB_ICONERROR};
// Before what the guard did at the deadline, when nobody confirmed.
inline constexpr CText kNobodyConfirmed{"截止时间前没有人确认。",
    "Nobody confirmed before the deadline."};
// The guard's lock is held by another of Tavik's programs, which is
// changing the pending change right now: nothing was done.
inline constexpr CPortMessage kBusy{{"Tavik 的另一个程序正在修改自动改回的状态，请稍后再试。",
    "Another Tavik program is changing the pending change right now. Try again in a moment."}, kCaptionNotice,
                                    MB_ICONINFORMATION};
// Filled with the ports of the change asked about, then those of the one pending now.
inline constexpr CPortMessage kOtherChange{{"等待确认的已不是端口 %d 的修改（原端口 %d），而是端口 %d 的修改（原端口 %d），所以没有确认。",
    "The change waiting is no longer the one to port %d (from port %d) but the one to port %d (from port %d), so nothing was confirmed."},
    kCaptionNotice, MB_ICONWARNING};
// The guard's state is for administrators only.
inline constexpr CPortMessage kNotElevated{{"需要管理员权限：请以管理员身份运行 Tavik。",
    "Administrator rights needed: run Tavik as administrator."}, kCaptionError, MB_ICONERROR};
// Filled with the pending port, then the old one.
inline constexpr CPortMessage kKeysChanged{{"监听键中的端口已不是等待确认的端口 %d，所以不能确认。\n\n不确认的话，Tavik 会在截止时间自动改回端口 %d。",
    "The listener keys no longer hold the pending port %d, so it cannot be confirmed.\n\nUnless you confirm, Tavik changes back to port %d at the deadline."}, kCaptionError,
    MB_ICONERROR};
// Filled with the old port, why, then the new port.
inline constexpr CPortMessage kRevertHeldUp{{"暂时不能改回端口 %d：%s\n\n为免无法连接，保留了端口 %d 和它的防火墙例外；原来的端口空出来后，自动改回会改回去。",
    "Cannot change back to port %d yet: %s\n\nSo that nobody is locked out, port %d and its firewall exceptions stay until the old port is free; then the automatic revert changes back."},
                                           kCaptionError, MB_ICONERROR};
inline constexpr CPortMessage kRevertBlocked{{"不能改回端口 %d：%s\n\n为免无法连接，保留了端口 %d 和它的防火墙例外。",
    "Cannot change back to port %d: %s\n\nSo that nobody is locked out, port %d and its firewall exceptions were kept."},
                                             kCaptionError, MB_ICONERROR};
inline constexpr CPortMessage kKept{{"已确认，远程桌面端口保持为 %d。",
    "Confirmed. The Remote Desktop port stays %d."}, kCaptionNotice, MB_ICONINFORMATION};
inline constexpr CPortMessage kReverted{{"已改回端口 %d，远程桌面服务已重新启动。",
    "Changed back to port %d. The Remote Desktop service has been restarted."}, kCaptionNotice, MB_ICONINFORMATION};
// Filled with the old port, why, then the new port.
inline constexpr CPortMessage kRevertedRestartFailed{{"已改回端口 %d，但重启远程桌面服务失败：%s\n\n端口 %d 的防火墙例外保留到服务重新启动为止。请重启计算机。",
    "Changed back to port %d, but the Remote Desktop service could not be restarted: %s\n\nThe firewall exceptions for port %d stay until the service restarts. Restart the computer."},
    kCaptionError, MB_ICONERROR};
inline constexpr CPortMessage kRevertFailed{{"无法改回原来的设置（错误 %d）。Tavik 的自动改回服务会再试。",
    "The previous settings could not be restored (error %d). Tavik's revert service will try again."},
                                            kCaptionError, MB_ICONERROR};
// Filled with the new port, the time left in seconds, then the old port.
inline constexpr CPortMessage kNotListening{{"远程桌面服务还没有在端口 %d 上监听，所以不能确认。\n\n不确认的话，Tavik 会在 %d 秒后自动改回端口 %d。",
    "The Remote Desktop service is not listening on port %d yet, so the change cannot be confirmed.\n\nUnless you confirm within %d seconds, Tavik changes back to port %d."},
    kCaptionError, MB_ICONERROR};

// Filled with the DLL's name.
inline constexpr CPortMessage kUnavailable{{"无法加载系统组件 %s，无法设置防火墙规则。端口未修改。",
    "The system component %s could not be loaded, so no firewall rules can be set. The port was not changed."}, kCaptionError,
                                           MB_ICONERROR};

// The registry records.
inline constexpr CPortMessage kReadOpenFailed{{"打开注册表失败",
    "Could not open the registry."}, kCaptionError, MB_ICONERROR};
inline constexpr CPortMessage kReadQueryFailed{{"获取键值失败",
    "Could not read the registry value."}, kCaptionError, MB_ICONERROR};
inline constexpr CPortMessage kWriteOpenFailed{{"打开远程桌面端口注册表失败",
    "Could not open the Remote Desktop port's registry key."}, kCaptionError, MB_ICONERROR};
// Asked before anything else: filled with the key, then the error.
inline constexpr CPortMessage kListenerKeyFailed{{"存放远程桌面端口的注册表项 HKEY_LOCAL_MACHINE\\%s 无法读写（错误 %d）。端口未修改。\n\n"
    "请检查这个注册表项是否存在，以及 Administrators 和 SYSTEM 是否有权修改它。",
    "The registry key HKEY_LOCAL_MACHINE\\%s, which holds the Remote Desktop port, cannot be read and written (error %d). The port was not changed.\n\n"
    "Check that the key exists and that Administrators and SYSTEM may change it."}, kCaptionError, MB_ICONERROR};
inline constexpr CPortMessage kWriteFailed{{"端口修改失败",
    "The port could not be changed."}, kCaptionError, MB_ICONERROR};
// One key written and the other's old value not put back: the keys disagree.
// Filled with the first key's path and port, then the second's.
inline constexpr CPortMessage kWriteSplit{{"端口修改失败，而且未能恢复原来的端口，两个监听键现在不一致：\n%s：%s\n%s：%s\n\n"
    "远程桌面服务读取的是第一个键。请把两个键的 PortNumber 改为同一个端口。",
    "The port could not be changed, and the previous port could not be put back either, so the two listener keys now disagree:\n%s: %s\n%s: %s\n\nThe Remote Desktop service reads the first key. Set PortNumber to the same port in both keys."},
    kCaptionError, MB_ICONERROR};
inline constexpr CText kNoPort{"不是有效的端口",
    "not a valid port"};
inline constexpr CPortMessage kFirewallAddFailed{{"添加防火墙例外失败",
    "Could not add the firewall exception."}, kCaptionError, MB_ICONERROR};
} // namespace port_msg
