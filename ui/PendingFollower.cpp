#include "PendingFollower.h"

#include "Gdi.h"
#include "PortProbe.h"
#include "Wnd.h"
#include "GuardConfirm.h"
#include "GuardRecords.h"
#include "GuardRevert.h"
#include "OldPortReservation.h"
#include "PendingChange.h"
#include "PortOwners.h"

namespace {
// The question whether to keep the change, with the seconds left, and
// whether the old port is reserved meanwhile.
CString KeepQuestion(const CPortMessage& question, const CPendingChange& pending)
{
    CString text;
    text.Format(question.text, pending.port, SecondsLeft(pending), pending.previousPort);
    return text + "\n\n" + DescribeOldPortReservation(pending);
}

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

CPendingFollower::CPendingFollower(CFollowerHost& host) noexcept : m_host(host) {}

void CPendingFollower::Show(const char* text, const CPortMessage& message) { (void)m_host.AskBox(text, message); }

void CPendingFollower::Watch()
{
    CPendingChange pending;
    const bool isPending = ReadPendingChange(&pending);
    if (isPending) {
        m_known = true;
        m_last = pending;
        m_askWhenListening = true;
    }
    ShowPendingMenu(m_known && !pending.reverting);
    ShowWaiting(isPending, pending);
    ::SetTimer(m_host.FollowerWindow(), kStateTimer, 1000, nullptr);
}

namespace {
// The static that holds a message box's text, as Windows makes it.
constexpr int kBoxTextId = 0xFFFF;

HWND OwnedBox(HWND owner)
{
    CFindBox find{owner, nullptr};
    ::EnumThreadWindows(::GetCurrentThreadId(), FindOwnedBox, reinterpret_cast<LPARAM>(&find));
    return find.box;
}
} // namespace

void CPendingFollower::OnTimer(UINT_PTR id)
{
    CPendingChange pending;
    const bool isPending = ReadPendingChange(&pending);
    const bool waiting = isPending && !pending.reverting;
    if (id == kQuestionTimer) {
        HWND box = OwnedBox(m_host.FollowerWindow());
        if (waiting && !pending.waitingForRestart) {
            // The seconds go on counting while the question is open.
            CWnd label(box ? ::GetDlgItem(box, kBoxTextId) : nullptr);
            const CString text = KeepQuestion(*m_keepQuestion, pending);
            if (label.GetSafeHwnd() && label.GetWindowText() != text) label.SetWindowText(text);
            return;
        }
        // Kept or put back elsewhere meanwhile: the question no longer holds.
        m_withdrawn = true;
        if (box) ::EndDialog(box, IDCANCEL);
        return;
    }
    if (id != kStateTimer) return;
    ShowPendingMenu(waiting);
    ShowWaiting(isPending, pending);
    if (m_host.Occupied()) return;
    if (!isPending) {
        if (m_known) {
            m_known = false;
            m_host.ShowPortInForce();
            TellWhatHappened();
        }
        return;
    }
    if (!m_known) m_askWhenListening = true; // armed elsewhere since
    m_known = true;
    m_last = pending;
    if (!waiting || pending.waitingForRestart || !m_askWhenListening || !ListenerListensOn(pending.port)) return;
    m_askWhenListening = false;
    AskToKeep(pending);
}

void CPendingFollower::TellWhatHappened()
{
    CGuardRecord last;
    // Only the end of the change this dialog followed.
    if (!ReadGuardRecord(&last) || last.port != m_last.port || last.previousPort != m_last.previousPort) return;
    // What the record says happened, in the words tavikctl uses for it.
    CString text;
    const CPortMessage* message = nullptr;
    switch (last.outcome) {
    case GuardOutcome::Confirmed:
        message = &port_msg::kKept;
        text.Format(message->text, last.port);
        break;
    case GuardOutcome::ConfirmedByConnection:
        message = &port_msg::kConfirmedByConnection;
        text.Format(message->text, static_cast<const char*>(last.user), static_cast<const char*>(last.remote), last.port);
        break;
    case GuardOutcome::RevertBlocked:
        message = &port_msg::kRevertBlocked;
        text.Format(message->text, last.previousPort, static_cast<const char*>(last.detail), last.port);
        break;
    case GuardOutcome::RevertedNoConfirmation:
    case GuardOutcome::RevertedOnRequest:
    case GuardOutcome::RevertedRestartFailed:
        if (!last.detail.IsEmpty()) {
            message = &port_msg::kRevertedRestartFailed;
            text.Format(message->text, last.previousPort, static_cast<const char*>(last.detail), last.port);
        } else if (!last.restarted) {
            message = &port_msg::kRevertedNoRestart;
            text.Format(message->text, last.previousPort);
        } else {
            message = &port_msg::kReverted;
            text.Format(message->text, last.previousPort);
        }
        if (last.outcome == GuardOutcome::RevertedNoConfirmation) text = CString(port_msg::kNobodyConfirmed) + "\n\n" + text;
        break;
    case GuardOutcome::None: return;
    }
    // And what the guard ended that stood in the way back.
    if (!last.ended.IsEmpty()) text += "\n\n" + last.ended;
    Show(text, *message);
}

void CPendingFollower::ShowWaiting(bool isPending, const CPendingChange& pending)
{
    m_host.ShowWaitingForStart(isPending && !pending.reverting && pending.waitingForRestart ? pending.port : 0);
}

void CPendingFollower::ShowPendingMenu(bool show)
{
    if (show == m_menuShown) return;
    HMENU menu = ::GetSystemMenu(m_host.FollowerWindow(), FALSE);
    if (!menu) return;
    if (show) {
        CMenu entries = CMenu::FromHandle(menu);
        entries.AppendMenu(MF_SEPARATOR, kMenuSeparatorId);
        entries.AppendMenu(MF_STRING, kMenuKeepId, port_msg::kMenuKeep);
        entries.AppendMenu(MF_STRING, kMenuRevertId, port_msg::kMenuRevert);
    } else {
        ::DeleteMenu(menu, kMenuRevertId, MF_BYCOMMAND);
        ::DeleteMenu(menu, kMenuKeepId, MF_BYCOMMAND);
        ::DeleteMenu(menu, kMenuSeparatorId, MF_BYCOMMAND);
    }
    m_menuShown = show;
}

bool CPendingFollower::OnCommand(UINT id)
{
    id &= 0xFFF0;
    if (id != kMenuKeepId && id != kMenuRevertId) return false;
    CPendingChange pending;
    if (m_host.Occupied() || !ReadPendingChange(&pending) || pending.reverting) return true;
    if (id == kMenuKeepId) {
        Keep(pending);
        return true;
    }
    // Going back drops the sessions on the new port: asked first, No the default.
    CString text;
    text.Format(port_msg::kAskRevert.text, pending.previousPort);
    if (m_host.AskBox(text, port_msg::kAskRevert) == IDYES) Revert();
    return true;
}

void CPendingFollower::AskToKeep(const CPendingChange& pending)
{
    // "Listening" only where the system says it is the listener.
    m_keepQuestion = ListenerOn(pending.port) == Listening::Yes ? &port_msg::kKeepNewPort : &port_msg::kKeepNewPortUnsure;
    const CString text = KeepQuestion(*m_keepQuestion, pending);
    m_withdrawn = false;
    ::SetTimer(m_host.FollowerWindow(), kQuestionTimer, 250, nullptr);
    const int answer = m_host.AskBox(text, *m_keepQuestion);
    ::KillTimer(m_host.FollowerWindow(), kQuestionTimer);
    if (m_withdrawn) {
        // What ended it is told, once it has ended: a revert under way is
        // told by the state's timer when it is done.
        m_host.ShowPortInForce();
        CPendingChange now;
        if (!ReadPendingChange(&now)) {
            m_known = false;
            TellWhatHappened();
        }
        return;
    }
    if (answer == IDYES) Keep(pending);
    else Revert();
}

void CPendingFollower::Keep(const CPendingChange& pending)
{
    CString text;
    CPendingChange other;
    switch (ConfirmPendingChange(pending.port, pending.previousPort, &other)) {
    case ConfirmResult::Confirmed:
        m_known = false;
        text.Format(port_msg::kKept.text, pending.port);
        Show(text, port_msg::kKept);
        break;
    case ConfirmResult::NotListening: {
        CPendingChange now;
        if (!ReadPendingChange(&now)) now = pending;
        if (now.waitingForRestart) {
            text.Format(port_msg::kNotStartedYet.text, now.port);
            Show(text, port_msg::kNotStartedYet);
            break;
        }
        text.Format(port_msg::kNotListening.text, now.port, SecondsLeft(now), now.previousPort);
        Show(text, port_msg::kNotListening);
        m_askWhenListening = true; // asked again once the listener is up
        break;
    }
    case ConfirmResult::KeysChanged:
        text.Format(port_msg::kKeysChanged.text, pending.port, pending.previousPort);
        Show(text, port_msg::kKeysChanged);
        m_host.ShowPortInForce();
        break;
    case ConfirmResult::Busy:
        Show(port_msg::kBusy.text, port_msg::kBusy);
        m_askWhenListening = true; // asked again
        break;
    case ConfirmResult::OtherChange:
        m_known = false; // the change pending now is followed afresh
        text.Format(port_msg::kOtherChange.text, pending.port, pending.previousPort, other.port, other.previousPort);
        Show(text, port_msg::kOtherChange);
        m_host.ShowPortInForce();
        break;
    case ConfirmResult::NotElevated: Show(port_msg::kNotElevated.text, port_msg::kNotElevated); break;
    case ConfirmResult::NothingPending:
    case ConfirmResult::Reverting: m_host.ShowPortInForce(); break;
    }
}

void CPendingFollower::Revert()
{
    CString text;
    CRevertResult back = RevertPendingChange(GuardOutcome::RevertedOnRequest);
    m_host.ShowPortInForce();
    if (back.kind != CRevertResult::Locked && back.kind != CRevertResult::Busy && back.kind != CRevertResult::NotElevated)
        m_known = false;
    switch (back.kind) {
    case CRevertResult::Reverted:
        if (back.restarted) {
            text.Format(port_msg::kReverted.text, back.port);
            Show(text, port_msg::kReverted);
        } else {
            text.Format(port_msg::kRevertedNoRestart.text, back.port);
            Show(text, port_msg::kRevertedNoRestart);
        }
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
        m_askWhenListening = true; // asked again
        break;
    case CRevertResult::NotElevated: Show(port_msg::kNotElevated.text, port_msg::kNotElevated); break;
    case CRevertResult::Blocked: {
        const CPortMessage& message = back.retrying ? port_msg::kRevertHeldUp : port_msg::kRevertBlocked;
        text.Format(message.text, back.port, static_cast<const char*>(back.detail), back.newPort);
        Show(text, message);
        break;
    }
    case CRevertResult::NothingPending:
    case CRevertResult::Busy: break;
    }
}

