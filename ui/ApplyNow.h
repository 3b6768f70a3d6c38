// Applying the dialog's change at once: the question after the completion
// text, and, on Yes, the listener's restart off the dialog's thread, which
// can take a minute. Meanwhile the dialog repaints and can be moved, its
// controls are off, and its bottom line counts the seconds; closed then,
// it hides until the change is under its guard (or back), and only then
// goes: a change is never left half-done.
#pragma once

#include <windows.h>

#include "GuardApply.h"
#include "PortMessages.h"
#include "String.h"

// What applying at once needs of the dialog it works in.
class CApplyHost {
public:
    virtual ~CApplyHost() = default;
    virtual HWND ApplyWindow() const = 0;
    // A message box of the change's, counted so that no other opens over it.
    virtual int AskBox(const char* text, const CPortMessage& message) = 0;
    // The restart itself, with the window to confirm in: run off the dialog's thread.
    virtual CApplyResult ApplyChange(int revertSeconds) = 0;
    // No to applying now: the change waits for the next start.
    virtual void TellArmedForNextStart(int port, int previousPort) = 0;
    // The line that tells the client how to reach the new port.
    virtual CString ClientHint(int port) const = 0;
    // The current-port box shows the port the listener keys hold now.
    virtual void ShowPortInForce() = 0;
    // Done, one way or another: what waits is followed from now on.
    virtual void FollowPendingChange() = 0;
    // Closed while the restart ran: the dialog goes now.
    virtual void Close() = 0;
};

class CApplyNow {
public:
    explicit CApplyNow(CApplyHost& host) noexcept : m_host(host) {}
    CApplyNow(const CApplyNow&) = delete;
    CApplyNow& operator=(const CApplyNow&) = delete;

    // After a completed change, armed for the listener's next start: apply
    // it now, under the same guard, if the user wants (port: the change's,
    // previousPort: where the listener goes back to).
    void Offer(int port, int previousPort);
    // The restart runs, off the dialog's thread.
    bool Running() const noexcept { return m_thread != nullptr; }
    // The dialog is closed while the restart runs: it hides, and goes once
    // the restart is done. False when nothing runs, and it may go now.
    bool CloseWhenDone();
    // The progress timer's tick; false for any other timer.
    bool OnTimer(UINT_PTR id);
    // The restart is done (kAppliedMessage): what became of the change.
    void OnApplied();

    static constexpr UINT kAppliedMessage = WM_APP + 0x7A;
    static constexpr int kRevertSeconds = 300;     // applied now: the time to confirm
    static constexpr DWORD kRestartTimeoutMs = 60000;

private:
    static constexpr UINT_PTR kProgressTimer = 0x7AA; // while the listener restarts

    static DWORD WINAPI Thread(void* param);
    void ShowProgress();
    void Show(const char* text, const CPortMessage& message) { (void)m_host.AskBox(text, message); }

    CApplyHost& m_host;
    HANDLE m_thread = nullptr;
    CApplyResult m_applied;
    DWORD m_started = 0;
    int m_port = 0;
    int m_previousPort = 0;
    bool m_closeWhenDone = false;
    CString m_progressSaved; // the line the progress is shown in, as it was
};
