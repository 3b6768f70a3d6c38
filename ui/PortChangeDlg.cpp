#include "PortChangeDlg.h"

#include "LockoutCheck.h"
#include "LockoutTexts.h"
#include "PortProbe.h"
#include "resource.h"
#include "GuardApply.h"
#include "GuardGate.h"
#include "GuardRevert.h"
#include "PendingChange.h"
#include "MachineName.h"
#include "PortKeys.h"
#include "PortRecords.h"


const CMessageEntry CPortChangeDlg::s_messageMap[] = {
    {WM_TIMER, 0, 0, MsgTimer<&CPortChangeDlg::OnTimer>},
    {CApplyNow::kAppliedMessage, 0, 0, MsgVoid<&CPortChangeDlg::OnApplied>},
};

CPortChangeDlg::CPortChangeDlg(UINT templateId, CWnd* parent) noexcept : CDialog(templateId, parent) {}

MsgResult CPortChangeDlg::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    if (message == WM_SYSCOMMAND && OnPendingCommand(static_cast<UINT>(wParam))) {
        result = 0;
        return MsgResult::Handled;
    }
    MsgResult r = DispatchMessageMap(s_messageMap, *this, message, wParam, lParam, result);
    return r != MsgResult::NotMine ? r : CDialog::OnWndMsg(message, wParam, lParam, result);
}

void CPortChangeDlg::DoDataExchange(CDataExchange* dx)
{
    DDX_Text(dx, IDC_NEW_PORT, m_nNewPort, port_msg::kNotAnInteger);
    DDX_Text(dx, IDC_CURRENT_PORT, m_nShownPort, port_msg::kNotAnInteger);
}

int CPortChangeDlg::Ask(const char* text, const CPortMessage& message)
{
    ++m_boxes;
    int answer = MessageBox(text, message.caption, message.style);
    --m_boxes;
    return answer;
}

void CPortChangeDlg::Show(const char* text, const CPortMessage& message) { Ask(text, message); }

void CPortChangeDlg::PendingRefused(int port)
{
    CPendingChange pending;
    if (!ReadPendingChange(&pending) || pending.port != port || !pending.waitingForRestart) {
        Tell(port_msg::kPendingInDialog, port);
        return;
    }
    CString text;
    text.Format(port_msg::kPendingNextStartInDialog.text, port, pending.previousPort);
    Show(text, port_msg::kPendingNextStartInDialog);
}

bool CPortChangeDlg::AcceptLockoutRisk(int port)
{
    CLockoutCheck check(port);
    check.Run(CheckFor::Risks);
    // Notes and what could not be read stay out of the way here.
    if (!check.Risky()) return true;
    // Blockers first, then warnings, each with its level, a blank line between.
    CString text;
    const FindingLevel order[2] = {FindingLevel::Blocker, FindingLevel::Warning};
    for (FindingLevel level : order)
        for (int i = 0; i < check.Count(); ++i) {
            if (check[i].level != level) continue;
            text += FindingLine(check, i);
            text += "\n\n";
        }
    text += check.Blocked() ? lockout_msg::kAskBlocked : lockout_msg::kAskAnyway;
    return Ask(text, port_msg::kLockoutRisk) == IDYES;
}

CString CPortChangeDlg::ClientHint(int port)
{
    CString hint;
    hint.Format(lockout_msg::kClientHint, static_cast<const char*>(MachineName()), port);
    CString line("\n\n");
    line += hint;
    return line;
}

bool CPortChangeDlg::Confirm(int port)
{
    CString text;
    text.Format(port_msg::kConfirm.text, port);
    return Ask(text, port_msg::kConfirm) == IDOK;
}

bool CPortChangeDlg::AcceptUnguarded(int port, const CString& why)
{
    CString text;
    text.Format(port_msg::kUnguarded.text, static_cast<const char*>(why), port);
    return Ask(text, port_msg::kUnguarded) == IDYES;
}

void CPortChangeDlg::NotArmed(int, const CArmResult& why)
{
    CString text;
    text.Format(port_msg::kArmFailed.text, static_cast<const char*>(DescribeArmFailure(why)));
    Show(text, port_msg::kArmFailed);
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
    m_flow.SetKeys(Keys());
    const ChangeOutcome outcome = m_flow.Change(port, m_nCurrentPort);
    switch (outcome) {
    case ChangeOutcome::OutOfRange:
    case ChangeOutcome::InUse:
    case ChangeOutcome::Taken:
    case ChangeOutcome::Reserved:
        SetDlgItemText(IDC_NEW_PORT, "");
        break;
    case ChangeOutcome::Pending:
    case ChangeOutcome::Busy:
    case ChangeOutcome::Unavailable:
    case ChangeOutcome::Cancelled:
    case ChangeOutcome::Unreachable:
    case ChangeOutcome::WriteFailed:
    case ChangeOutcome::NotGuarded:
    case ChangeOutcome::NotArmed:
        break;
    case ChangeOutcome::Changed:
    case ChangeOutcome::ChangedNoFirewall:
        m_nCurrentPort = port;
        m_nNewPort = 0;
        // Written unguarded, as the user agreed: nothing waits.
        if (!m_flow.Armed()) break;
        // Applied now only where the new port is open in the firewall; where
        // the listener is on the new port already, there is nothing to apply.
        if (outcome == ChangeOutcome::Changed && m_flow.CanApplyNow())
            m_applyNow.Offer(port, m_flow.WayBack()); // where the listener goes back to
        else
            TellArmedForNextStart(port, m_flow.WayBack());
        break;
    }
}

void CPortChangeDlg::OnCancel()
{
    // Closed while the listener restarts: the dialog goes once the change
    // is under its guard, and never leaves it half-done.
    if (!m_applyNow.CloseWhenDone()) CDialog::OnCancel();
}

void CPortChangeDlg::OnApplied() { m_applyNow.OnApplied(); }

void CPortChangeDlg::TellArmedForNextStart(int port, int previousPort)
{
    CString text;
    text.Format(port_msg::kArmedForNextStart.text, port, previousPort);
    text += ClientHint(port);
    Show(text, port_msg::kArmedForNextStart);
    WatchPendingChange();
}

void CPortChangeDlg::WatchPendingChange() { m_follower.Watch(); }

bool CPortChangeDlg::OnPendingCommand(UINT id) { return m_follower.OnCommand(id); }

void CPortChangeDlg::OnTimer(UINT_PTR id)
{
    if (!m_applyNow.OnTimer(id)) m_follower.OnTimer(id);
}

void CPortChangeDlg::ShowPortInForce()
{
    DWORD value = 0;
    if (!QueryListenerPort(m_strPortKey, &value).Ok()) return;
    m_nCurrentPort = static_cast<int>(value);
    m_nShownPort = m_nCurrentPort;
    // Only the current-port box changes: what the user may have typed stays.
    CString typed = GetDlgItem(IDC_NEW_PORT).GetWindowText();
    UpdateData(FALSE);
    SetDlgItemText(IDC_NEW_PORT, typed);
}

void CPortChangeDlg::ShowWaitingForStart(int port)
{
    if (!port) {
        if (m_waitShown) SetDlgItemText(IDC_FRAME, m_frameTitle);
        m_waitShown = false;
        return;
    }
    if (!m_waitShown) m_frameTitle = GetDlgItem(IDC_FRAME).GetWindowText();
    m_waitShown = true;
    CString text;
    text.Format(port_msg::kWaitsForNextStart, port);
    if (GetDlgItem(IDC_FRAME).GetWindowText() != text) SetDlgItemText(IDC_FRAME, text);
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
