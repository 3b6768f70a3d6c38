#include <winsock2.h>

#include "WinApp.h"

#include "Language.h"
#include "String.h"
#include "Wide.h"
#include "Wnd.h"

using afx_detail::g_app;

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

int AfxWinMain(HINSTANCE instance)
{
    CWinApp* app = AfxGetApp();
    if (!app) return 1;
    AfxChooseUiLanguage();
    app->m_hInstance = instance;
    if (!app->InitInstance()) return app->ExitInstance();
    return app->Run();
}
