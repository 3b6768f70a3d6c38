#include "PortToolApp.h"

#include "PortToolDlg.h"
#include "resource.h"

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
    if (!AfxSocketInit()) {
        AfxMessageBox(IDP_SOCKETS_INIT_FAILED);
        return FALSE;
    }
    AfxEnableControlContainer();
    Enable3dControls();

    CPortToolDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
}
