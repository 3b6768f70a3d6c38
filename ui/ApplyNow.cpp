#include "ApplyNow.h"

#include "Wnd.h"
#include "resource.h"

void CApplyNow::Offer(int port, int previousPort)
{
    CString text;
    text.Format(port_msg::kApplyNow.text, port, previousPort);
    text += m_host.ClientHint(port);
    // No: the change waits for the next start, guarded as it is already.
    if (m_host.AskBox(text, port_msg::kApplyNow) != IDYES) {
        m_host.TellArmedForNextStart(port, previousPort);
        return;
    }
    // The restart can take a minute: it runs off this thread, and the
    // dialog stays alive, its controls off, showing what it waits for.
    m_port = port;
    m_previousPort = previousPort;
    m_started = ::GetTickCount();
    m_closeWhenDone = false;
    m_thread = ::CreateThread(nullptr, 0, Thread, this, 0, nullptr);
    if (!m_thread) {
        // No thread: the restart runs here, as it must run either way.
        Thread(this);
        OnApplied();
        return;
    }
    const HWND window = m_host.ApplyWindow();
    for (HWND child = ::GetWindow(window, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
        ::EnableWindow(child, FALSE);
    m_progressSaved = CWnd(window).GetDlgItem(IDC_SLOGAN).GetWindowText();
    ShowProgress();
    ::SetTimer(window, kProgressTimer, 1000, nullptr);
}

DWORD WINAPI CApplyNow::Thread(void* param)
{
    auto* self = static_cast<CApplyNow*>(param);
    self->m_applied = self->m_host.ApplyChange(kRevertSeconds);
    if (self->m_thread) ::PostMessageA(self->m_host.ApplyWindow(), kAppliedMessage, 0, 0);
    return 0;
}

void CApplyNow::ShowProgress()
{
    CString text;
    text.Format(port_msg::kRestarting, static_cast<int>((::GetTickCount() - m_started) / 1000));
    CWnd(m_host.ApplyWindow()).SetDlgItemText(IDC_SLOGAN, text);
}

bool CApplyNow::OnTimer(UINT_PTR id)
{
    if (id != kProgressTimer) return false;
    ShowProgress();
    return true;
}

bool CApplyNow::CloseWhenDone()
{
    if (!m_thread) return false;
    // The guard is being armed, or the listener restarted: the change is
    // seen through, out of sight, and then the dialog goes.
    m_closeWhenDone = true;
    ::ShowWindow(m_host.ApplyWindow(), SW_HIDE);
    return true;
}

void CApplyNow::OnApplied()
{
    const HWND window = m_host.ApplyWindow();
    if (m_thread) {
        ::WaitForSingleObject(m_thread, INFINITE);
        ::CloseHandle(m_thread);
        m_thread = nullptr;
        ::KillTimer(window, kProgressTimer);
        CWnd(window).SetDlgItemText(IDC_SLOGAN, m_progressSaved);
        for (HWND child = ::GetWindow(window, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
            ::EnableWindow(child, TRUE);
    }
    if (m_closeWhenDone) {
        // Under the guard now, or back as it was: nothing is left half-done.
        m_host.Close();
        return;
    }
    const CApplyResult& applied = m_applied;
    const int port = m_port, previousPort = m_previousPort;
    CString text;
    switch (applied.kind) {
    case CApplyResult::Gone:
        // Kept or put back meanwhile: what became of it is followed as any change.
        m_host.ShowPortInForce();
        text.Format(port_msg::kApplyGone.text, port);
        Show(text, port_msg::kApplyGone);
        break;
    case CApplyResult::Busy:
    case CApplyResult::Failed:
        text.Format(port_msg::kApplyFailed.text, port, static_cast<int>(applied.error));
        Show(text, port_msg::kApplyFailed);
        break;
    case CApplyResult::RestartFailed: {
        m_host.ShowPortInForce();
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
    m_host.FollowPendingChange();
}
