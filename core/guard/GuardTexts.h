// What the guard says: its service's name and description, why it could
// not be armed, why going back waits, where the listener was seen instead
// of the new port, and whether the old port is reserved. In both languages,
// in code page 936.
#pragma once

#include "Language.h"

namespace guard_msg {
// The service, for whoever looks at the services.
inline constexpr CText kGuardDisplayName{"Tavik 端口自动改回",
    "Tavik port revert"};
inline constexpr CText kGuardDescription{"远程桌面端口的修改等待确认期间，如果没有人确认，就改回原来的端口、防火墙例外和规则。确认或改回后自行删除。",
    "While a change of the Remote Desktop port waits for confirmation: unless it is confirmed in time, changes back to the previous port, firewall exceptions and rules. Removes itself once the change is kept or undone."};

// Arming failures, for DescribeArmFailure.
inline constexpr CText kArmUnsafe{"这个 Tavik 不带自身的校验值，而它所在的文件夹 %s 允许管理员以外的用户写入或改名，程序可能被替换。请用 MSI 安装 Tavik，或把它放到 C:\\Program Files\\Tavik 再试。",
    "this Tavik carries no digest of its own, and users other than administrators may write to or rename its folder %s, so the program could be replaced. Install Tavik with the MSI, or put it in C:\\Program Files\\Tavik, and try again."};
inline constexpr CText kArmReplaced{"Tavik 的程序文件在它启动后被更改或替换，已不是正在运行的程序，不能作为自动改回服务运行。请从可信的来源重新获取 Tavik 再试。",
    "Tavik's program file was changed or replaced after it started and is no longer the program that runs, so it cannot run as the revert service. Get Tavik again from a trusted source and try again."};
inline constexpr CText kArmNoWayBack{"两个监听键中有一个的 PortNumber 不是有效的端口，没有可以改回的端口。",
    "the PortNumber of one of the two listener keys is not a valid port, so there is no port to change back to."};
inline constexpr CText kArmNotListening{"远程桌面服务没有在任何端口上监听，没有可以改回的端口。",
    "the Remote Desktop service is not listening on any port, so there is no port to change back to."};
inline constexpr CText kArmNotElevated{"这个程序没有以管理员身份运行。",
    "this program is not running as administrator."};
inline constexpr CText kArmPending{"已有一个端口修改正在等待确认。",
    "a port change is already waiting for confirmation."};
// Filled with the key under HKEY_LOCAL_MACHINE, then the error.
inline constexpr CText kArmReadKey{"无法读取注册表项 HKEY_LOCAL_MACHINE\\%s（错误 %lu），所以无法记录当前设置。",
    "could not read the registry key HKEY_LOCAL_MACHINE\\%s (error %lu), so the current settings cannot be recorded."};
inline constexpr CText kArmReadRules{"无法读取防火墙中 Tavik 的规则（错误 0x%08lX），所以无法记录当前设置。",
    "could not read Tavik's rules in the firewall (error 0x%08lX), so the current settings cannot be recorded."};
// Filled with the key under HKEY_LOCAL_MACHINE, then the error.
inline constexpr CText kArmState{"无法在注册表项 HKEY_LOCAL_MACHINE\\%s 中记录当前设置（错误 %lu）。请检查 Administrators 和 SYSTEM 是否有权修改这个注册表项。",
    "could not record the current settings in the registry key HKEY_LOCAL_MACHINE\\%s (error %lu). Check that Administrators and SYSTEM may change this key."};
// Filled with the folder, then the error.
inline constexpr CText kArmFolder{"无法创建 Tavik 的程序文件夹 %s（错误 %lu）。请检查 Administrators 和 SYSTEM 是否有权在它的上级文件夹中创建文件夹。",
    "could not create Tavik's program folder %s (error %lu). Check that Administrators and SYSTEM may create folders in the folder above it."};
// Filled with the folder, then which of the reasons below holds.
inline constexpr CText kArmFolderTaken{"%s 已经存在，但不能用作 Tavik 的程序文件夹：%s请查看它是什么；如果不需要，删除它再试。",
    "%s is there already but cannot serve as Tavik's program folder: %s See what it is, and if it is not needed, delete it and try again."};
inline constexpr CText kTakenFile{"它是一个文件，不是文件夹。",
    "it is a file, not a folder."};
inline constexpr CText kTakenLink{"它是一个指向别处的链接。",
    "it is a link to another place."};
inline constexpr CText kTakenOpen{"管理员以外的用户可以修改它，而它里面已有内容。",
    "users other than administrators may change it, and it holds something."};
inline constexpr CText kTakenInherited{"它是重新创建的，但从上级文件夹继承了管理员以外的用户修改它的权限。",
    "it was made anew, but it inherits from the folder above it a right of users other than administrators to change it."};
inline constexpr CText kTakenRemade{"Tavik 重新创建它的同时，另一个程序也创建或删除了它。",
    "another program made or removed it in the moment Tavik was making it anew."};
// Filled with the copy's path, then the error.
inline constexpr CText kArmCopy{"无法把自动改回程序复制到 %s（错误 %lu）。请检查磁盘空间，以及是否有安全软件阻止了复制。",
    "could not copy the revert program to %s (error %lu). Check the free disk space, and whether a security product blocked the copy."};
// Filled with the service's name, then the error.
inline constexpr CText kArmService{"无法安装自动改回服务 %s（错误 %lu）。请检查这台计算机是否允许管理员安装服务。",
    "could not install the revert service %s (error %lu). Check that administrators may install services on this computer."};
inline constexpr CText kArmStart{"无法启动自动改回服务 %s（错误 %lu）。Windows 的系统日志中可能记有原因。",
    "could not start the revert service %s (error %lu). The System log in Event Viewer may tell why."};

// Why a revert did not go back, for the outcome's detail.
inline constexpr CText kBlockedByProcess{"端口 %d 已被进程 %lu 占用。",
    "port %d is in use by process %lu."};
// Filled with the port, the process, then its program.
inline constexpr CText kBlockedByAdminsOwn{"端口 %d 已被进程 %lu（%s）占用，它以系统或管理员的权限运行。",
    "port %d is in use by process %lu (%s), which runs with the system's or an administrator's rights."};
inline constexpr CText kBlockedByUnknown{"端口 %d 已被其他程序占用或被系统保留。",
    "port %d is in use by another program or reserved by the system."};

// Filled with the process, its program and the port.
inline constexpr CText kEndedTaker{"进程 %lu（%s）在没有管理员权限的情况下占用了端口 %d，阻碍改回，Tavik 结束了它。",
    "Process %lu (%s) had taken port %d without an administrator's rights, in the way back, so Tavik ended it."};

// Where the listener was seen, after a restart for the new port.
inline constexpr CText kSeenNowhere{"它现在没有在任何端口上监听。",
    "it listens on no port now."};
// Filled with the port.
inline constexpr CText kSeenOn{"它现在在端口 %d 上监听。",
    "it listens on port %d now."};
inline constexpr CText kSeenUnknown{"系统无法说明它现在在哪个端口上监听。",
    "the system cannot tell which port it listens on now."};

// The old port's reservation (OldPortReservation.h), for status, set and
// the dialog. Filled with the old port.
inline constexpr CText kOldPortReserved{"原端口 %d 已由 Windows 筛选平台保留：在这个修改被确认或改回之前，只有远程桌面服务和系统能使用它。",
    "The old port %d is reserved by the Windows Filtering Platform: until this change is confirmed or goes back, only the Remote Desktop service and the system can use it."};
// Filled with the old port, then why.
inline constexpr CText kOldPortNotReserved{"原端口 %d 没有被 Windows 筛选平台保留：%s远程桌面服务离开它以后，由 Tavik 的自动改回服务自己占住它，直到这个修改被确认或改回。",
    "The old port %d is not reserved by the Windows Filtering Platform: %s Once the Remote Desktop service has left it, Tavik's revert service holds it itself until this change is confirmed or goes back."};
// Why not, filled with the error.
inline constexpr CText kReserveNoEngine{"无法使用筛选引擎（错误 %lu）。",
    "the filter engine cannot be used (error %lu)."};
inline constexpr CText kReserveRefused{"筛选引擎没有接受 Tavik 的筛选器（错误 0x%08lX）。",
    "the filter engine did not accept Tavik's filters (error 0x%08lX)."};
inline constexpr CText kReserveNoServiceSid{"远程桌面服务的令牌中没有它自己的服务 SID（它的 SID 类型为“无”），筛选器无法把它与其他程序区分开。",
    "the Remote Desktop service's token does not carry its own service SID (its SID type is none), so no filter can tell it from other programs."};
// Armed a moment ago, or by an earlier version.
inline constexpr CText kReserveNotYet{"Tavik 还没有为它放置筛选器。",
    "Tavik has not placed filters for it."};
inline constexpr CText kReserveSidUnknown{"无法读取远程桌面服务的服务 SID（错误 %lu）。",
    "the Remote Desktop service's service SID cannot be read (error %lu)."};
} // namespace guard_msg
