#include "PortToolApp.h"

#include "PortToolDlg.h"
#include "resource.h"
#include "GuardCopy.h"
#include "GuardLeftovers.h"
#include "GuardService.h"

namespace {
const CCommandEntry kCommands[] = {
    {ID_HELP, &CWinApp::OnHelp},
};

CPortToolApp theApp;
} // namespace

BOOL CPortToolApp::OnCmdMsg(UINT id)
{
    for (const CCommandEntry& e : kCommands)
        if (e.id == id) {
            (this->*e.handler)();
            return TRUE;
        }
    return CWinApp::OnCmdMsg(id);
}

BOOL CPortToolApp::InitInstance()
{
    // Started by the service control manager as the guard of a change, the
    // program is that and nothing else; without arguments it is the dialog.
    if (IsGuardCommandLine(::GetCommandLineA())) {
        RunGuard();
        return FALSE;
    }
    // Before anyone could put another program in this one's place.
    HoldOwnImage();
    if (!AfxSocketInit()) {
        AfxMessageBox(IDP_SOCKETS_INIT_FAILED);
        return FALSE;
    }
    // What a guard interrupted by a restart of the machine left behind.
    CleanUpGuard();
    AfxEnableControlContainer();
    Enable3dControls();

    CPortToolDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
}
