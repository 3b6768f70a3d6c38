// The application object and the library's start-up services.
#pragma once

#include <windows.h>

class CWnd;

#ifndef ID_HELP
#define ID_HELP 0xE146
#endif

class CWinApp {
public:
    // With no name, the application is named after its executable file.
    explicit CWinApp(const char* appName = nullptr) noexcept;
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // Called once after start-up; FALSE ends the program with no message loop.
    virtual BOOL InitInstance();
    virtual int Run();
    virtual int ExitInstance();

    // Commands that no window took; TRUE when this application handled it.
    virtual BOOL OnCmdMsg(UINT id);
    // The default help command.
    void OnHelp();

    // The 3-D control look is the system's own today; kept for callers.
    void Enable3dControls() noexcept {}

    const char* m_pszAppName;
    HINSTANCE m_hInstance = nullptr;
    CWnd* m_pMainWnd = nullptr;
};

// A command table row for an application class.
struct CCommandEntry {
    UINT id;
    void (CWinApp::*handler)();
};

CWinApp* AfxGetApp() noexcept;
HINSTANCE AfxGetInstanceHandle() noexcept;
namespace afx_detail {
extern CWinApp* g_app; // the one application object, set by its constructor
} // namespace afx_detail
// The application's name; the executable's file name without extension when
// it was given none.
const char* AfxGetAppName() noexcept;

// A message box captioned with the application's name, owned by the main
// window when there is one. An OK box with no icon gets the warning icon.
int AfxMessageBox(const char* text, UINT style = MB_OK, UINT helpId = 0);
int AfxMessageBox(UINT stringId, UINT style = MB_OK, UINT helpId = static_cast<UINT>(-1));

// Starts Windows Sockets 2.2 and stops it again when the program ends.
// The request record, when given, receives what WSAStartup reports.
BOOL AfxSocketInit(struct WSAData* data = nullptr);
// Hosting ActiveX controls needs nothing more from this library.
inline void AfxEnableControlContainer() noexcept {}

// Runs the one application object; WinMain calls it.
int AfxWinMain(HINSTANCE instance);
