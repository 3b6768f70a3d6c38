// The platform the program stands on: the code page, string resources, the
// library's message box and the sockets layer.
#include <winsock2.h>

#include <gtest/gtest.h>

#include "MessageBoxWatcher.h"
#include "String.h"
#include "WinApp.h"
#include "resource.h"

namespace {
std::string Hex(const char* s)
{
    std::string out;
    char buf[4];
    for (; *s; ++s) {
        snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(*s));
        out += buf;
    }
    return out;
}
} // namespace

TEST(Platform, AnsiCodePageIs936)
{
    // Every narrow text of the program is code page 936; a wrong locale
    // would garble them all, so say so here first.
    ASSERT_EQ(::GetACP(), 936u) << "run Wine with LC_ALL=zh_CN.UTF-8";
    EXPECT_EQ(Hex("请输入端口号"), "C7EBCAE4C8EBB6CBBFDABAC5");
}

TEST(Platform, LoadStringReadsTheStringTable)
{
    CString s;
    ASSERT_TRUE(s.LoadString(IDS_ABOUTBOX));
    // 关于 Tavik(&A)...
    EXPECT_EQ(Hex(s), "B9D8D3DA20546176696B282641292E2E2E");
    EXPECT_EQ(s.GetLength(), 17);

    EXPECT_FALSE(s.LoadString(9999));
    EXPECT_TRUE(s.IsEmpty());
}

TEST(Platform, AfxMessageBoxShowsAStringWithTheAppNameAndAWarning)
{
    MessageBoxWatcher watcher;
    watcher.Answer({IDOK});
    EXPECT_EQ(AfxMessageBox(IDP_SOCKETS_INIT_FAILED, MB_OK), IDOK);
    ASSERT_TRUE(watcher.WaitForBoxes(1));
    SeenBox box = watcher.Seen()[0];
    EXPECT_EQ(box.text, L"Windows 通信端口初始化失败。");
    EXPECT_EQ(box.caption, L"framework_win_test");
    EXPECT_EQ(box.icon, static_cast<UINT>(MB_ICONWARNING));
    EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
    EXPECT_EQ(box.owner, nullptr);
}

TEST(Platform, AfxSocketInitStartsWindowsSockets)
{
    WSADATA data{};
    ASSERT_TRUE(AfxSocketInit(&data));
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_NE(s, INVALID_SOCKET);
    ::closesocket(s);
}
