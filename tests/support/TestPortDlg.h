// The port change on the main dialog's template, started the way the main
// dialog starts it: key paths set, the configured port read and shown.
#pragma once

#include "PortChangeDlg.h"
#include "Registry.h"
#include "ScriptedDialog.h"
#include "resource.h"

class CTestPortDlg : public CPortChangeDlg {
public:
    CTestPortDlg() noexcept : CPortChangeDlg(IDD_MAIN, nullptr)
    {
        m_strFirewallKey = reg::kFirewallList;
        m_strPortKey = reg::kListenerKey;
        m_strPortKey2 = reg::kListenerKey2;
    }

protected:
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        ReadPortNumber();
        UpdateData(FALSE);
        return TRUE;
    }
};

using CScriptedPortDlg = CScripted<CTestPortDlg>;
