// The port change on the main dialog's template, started the way the main
// dialog starts it: key paths deciphered, the configured port read and shown.
#pragma once

#include "Cipher.h"
#include "PortChangeDlg.h"
#include "Registry.h"
#include "ScriptedDialog.h"
#include "StoredTexts.h"
#include "resource.h"

class CTestPortDlg : public CPortChangeDlg {
public:
    CTestPortDlg() noexcept : CPortChangeDlg(IDD_MAIN, nullptr)
    {
        m_strFirewallKey = DecipherText(g_storedFirewallKey, kCipherMultiplier, kCipherAddend, kCipherKey);
        m_strPortKey = DecipherText(g_storedPortKey, kCipherMultiplier, kCipherAddend, kCipherKey);
        m_strPortKey2 = DecipherText(g_storedPortKey2, kCipherMultiplier, kCipherAddend, kCipherKey);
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
