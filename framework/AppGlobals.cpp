// What programs without a window use of the application too (tavikctl,
// the guard): kept apart from the window's part, so that linking these
// brings in no user32.
#include <winsock2.h>

#include "WinApp.h"

#include <cstdlib>

#include "Wide.h"

namespace afx_detail {
CWinApp* g_app = nullptr;
} // namespace afx_detail

using afx_detail::g_app;

namespace {
char g_moduleName[MAX_PATH];

void StopSockets() { ::WSACleanup(); }
} // namespace

CWinApp* AfxGetApp() noexcept { return g_app; }

HINSTANCE AfxGetInstanceHandle() noexcept
{
    return g_app && g_app->m_hInstance ? g_app->m_hInstance : ::GetModuleHandleW(nullptr);
}

const char* AfxGetAppName() noexcept
{
    if (g_app && g_app->m_pszAppName) return g_app->m_pszAppName;
    if (!g_moduleName[0]) {
        wchar_t path[MAX_PATH];
        DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) return "";
        const wchar_t* name = path + length;
        while (name > path && name[-1] != L'\\' && name[-1] != L'/') --name;
        lstrcpynA(g_moduleName, NarrowText(name), MAX_PATH);
        char* dot = g_moduleName + lstrlenA(g_moduleName);
        while (dot > g_moduleName && *dot != '.') --dot;
        if (dot > g_moduleName) *dot = '\0';
    }
    return g_moduleName;
}

BOOL AfxSocketInit(WSAData* data)
{
    WSADATA local;
    if (!data) data = &local;
    if (::WSAStartup(MAKEWORD(2, 2), data) != 0) return FALSE;
    if (LOBYTE(data->wVersion) != 2 || HIBYTE(data->wVersion) != 2) {
        ::WSACleanup();
        return FALSE;
    }
    std::atexit(StopSockets);
    return TRUE;
}
