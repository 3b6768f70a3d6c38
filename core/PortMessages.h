// Every text the port change shows, with its caption and style. "%d" is the
// new port.
#pragma once

#include <windows.h>

struct CPortMessage {
    const char* text;
    const char* caption;
    UINT style;
};

namespace port_msg {
inline constexpr char kCaptionError[] = "错误";
inline constexpr char kCaptionInput[] = "端口输入错误";
inline constexpr char kCaptionNotice[] = "提示";

// The change itself.
inline constexpr CPortMessage kEmptyBox{"请输入端口号", kCaptionInput, MB_ICONERROR};
inline constexpr CPortMessage kOutOfRange{"端口号必须在 10 到 65535 之间", kCaptionError, MB_ICONERROR};
inline constexpr CPortMessage kInUse{"输入的端口与正在使用的端口一致，请重新输入。", kCaptionInput,
                                     MB_ICONERROR};
inline constexpr CPortMessage kTaken{"端口 %d 已被其他程序占用，请换一个端口。", kCaptionInput, MB_ICONERROR};
inline constexpr CPortMessage kReserved{"端口 %d 被系统保留，不能使用。", kCaptionInput, MB_ICONERROR};
inline constexpr CPortMessage kConfirm{"确定修改远程桌面端口为 %d 吗？", kCaptionNotice,
                                       MB_OKCANCEL | MB_ICONQUESTION};
inline constexpr CPortMessage kDoneWithFirewall{
    "远程桌面端口已经更改为： %d\n\n同时已将新端口添加到防火墙例外，请重启计算机使新端口生效",
    kCaptionNotice, MB_ICONINFORMATION};
inline constexpr CPortMessage kDone{"远程桌面端口已经更改为： %d\n\n请重启计算机使新端口生效",
                                    kCaptionNotice, MB_ICONINFORMATION};

// The registry records.
inline constexpr CPortMessage kReadOpenFailed{"打开注册表失败", kCaptionError, MB_ICONERROR};
inline constexpr CPortMessage kReadQueryFailed{"获取键值失败", kCaptionError, MB_ICONERROR};
inline constexpr CPortMessage kWriteOpenFailed{"打开远程桌面端口注册表失败", kCaptionError, MB_ICONERROR};
inline constexpr CPortMessage kWriteFailed{"端口修改失败", kCaptionError, MB_ICONERROR};
// One key written and the other's old value not put back: the keys disagree.
// Filled with the first key's path and port, then the second's.
inline constexpr CPortMessage kWriteSplit{
    "端口修改失败，而且未能恢复原来的端口，两个监听键现在不一致：\n%s：%s\n%s：%s\n\n"
    "远程桌面服务读取的是第一个键。请把两个键的 PortNumber 改为同一个端口。",
    kCaptionError, MB_ICONERROR};
inline constexpr char kNoPort[] = "不是有效的端口";
inline constexpr CPortMessage kFirewallAddFailed{"添加防火墙例外失败", kCaptionError, MB_ICONERROR};
} // namespace port_msg
