// Expected message boxes, checked against what a MessageBoxWatcher saw.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MessageBoxWatcher.h"

struct ExpectedBox {
    std::wstring text;
    std::wstring caption;
    UINT icon;
    std::vector<int> buttons;
};

inline const std::vector<int> kOk{IDOK};
inline const std::vector<int> kOkCancel{IDOK, IDCANCEL};

// This machine's name, as the client's command names it.
inline std::wstring MachineNameW()
{
    wchar_t name[256];
    DWORD size = 256;
    return ::GetComputerNameExW(ComputerNameDnsHostname, name, &size) ? name : L"localhost";
}
// The line that tells the client how to reach the new port.
inline std::wstring ClientHint(int port)
{
    return L"连接时请用：mstsc /v:" + MachineNameW() + L":" + std::to_wstring(port);
}

// The code page 936 bytes of a text, as Windows itself encodes it.
inline std::string Cp936(const std::wstring& text) { return Cp936Text(text); }

inline void ExpectBoxes(const std::vector<SeenBox>& seen, const std::vector<ExpectedBox>& expected)
{
    ASSERT_EQ(seen.size(), expected.size()) << "number of message boxes";
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE("message box " + std::to_string(i + 1));
        EXPECT_EQ(seen[i].text, expected[i].text);
        EXPECT_EQ(seen[i].textBytes, Cp936(expected[i].text));
        EXPECT_EQ(seen[i].caption, expected[i].caption);
        EXPECT_EQ(seen[i].icon, expected[i].icon);
        EXPECT_EQ(seen[i].buttons, expected[i].buttons);
    }
}

// The boxes a test expects, named once.
namespace box {
inline ExpectedBox Error(const wchar_t* text) { return {text, L"错误", MB_ICONERROR, kOk}; }
inline ExpectedBox InputError(const wchar_t* text) { return {text, L"端口输入错误", MB_ICONERROR, kOk}; }
inline ExpectedBox Question(int port)
{
    return {L"确定修改远程桌面端口为 " + std::to_wstring(port) + L" 吗？", L"提示",
            MB_ICONQUESTION, kOkCancel};
}
inline ExpectedBox DoneWithFirewall(int port)
{
    return {L"远程桌面端口已经更改为： " + std::to_wstring(port) +
                L"\n\n同时已将新端口添加到防火墙例外，请重启计算机使新端口生效",
            L"提示", MB_ICONINFORMATION, kOk};
}
// After a completed change from the dialog: apply it now? No is the default.
inline ExpectedBox ApplyNow(int port, int previousPort)
{
    return {L"现在重启远程桌面服务，让端口 " + std::to_wstring(port) +
                L" 立即生效吗？\n\n当前的远程桌面连接会断开。如果 5 分钟内没有通过新端口确认，Tavik 会自动改回端口 " +
                std::to_wstring(previousPort) + L"。\n\n" + ClientHint(port),
            L"提示", MB_ICONQUESTION, {IDYES, IDNO}};
}
inline std::wstring KeepNewPortText(int port, int secondsLeft, int previousPort)
{
    return L"远程桌面服务已在新端口 " + std::to_wstring(port) +
           L" 上监听。\n\n如果你是通过新端口连上来的，请选择“是”保留新端口。不确认的话，Tavik 会在 " +
           std::to_wstring(secondsLeft) + L" 秒后自动改回端口 " + std::to_wstring(previousPort) + L"。";
}
inline ExpectedBox KeepNewPort(int port, int secondsLeft, int previousPort)
{
    return {KeepNewPortText(port, secondsLeft, previousPort), L"提示", MB_ICONQUESTION, {IDYES, IDNO}};
}
// After No to applying now: the change waits for the next start, under the guard.
inline ExpectedBox ArmedForNextStart(int port, int previousPort)
{
    return {L"端口 " + std::to_wstring(port) +
                L" 将在下次重启计算机后生效。\n\n重启后，只要在 10 分钟内通过新端口连上远程桌面，新端口就会保留；否则 Tavik "
                L"会自动改回端口 " +
                std::to_wstring(previousPort) + L"。\n\n" + ClientHint(port),
            L"提示", MB_ICONINFORMATION, kOk};
}
// The lockout check's question: its findings, a line each. No is the default.
inline ExpectedBox LockoutRisk(const std::wstring& lines)
{
    return {lines + L"\n\n修改后可能无法通过新端口连接远程桌面。仍要修改吗？", L"提示", MB_ICONWARNING, {IDYES, IDNO}};
}
// The dialog's refusal of a second change while one waits.
inline ExpectedBox PendingInDialog(int port)
{
    return {L"端口 " + std::to_wstring(port) +
                L" 的修改还在等待确认。请先在窗口的系统菜单中选择“保留新端口”或“改回原来的端口”，然后再修改。",
            L"提示", MB_ICONINFORMATION, kOk};
}
inline ExpectedBox Done(int port)
{
    return {L"远程桌面端口已经更改为： " + std::to_wstring(port) + L"\n\n请重启计算机使新端口生效", L"提示",
            MB_ICONINFORMATION, kOk};
}
inline ExpectedBox Taken(int port)
{
    return InputError((L"端口 " + std::to_wstring(port) + L" 已被其他程序占用，请换一个端口。").c_str());
}
inline ExpectedBox Reserved(int port)
{
    return InputError((L"端口 " + std::to_wstring(port) + L" 被系统保留，不能使用。").c_str());
}
inline ExpectedBox NotAnInteger(const wchar_t* appName) { return {L"请输入一个整数。", appName, MB_ICONWARNING, kOk}; }

inline const ExpectedBox kEmpty = InputError(L"请输入端口号");
inline const ExpectedBox kRange = Error(L"端口号必须在 10 到 65535 之间");
inline const ExpectedBox kInUse = InputError(L"输入的端口与正在使用的端口一致，请重新输入。");
inline const ExpectedBox kReadOpenFailed = Error(L"打开注册表失败");
inline const ExpectedBox kReadQueryFailed = Error(L"获取键值失败");
inline const ExpectedBox kWriteOpenFailed = Error(L"打开远程桌面端口注册表失败");
inline const ExpectedBox kFirewallAddFailed = Error(L"添加防火墙例外失败");
} // namespace box
