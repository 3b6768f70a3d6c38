// Expected message boxes, checked against what a MessageBoxWatcher saw.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Lang.h"
#include "MessageBoxWatcher.h"

// Builds the message boxes a test expects, in whichever language Tr gives, and compares them with
// the boxes a watcher recorded. The builders in namespace box fill an ExpectedBox, many of them
// through Error, InputError or Notice, which fix the caption, icon and buttons so that only the
// text varies. A test lists the results in the order the boxes should appear and hands them with
// the recorded SeenBox list to ExpectBoxes, which pairs them by position. Texts are compared
// whole, so a changed word, line break or number in a program message has to be changed here too.
struct ExpectedBox {
    std::wstring text;
    std::wstring caption;
    UINT icon;
    // Compared as a vector, so order counts as well as content: {IDYES, IDNO} does not match
    // {IDNO, IDYES}.
    std::vector<int> buttons;
};

// The builders below copy these lists, some while namespace-scope constants are being initialised,
// so both definitions have to stay above those constants.
inline const std::vector<int> kOk{IDOK};
inline const std::vector<int> kOkCancel{IDOK, IDCANCEL};

// This machine's name, as the client's command names it.
inline std::wstring MachineNameW()
{
    wchar_t name[256];
    // In characters, not bytes, and including the terminating null. The call overwrites it with
    // the length, so it has to be set before each call.
    DWORD size = 256;
    // When the name cannot be read, the result is localhost. Either way the text is copied into
    // the returned string before the local buffer goes out of scope.
    return ::GetComputerNameExW(ComputerNameDnsHostname, name, &size) ? name : L"localhost";
}
// The line that tells the client how to reach the new port.
inline std::wstring ClientHint(int port)
{
    // Only the lead-in is translated; the address is the same in both languages. On a machine
    // named HOST1, port 3390 gives "To connect, use: mstsc /v:HOST1:3390".
    return Tr(L"连接时请用：mstsc /v:", L"To connect, use: mstsc /v:") + MachineNameW() + L":" + std::to_wstring(port);
}

// The code page 936 bytes of a text, as Windows itself encodes it.
inline std::string Cp936(const std::wstring& text) { return Cp936Text(text); }

// Returns void because a fatal gtest assertion needs that. Such a failure leaves only this
// function, so a caller that must stop as well has to check HasFatalFailure.
inline void ExpectBoxes(const std::vector<SeenBox>& seen, const std::vector<ExpectedBox>& expected)
{
    // Fatal, because the loop runs to the size of seen and indexes expected with the same i: with
    // 3 boxes seen and 2 expected, expected[2] would be read past the end.
    ASSERT_EQ(seen.size(), expected.size()) << "number of message boxes";
    for (size_t i = 0; i < seen.size(); ++i) {
        // Counts from 1 in the failure message, so index 0 is reported as "message box 1". The
        // checks below do not stop at a mismatch, so one run reports the differences in every box.
        SCOPED_TRACE("message box " + std::to_string(i + 1));
        EXPECT_EQ(seen[i].text, expected[i].text);
        // Where the ANSI code page is 936, the box's narrow text is the
        // program's own bytes.
        if (::GetACP() == 936) {
            // Checked on top of the wide text: the expected text is encoded to code page 936 and
            // compared byte for byte.
            EXPECT_EQ(seen[i].textBytes, Cp936(expected[i].text));
        }
        EXPECT_EQ(seen[i].caption, expected[i].caption);
        EXPECT_EQ(seen[i].icon, expected[i].icon);
        EXPECT_EQ(seen[i].buttons, expected[i].buttons);
    }
}

// The boxes a test expects, named once.
namespace box {
inline const std::wstring& NoticeCaption()
{
    static const std::wstring caption = Tr(L"提示", L"Notice");
    return caption;
}
inline ExpectedBox Error(const std::wstring& text) { return {text, Tr(L"错误", L"Error"), MB_ICONERROR, kOk}; }
inline ExpectedBox InputError(const std::wstring& text)
{
    return {text, Tr(L"端口输入错误", L"Invalid port"), MB_ICONERROR, kOk};
}
inline ExpectedBox Notice(const std::wstring& text) { return {text, NoticeCaption(), MB_ICONINFORMATION, kOk}; }
inline ExpectedBox Question(int port)
{
    const std::wstring p = std::to_wstring(port);
    return {Tr(L"确定修改远程桌面端口为 " + p + L" 吗？", L"Change the Remote Desktop port to " + p + L"?"),
            NoticeCaption(), MB_ICONQUESTION, kOkCancel};
}
inline ExpectedBox DoneWithFirewall(int port)
{
    const std::wstring p = std::to_wstring(port);
    return Notice(Tr(L"远程桌面端口已经更改为： " + p + L"\n\n同时已将新端口添加到防火墙例外，请重启计算机使新端口生效",
                     L"Port " + p + L" is now set for Remote Desktop and has been added to the firewall exceptions. "
                                    L"Restart the computer for it to take effect."));
}
// After a completed change from the dialog: apply it now? No is the default.
inline ExpectedBox ApplyNow(int port, int previousPort)
{
    const std::wstring p = std::to_wstring(port), old = std::to_wstring(previousPort);
    return {Tr(L"现在重启远程桌面服务，让端口 " + p +
                   L" 立即生效吗？\n\n当前的远程桌面连接会断开。如果 5 分钟内没有通过新端口确认，Tavik 会自动改回端口 " + old +
                   L"。",
               L"Restart the Remote Desktop service now, so that port " + p +
                   L" takes effect at once?\n\nCurrent Remote Desktop connections will be dropped. Unless the new port "
                   L"is confirmed within 5 minutes, Tavik changes back to port " + old + L".") +
                L"\n\n" + ClientHint(port),
            NoticeCaption(), MB_ICONQUESTION, {IDYES, IDNO}};
}
// What set, status and the keep question say of the old port where the
// listener is the tests' usual stand-in (LocalSystem, SID type none), which
// no filter could tell from other programs: held, not reserved.
inline std::wstring OldPortHeldNotReserved(int previousPort)
{
    const std::wstring old = std::to_wstring(previousPort);
    return Tr(L"原端口 " + old + L" 没有被 Windows 筛选平台保留：远程桌面服务的令牌中没有它自己的服务 SID（它的 SID 类型为“无”），"
                  L"筛选器无法把它与其他程序区分开。远程桌面服务离开它以后，由 Tavik 的自动改回服务自己占住它，直到这个修改被确认或改回。",
              L"The old port " + old + L" is not reserved by the Windows Filtering Platform: the Remote Desktop service's "
                  L"token does not carry its own service SID (its SID type is none), so no filter can tell it from other "
                  L"programs. Once the Remote Desktop service has left it, Tavik's revert service holds it itself until "
                  L"this change is confirmed or goes back.");
}
// What confirms a change, as its boxes and tavikctl say it.
inline const std::wstring kWhatConfirmsZh = L"确认方式：管理员从其他计算机通过新端口连上远程桌面，会话保持 30 秒；或者手动确认：在 Tavik 的窗口中选择“是”，或运行 tavikctl confirm。通过网关或 NAT 连接时，只能手动确认。";
inline const std::wstring kWhatConfirmsEn = L"What confirms it: an administrator's Remote Desktop session through the new port from another computer that stays 30 seconds, or a confirmation by hand: Yes in Tavik's window, or tavikctl confirm. Through a gateway or a NAT, only a confirmation by hand counts.";
// ownerKnown: the system's tables say the listener owns the socket, which
// Wine's never do. Then what is said of the old port.
inline std::wstring KeepNewPortText(int port, int secondsLeft, int previousPort, bool ownerKnown = false)
{
    const std::wstring p = std::to_wstring(port), left = std::to_wstring(secondsLeft),
                       old = std::to_wstring(previousPort);
    const std::wstring held = L"\n\n" + OldPortHeldNotReserved(previousPort);
    if (!ownerKnown)
        return Tr(L"有程序在新端口 " + p +
                      L" 上监听，但系统无法确认它就是远程桌面服务。\n\n如果你是通过新端口连上来的，请选择“是”保留新端口。不确认的"
                      L"话，Tavik 会在 " + left + L" 秒后自动改回端口 " + old + L"。\n\n管理员从其他计算机通过新端口连上的远程桌面会话保持 30 秒后，也会确认新端口；通过网关或 NAT 连接时不会，只能手动确认（选择“是”，或运行 tavikctl confirm）。",
                  L"Something listens on the new port " + p +
                      L", but the system cannot tell whether it is the Remote Desktop service.\n\nIf you connected "
                      L"through the new port, choose Yes to keep it. Unless you confirm within " + left +
                      L" seconds, Tavik changes back to port " + old + L".\n\nAn administrator's Remote Desktop session through the new port from another computer also confirms it once it has stayed 30 seconds; through a gateway or a NAT it does not, and only a confirmation by hand counts (Yes here, or tavikctl confirm).") +
               held;
    return Tr(L"远程桌面服务已在新端口 " + p +
                  L" 上监听。\n\n如果你是通过新端口连上来的，请选择“是”保留新端口。不确认的话，Tavik 会在 " + left +
                  L" 秒后自动改回端口 " + old + L"。\n\n管理员从其他计算机通过新端口连上的远程桌面会话保持 30 秒后，也会确认新端口；通过网关或 NAT 连接时不会，只能手动确认（选择“是”，或运行 tavikctl confirm）。",
              L"The Remote Desktop service is now listening on the new port " + p +
                  L".\n\nIf you connected through the new port, choose Yes to keep it. Unless you confirm within " +
                  left + L" seconds, Tavik changes back to port " + old + L".\n\nAn administrator's Remote Desktop session through the new port from another computer also confirms it once it has stayed 30 seconds; through a gateway or a NAT it does not, and only a confirmation by hand counts (Yes here, or tavikctl confirm).") +
           held;
}
inline ExpectedBox KeepNewPort(int port, int secondsLeft, int previousPort)
{
    return {KeepNewPortText(port, secondsLeft, previousPort), NoticeCaption(), MB_ICONQUESTION, {IDYES, IDNO}};
}
// After No to applying now: the change waits for the next start, under the guard.
inline ExpectedBox ArmedForNextStart(int port, int previousPort)
{
    const std::wstring p = std::to_wstring(port), old = std::to_wstring(previousPort);
    return Notice(Tr(L"端口 " + p + L" 将在下次重启计算机后生效。\n\n重启后 10 分钟内需要确认新端口，否则 Tavik 会自动改回端口 " +
                         old + L"。\n\n" + kWhatConfirmsZh,
                     L"Port " + p +
                         L" takes effect after the next restart of the computer.\n\nAfter the restart, the new port must "
                         L"be confirmed within 10 minutes, or Tavik changes back to port " + old + L".\n\n" +
                         kWhatConfirmsEn) +
                  L"\n\n" + ClientHint(port));
}
// Why a change cannot be guarded where no listener runs.
inline const std::wstring kNotListeningWhy =
    Tr(L"远程桌面服务没有在任何端口上监听，没有可以改回的端口。",
       L"the Remote Desktop service is not listening on any port, so there is no port to change back to.");
// Before anything is written: the change cannot be guarded; change it all
// the same? No is the default.
inline ExpectedBox Unguarded(int port, const std::wstring& why = kNotListeningWhy)
{
    const std::wstring p = std::to_wstring(port);
    return {Tr(L"无法启用自动改回：" + why + L"\n\n如果仍然修改，新端口 " + p +
                   L" 会在远程桌面服务下次监听时生效；那时如果无法通过新端口连接，没有任何程序会把端口改回来。\n\n仍然修改吗？",
               L"Automatic revert cannot be set up: " + why + L"\n\nIf you change it all the same, the new port " + p +
                   L" takes effect when the Remote Desktop service next listens; if the new port cannot be reached "
                   L"then, nothing changes it back.\n\nChange it all the same?"),
            NoticeCaption(), MB_ICONWARNING, {IDYES, IDNO}};
}
// The guard could not be armed: nothing was written.
inline ExpectedBox ArmFailed(const std::wstring& why)
{
    return Error(Tr(L"无法启用自动改回：" + why + L"\n\n为免无法连接，没有做任何更改。",
                    L"Automatic revert could not be set up: " + why + L"\n\nSo that nobody is locked out, nothing "
                                                                      L"was changed."));
}
// Change back, from the system menu, asked first. No is the default.
inline ExpectedBox AskRevert(int previousPort)
{
    const std::wstring old = std::to_wstring(previousPort);
    return {Tr(L"现在改回端口 " + old + L" 吗？\n\n如果远程桌面服务已离开原来的端口，它会重新启动，当前的远程桌面连接会断开。",
               L"Change back to port " + old + L" now?\n\nIf the Remote Desktop service has left that port, it is "
                                               L"restarted, and current Remote Desktop connections are dropped."),
            NoticeCaption(), MB_ICONQUESTION, {IDYES, IDNO}};
}
// The lockout check's question: its findings, a line each. No is the default.
inline ExpectedBox LockoutRisk(const std::wstring& lines)
{
    return {lines + Tr(L"\n\n修改后可能无法通过新端口连接远程桌面。仍要修改吗？",
                       L"\n\nRemote Desktop may not be reachable through the new port after the change. Change it anyway?"),
            NoticeCaption(), MB_ICONWARNING, {IDYES, IDNO}};
}
// The dialog's refusal of a second change while one waits.
inline ExpectedBox PendingInDialog(int port)
{
    const std::wstring p = std::to_wstring(port);
    return Notice(Tr(L"端口 " + p +
                         L" 的修改还在等待确认。请先在窗口的系统菜单中选择“保留新端口”或“改回原来的端口”，然后再修改。",
                     L"The change to port " + p +
                         L" is still waiting for confirmation. First choose \"Keep the new port\" or \"Change back to the "
                         L"previous port\" in the window's system menu, then make another change."));
}
inline ExpectedBox Done(int port)
{
    const std::wstring p = std::to_wstring(port);
    return Notice(Tr(L"远程桌面端口已经更改为： " + p + L"\n\n请重启计算机使新端口生效",
                     L"Port " + p + L" is now set for Remote Desktop. Restart the computer for it to take effect."));
}
inline ExpectedBox Taken(int port)
{
    const std::wstring p = std::to_wstring(port);
    return InputError(Tr(L"端口 " + p + L" 已被其他程序占用，请换一个端口。",
                         L"Port " + p + L" is in use by another program. Choose another port."));
}
inline ExpectedBox Reserved(int port)
{
    const std::wstring p = std::to_wstring(port);
    return InputError(Tr(L"端口 " + p + L" 被系统保留，不能使用。",
                         L"Port " + p + L" is reserved by the system and cannot be used."));
}
inline const std::wstring kNotAnIntegerText = Tr(L"请输入一个整数。", L"Enter a whole number.");
inline ExpectedBox NotAnInteger(const wchar_t* appName) { return {kNotAnIntegerText, appName, MB_ICONWARNING, kOk}; }

inline const ExpectedBox kEmpty = InputError(Tr(L"请输入端口号", L"Enter a port number."));
inline const ExpectedBox kRange = Error(Tr(L"端口号必须在 10 到 65535 之间", L"Enter a port between 10 and 65535."));
inline const ExpectedBox kInUse =
    InputError(Tr(L"输入的端口与正在使用的端口一致，请重新输入。", L"That is the port in use now. Enter another one."));
inline const ExpectedBox kReadOpenFailed = Error(Tr(L"打开注册表失败", L"Could not open the registry."));
inline const ExpectedBox kReadQueryFailed = Error(Tr(L"获取键值失败", L"Could not read the registry value."));
inline const ExpectedBox kWriteOpenFailed =
    Error(Tr(L"打开远程桌面端口注册表失败", L"Could not open the Remote Desktop port's registry key."));
// The listener keys' paths, as the change names them.
inline const std::wstring kListenerKeyPath = L"SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp";
inline const std::wstring kListenerKey2Path = L"SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\Wds\\rdpwd\\Tds\\tcp";
// A listener key that cannot be read and written, told before any question.
inline ExpectedBox ListenerKeyFailed(const std::wstring& key, int error)
{
    const std::wstring e = std::to_wstring(error);
    return Error(Tr(L"存放远程桌面端口的注册表项 HKEY_LOCAL_MACHINE\\" + key + L" 无法读写（错误 " + e +
                        L"）。端口未修改。\n\n请检查这个注册表项是否存在，以及 Administrators 和 SYSTEM 是否有权修改它。",
                    L"The registry key HKEY_LOCAL_MACHINE\\" + key +
                        L", which holds the Remote Desktop port, cannot be read and written (error " + e +
                        L"). The port was not changed.\n\nCheck that the key exists and that Administrators and SYSTEM "
                        L"may change it."));
}
inline const ExpectedBox kWriteFailed = Error(Tr(L"端口修改失败", L"The port could not be changed."));
inline const ExpectedBox kFirewallAddFailed = Error(Tr(L"添加防火墙例外失败", L"Could not add the firewall exception."));
} // namespace box
