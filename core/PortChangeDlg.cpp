#include "PortChangeDlg.h"

#include "resource.h"

CPortChangeDlg::CPortChangeDlg(UINT templateId, CWnd* parent) noexcept : CDialog(templateId, parent) {}

void CPortChangeDlg::DoDataExchange(CDataExchange* dx)
{
    DDX_Text(dx, IDC_NEW_PORT, m_nNewPort);
    DDX_Text(dx, IDC_CURRENT_PORT, m_nShownPort);
}

void CPortChangeDlg::Show(const char* text, const CPortMessage& message)
{
    MessageBox(text, message.caption, message.style);
}

bool CPortChangeDlg::Confirm(int port)
{
    CString text;
    text.Format(port_msg::kConfirm.text, port);
    return MessageBox(text, port_msg::kConfirm.caption, port_msg::kConfirm.style) == IDOK;
}

void CPortChangeDlg::PortWritten(int port)
{
    m_nShownPort = port;
    UpdateData(FALSE);
    SetDlgItemText(IDC_NEW_PORT, "");
}

void CPortChangeDlg::OnConfirm()
{
    if (GetDlgItem(IDC_NEW_PORT).GetWindowText().IsEmpty()) {
        Tell(port_msg::kEmptyBox, 0);
        return;
    }
    // A text the exchange cannot read has been reported already; going on
    // would offer the member's older value, which the user did not type.
    if (!UpdateData(TRUE)) return;

    const int port = m_nNewPort;
    const CPortKeys keys = Keys();
    switch (CPortChange(*this, keys).Change(port, m_nCurrentPort)) {
    case ChangeOutcome::OutOfRange:
    case ChangeOutcome::InUse:
    case ChangeOutcome::Taken:
    case ChangeOutcome::Reserved:
        SetDlgItemText(IDC_NEW_PORT, "");
        break;
    case ChangeOutcome::Cancelled:
    case ChangeOutcome::WriteFailed:
        break;
    case ChangeOutcome::Changed:
    case ChangeOutcome::ChangedNoFirewall:
        m_nCurrentPort = port;
        m_nNewPort = 0;
        break;
    }
}

void CPortChangeDlg::ReadPortNumber()
{
    const CPortKeys keys = Keys();
    int port = 0;
    if (CPortChange(*this, keys).ReadPort(&port)) m_nCurrentPort = port;
    m_nShownPort = port;
}

BOOL CPortChangeDlg::WritePortNumber(int port)
{
    const CPortKeys keys = Keys();
    return CPortChange(*this, keys).WritePort(port);
}

BOOL CPortChangeDlg::AddFirewallPort(int port)
{
    const CPortKeys keys = Keys();
    return CPortChange(*this, keys).AddFirewallPort(port);
}

BOOL CPortChangeDlg::RemoveFirewallPort(int port)
{
    const CPortKeys keys = Keys();
    return CPortChange(*this, keys).RemoveFirewallPort(port);
}
