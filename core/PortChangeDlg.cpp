#include "PortChangeDlg.h"

#include "PortRecords.h"
#include "PortRules.h"
#include "resource.h"

CPortChangeDlg::CPortChangeDlg(UINT templateId, CWnd* parent) noexcept : CDialog(templateId, parent) {}

void CPortChangeDlg::DoDataExchange(CDataExchange* dx)
{
    DDX_Text(dx, IDC_NEW_PORT, m_nNewPort);
    DDX_Text(dx, IDC_CURRENT_PORT, m_nShownPort);
}

int CPortChangeDlg::Show(const CPortMessage& message)
{
    return MessageBox(message.text, message.caption, message.style);
}

int CPortChangeDlg::Show(const CPortMessage& message, int port)
{
    CString text;
    text.Format(message.text, port);
    return MessageBox(text, message.caption, message.style);
}

void CPortChangeDlg::OnConfirm()
{
    if (GetDlgItem(IDC_NEW_PORT).GetWindowText().IsEmpty()) {
        Show(port_msg::kEmptyBox);
        return;
    }
    // A text the exchange cannot read has been reported already; going on
    // would offer the member's older value, which the user did not type.
    if (!UpdateData(TRUE)) return;

    const int port = m_nNewPort;
    switch (CheckNewPort(port, m_nCurrentPort)) {
    case PortCheck::OutOfRange:
        Show(port_msg::kOutOfRange);
        SetDlgItemText(IDC_NEW_PORT, "");
        return;
    case PortCheck::InUse:
        Show(port_msg::kInUse);
        SetDlgItemText(IDC_NEW_PORT, "");
        return;
    case PortCheck::Accepted:
        break;
    }

    if (Show(port_msg::kConfirm, port) != IDOK) return;
    if (!WritePortNumber(port)) return;

    m_nShownPort = port;
    UpdateData(FALSE);
    SetDlgItemText(IDC_NEW_PORT, "");

    // The port is changed now, whatever becomes of the firewall entries.
    const BOOL added = AddFirewallPort(port);
    RemoveFirewallPort(m_nCurrentPort);
    Show(added ? port_msg::kDoneWithFirewall : port_msg::kDone, port);

    m_nCurrentPort = port;
    m_nNewPort = 0;
}

void CPortChangeDlg::ReadPortNumber()
{
    DWORD value = 0;
    CRegStatus status = QueryListenerPort(m_strPortKey, &value);
    if (status.open != ERROR_SUCCESS)
        Show(port_msg::kReadOpenFailed);
    else if (status.op != ERROR_SUCCESS)
        Show(port_msg::kReadQueryFailed);
    else
        m_nCurrentPort = static_cast<int>(value);
    m_nShownPort = static_cast<int>(value);
}

BOOL CPortChangeDlg::WritePortNumber(int port)
{
    CListenerWrite written = SetListenerPort(m_strPortKey, m_strPortKey2, static_cast<DWORD>(port));
    if (!written.BothOpened()) {
        Show(port_msg::kWriteOpenFailed);
        return FALSE;
    }
    if (!written.AnyWritten()) {
        Show(port_msg::kWriteFailed);
        return FALSE;
    }
    return TRUE;
}

BOOL CPortChangeDlg::AddFirewallPort(int port)
{
    CRegStatus status = SetFirewallEntry(m_strFirewallKey, port);
    if (status.open != ERROR_SUCCESS) return FALSE; // no firewall list here: nothing to say
    if (status.op != ERROR_SUCCESS) {
        Show(port_msg::kFirewallAddFailed);
        return FALSE;
    }
    return TRUE;
}

BOOL CPortChangeDlg::RemoveFirewallPort(int port)
{
    return DeleteFirewallEntry(m_strFirewallKey, port).Ok();
}
