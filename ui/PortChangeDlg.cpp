#include "PortChangeDlg.h"

#include "LockoutCheck.h"
#include "LockoutTexts.h"
#include "PortProbe.h"
#include "resource.h"


const CMessageEntry CPortChangeDlg::s_messageMap[] = {
    {WM_TIMER, 0, 0, MsgTimer<&CPortChangeDlg::OnTimer>},
    {kAppliedMessage, 0, 0, MsgVoid<&CPortChangeDlg::OnApplied>},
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

void CPortChangeDlg::PendingRefused(int port) { Tell(port_msg::kPendingInDialog, port); }

bool CPortChangeDlg::AcceptLockoutRisk(int port)
{
    CLockoutCheck check(port);
    check.Run();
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
            OfferToApplyNow(port, m_flow.WayBack()); // where the listener goes back to
        else
            TellArmedForNextStart(port, m_flow.WayBack());
        break;
    }
}

void CPortChangeDlg::OfferToApplyNow(int port, int previousPort)
{
    CString text;
    text.Format(port_msg::kApplyNow.text, port, previousPort);
    text += ClientHint(port);
    // No: the change waits for the next start, guarded as it is already.
    if (Ask(text, port_msg::kApplyNow) != IDYES) {
        TellArmedForNextStart(port, previousPort);
        return;
    }
    // The restart can take a minute: it runs off this thread, and the
    // dialog stays alive, its controls off, showing what it waits for.
    m_applyPreviousPort = previousPort;
    m_applyStarted = ::GetTickCount();
    m_closeWhenApplied = false;
    m_applyThread = ::CreateThread(nullptr, 0, ApplyThread, this, 0, nullptr);
    if (!m_applyThread) {
        // No thread: the restart runs here, as it must run either way.
        ApplyThread(this);
        OnApplied();
        return;
    }
    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
        ::EnableWindow(child, FALSE);
    m_progressSaved = GetDlgItem(IDC_SLOGAN).GetWindowText();
    ShowProgress();
    ::SetTimer(m_hWnd, kProgressTimer, 1000, nullptr);
}

DWORD WINAPI CPortChangeDlg::ApplyThread(void* param)
{
    auto* self = static_cast<CPortChangeDlg*>(param);
    self->m_applied = self->m_flow.ApplyNow(kDialogRevertSeconds);
    if (self->m_applyThread) ::PostMessageA(self->m_hWnd, kAppliedMessage, 0, 0);
    return 0;
}

void CPortChangeDlg::ShowProgress()
{
    CString text;
    text.Format(port_msg::kRestarting, static_cast<int>((::GetTickCount() - m_applyStarted) / 1000));
    SetDlgItemText(IDC_SLOGAN, text);
}

void CPortChangeDlg::OnCancel()
{
    if (!m_applyThread) {
        CDialog::OnCancel();
        return;
    }
    // The guard is being armed, or the listener restarted: the change is
    // seen through, out of sight, and then the dialog goes.
    m_closeWhenApplied = true;
    ::ShowWindow(m_hWnd, SW_HIDE);
}

void CPortChangeDlg::OnApplied()
{
    if (m_applyThread) {
        ::WaitForSingleObject(m_applyThread, INFINITE);
        ::CloseHandle(m_applyThread);
        m_applyThread = nullptr;
        ::KillTimer(m_hWnd, kProgressTimer);
        SetDlgItemText(IDC_SLOGAN, m_progressSaved);
        for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
            ::EnableWindow(child, TRUE);
    }
    if (m_closeWhenApplied) {
        // Under the guard now, or back as it was: nothing is left half-done.
        CDialog::OnCancel();
        return;
    }
    const CApplyResult& applied = m_applied;
    const int previousPort = m_applyPreviousPort;
    const int port = m_nCurrentPort;
    CString text;
    switch (applied.kind) {
    case CApplyResult::Gone:
        // Kept or put back meanwhile: what became of it is followed as any change.
        ShowPortInForce();
        Tell(port_msg::kApplyGone, port);
        break;
    case CApplyResult::Busy:
    case CApplyResult::Failed:
        text.Format(port_msg::kApplyFailed.text, port, static_cast<int>(applied.error));
        Show(text, port_msg::kApplyFailed);
        break;
    case CApplyResult::RestartFailed: {
        ShowPortInForce();
        const CString why = DescribeRestartFailure(applied.restart, kRestartTimeoutMs / 1000);
        const bool back = applied.back.kind == CRevertResult::Reverted || applied.back.kind == CRevertResult::RestartFailed;
        const CPortMessage& told = back ? port_msg::kRestartFailedReverted : port_msg::kRestartFailedNotReverted;
        if (back) text.Format(told.text, static_cast<const char*>(why), previousPort);
        else text.Format(told.text, static_cast<const char*>(why), static_cast<int>(applied.back.error));
        Show(text, told);
        return;
    }
    case CApplyResult::Applied:
        if (!applied.inEffect) {
            text.Format(port_msg::kAppliedNotListening.text, port,
                        static_cast<const char*>(DescribeListenerSeen(applied)), previousPort);
            Show(text, port_msg::kAppliedNotListening);
        }
        break;
    }
    WatchPendingChange();
}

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
    if (id == kProgressTimer) {
        ShowProgress();
        return;
    }
    m_follower.OnTimer(id);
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
