#include <winsock2.h>

#include "WinApp.h"

#include <cstdlib>

#include "Language.h"
#include "String.h"
#include "Wide.h"
#include "Wnd.h"

namespace {
CWinApp* g_app = nullptr;
char g_moduleName[MAX_PATH];

void StopSockets() { ::WSACleanup(); }
} // namespace

CWinApp::CWinApp(const char* appName) noexcept : m_pszAppName(appName) { g_app = this; }

CWinApp::~CWinApp()
{
    if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::Run()
{
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return ExitInstance();
}

int CWinApp::ExitInstance() { return 0; }

BOOL CWinApp::OnCmdMsg(UINT) { return FALSE; }

void CWinApp::OnHelp()
{
    // The help file sits beside the executable, with the extension .HLP.
    wchar_t path[MAX_PATH + 4];
    DWORD length = ::GetModuleFileNameW(m_hInstance, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    wchar_t* dot = path + length;
    while (dot > path && *dot != L'.' && *dot != L'\\') --dot;
    if (*dot != L'.') dot = path + length;
    lstrcpyW(dot, L".HLP");
    ::WinHelpW(m_pMainWnd ? m_pMainWnd->GetSafeHwnd() : nullptr, path, HELP_FINDER, 0);
}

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

int AfxMessageBox(const char* text, UINT style, UINT)
{
    if ((style & MB_ICONMASK) == 0 && (style & MB_TYPEMASK) == MB_OK) style |= MB_ICONEXCLAMATION;
    HWND owner = g_app && g_app->m_pMainWnd ? g_app->m_pMainWnd->GetSafeHwnd() : nullptr;
    return ::MessageBoxW(owner, CWideText(text), CWideText(AfxGetAppName()), style);
}

int AfxMessageBox(UINT stringId, UINT style, UINT helpId)
{
    CString text;
    text.LoadString(stringId);
    return AfxMessageBox(text, style, helpId);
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

int AfxWinMain(HINSTANCE instance)
{
    CWinApp* app = AfxGetApp();
    if (!app) return 1;
    AfxChooseUiLanguage();
    app->m_hInstance = instance;
    if (!app->InitInstance()) return app->ExitInstance();
    return app->Run();
}
