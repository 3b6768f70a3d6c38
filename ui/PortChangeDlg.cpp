#include "PortChangeDlg.h"

#include "PortProbe.h"
#include "resource.h"

namespace {
// How long a change applied from the dialog waits for its confirmation.
constexpr int kDialogRevertSeconds = 300;
constexpr DWORD kRestartTimeoutMs = 60000;

struct CFindBox {
    HWND owner;
    HWND box;
};

BOOL CALLBACK FindOwnedBox(HWND window, LPARAM param)
{
    auto* find = reinterpret_cast<CFindBox*>(param);
    char cls[16] = {};
    ::GetClassNameA(window, cls, sizeof cls);
    if (::GetWindow(window, GW_OWNER) != find->owner || lstrcmpA(cls, "#32770") != 0) return TRUE;
    find->box = window;
    return FALSE;
}
} // namespace

const CMessageEntry CPortChangeDlg::s_messageMap[] = {
    {WM_TIMER, 0, 0, MsgTimer<&CPortChangeDlg::OnTimer>},
};

CPortChangeDlg::CPortChangeDlg(UINT templateId, CWnd* parent) noexcept : CDialog(templateId, parent) {}

MsgResult CPortChangeDlg::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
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

bool CPortChangeDlg::Confirm(int port)
{
    CString text;
    text.Format(port_msg::kConfirm.text, port);
    if (Ask(text, port_msg::kConfirm) != IDOK) return false;
    // Just before the write: what it replaces, should the user apply it now.
    if (m_snapshot.Take(Keys(), m_nCurrentPort, port) != ERROR_SUCCESS) m_snapshot.Clear();
    return true;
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
    m_snapshot.Clear();
    const ChangeOutcome outcome = CPortChange(*this, keys, &m_gate).Change(port, m_nCurrentPort);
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
    case ChangeOutcome::WriteFailed:
        break;
    case ChangeOutcome::Changed:
    case ChangeOutcome::ChangedNoFirewall: {
        const int previousPort = m_nCurrentPort;
        m_nCurrentPort = port;
        m_nNewPort = 0;
        // Applied now only where the new port is open in the firewall and
        // the old one is known to go back to; where the listener is on the
        // new port already, there is nothing to apply.
        if (outcome == ChangeOutcome::Changed && previousPort != 0 && m_snapshot.Guardable() &&
            m_snapshot.PreviousPort() != port)
            OfferToApplyNow(port, m_snapshot.PreviousPort()); // where the listener goes back to
        break;
    }
    }
}

void CPortChangeDlg::OfferToApplyNow(int port, int previousPort)
{
    CString text;
    text.Format(port_msg::kApplyNow.text, port, previousPort);
    if (Ask(text, port_msg::kApplyNow) != IDYES) return;

    ::SetCursor(::LoadCursorA(nullptr, IDC_WAIT));
    const CApplyResult applied = ApplyUnderGuard(m_snapshot, kDialogRevertSeconds, kRestartTimeoutMs);
    switch (applied.kind) {
    case CApplyResult::NotArmed: {
        ShowPortInForce();
        const CString why = DescribeArmFailure(applied.arm);
        if (applied.restoreError == ERROR_SUCCESS) {
            text.Format(port_msg::kArmFailed.text, static_cast<const char*>(why), previousPort);
            Show(text, port_msg::kArmFailed);
        } else {
            text.Format(port_msg::kArmFailedNotRestored.text, static_cast<const char*>(why),
                        static_cast<int>(applied.restoreError), port);
            Show(text, port_msg::kArmFailedNotRestored);
        }
        return;
    }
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
    case CApplyResult::Applied: break;
    }
    WatchPendingChange();
}

void CPortChangeDlg::WatchPendingChange()
{
    CPendingChange pending;
    if (ReadPendingChange(&pending)) ::SetTimer(m_hWnd, kListenerTimer, 500, nullptr);
}

void CPortChangeDlg::OnTimer(UINT_PTR id)
{
    CPendingChange pending;
    const bool isPending = ReadPendingChange(&pending) && !pending.reverting;
    if (id == kQuestionTimer) {
        // The guard put the change back meanwhile: the question goes.
        if (isPending) return;
        m_withdrawn = true;
        CFindBox find{m_hWnd, nullptr};
        ::EnumThreadWindows(::GetCurrentThreadId(), FindOwnedBox, reinterpret_cast<LPARAM>(&find));
        if (find.box) ::EndDialog(find.box, IDCANCEL);
        return;
    }
    if (id != kListenerTimer || m_boxes > 0) return;
    if (!isPending) {
        CPendingChange any;
        if (!ReadPendingChange(&any)) {
            ::KillTimer(m_hWnd, kListenerTimer);
            ShowPortInForce();
        }
        return;
    }
    if (!ListenerListensOn(pending.port)) return;
    ::KillTimer(m_hWnd, kListenerTimer);
    AskToKeep(pending);
}

void CPortChangeDlg::AskToKeep(const CPendingChange& pending)
{
    CString text;
    text.Format(port_msg::kKeepNewPort.text, pending.port, SecondsLeft(pending), pending.previousPort);
    m_withdrawn = false;
    ::SetTimer(m_hWnd, kQuestionTimer, 250, nullptr);
    const int answer = Ask(text, port_msg::kKeepNewPort);
    ::KillTimer(m_hWnd, kQuestionTimer);
    if (m_withdrawn) {
        ShowPortInForce();
        return;
    }
    if (answer == IDYES) {
        switch (ConfirmPendingChange()) {
        case ConfirmResult::Confirmed:
            text.Format(port_msg::kKept.text, pending.port);
            Show(text, port_msg::kKept);
            break;
        case ConfirmResult::NotListening: {
            CPendingChange now;
            if (!ReadPendingChange(&now)) now = pending;
            text.Format(port_msg::kNotListening.text, now.port, SecondsLeft(now), now.previousPort);
            Show(text, port_msg::kNotListening);
            WatchPendingChange(); // asked again once the listener is up
            break;
        }
        case ConfirmResult::KeysChanged:
            text.Format(port_msg::kKeysChanged.text, pending.port, pending.previousPort);
            Show(text, port_msg::kKeysChanged);
            ShowPortInForce();
            break;
        case ConfirmResult::Busy:
            Show(port_msg::kBusy.text, port_msg::kBusy);
            WatchPendingChange(); // asked again
            break;
        case ConfirmResult::NothingPending:
        case ConfirmResult::Reverting: ShowPortInForce(); break;
        }
        return;
    }
    CRevertResult back = RevertPendingChange(GuardOutcome::RevertedOnRequest);
    ShowPortInForce();
    switch (back.kind) {
    case CRevertResult::Reverted:
        text.Format(port_msg::kReverted.text, back.port);
        Show(text, port_msg::kReverted);
        break;
    case CRevertResult::RestartFailed:
        text.Format(port_msg::kRevertedRestartFailed.text, back.port,
                    static_cast<const char*>(DescribeRestartFailure(back.restart, back.restartTimeoutMs / 1000)),
                    back.newPort);
        Show(text, port_msg::kRevertedRestartFailed);
        break;
    case CRevertResult::RestoreFailed:
        text.Format(port_msg::kRevertFailed.text, static_cast<int>(back.error));
        Show(text, port_msg::kRevertFailed);
        break;
    case CRevertResult::Locked:
        Show(port_msg::kBusy.text, port_msg::kBusy);
        WatchPendingChange(); // asked again
        break;
    case CRevertResult::Blocked: {
        CGuardRecord last;
        (void)ReadGuardRecord(&last);
        text.Format(port_msg::kRevertBlocked.text, back.port, static_cast<const char*>(last.detail), back.newPort);
        Show(text, port_msg::kRevertBlocked);
        break;
    }
    case CRevertResult::NothingPending:
    case CRevertResult::Busy: break;
    }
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
