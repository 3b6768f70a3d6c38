// The dialog side of the port change: the port state, the three key paths,
// and the change shown in message boxes owned by the dialog. The main
// dialog derives from this class and adds everything that is only
// presentation.
#pragma once

#include "Dialog.h"
#include "ChangeFlow.h"
#include "Guard.h"
#include "MessageMap.h"
#include "PendingFollower.h"
#include "PortChange.h"
#include "String.h"

class CPortChangeDlg : public CDialog, private CFlowFront {
public:
    CPortChangeDlg(UINT templateId, CWnd* parent) noexcept;

    // The port the listener is configured for, as far as this dialog knows:
    // the equality test uses it, and its firewall entry goes on a change.
    int m_nCurrentPort = 0;
    // HKEY_LOCAL_MACHINE paths of the firewall list and the two listener keys.
    CString m_strFirewallKey;
    CString m_strPortKey;
    CString m_strPortKey2;
    // Bound to the new-port box and the current-port box.
    int m_nNewPort = 0;
    int m_nShownPort = 0;

    // Confirm: validates the typed port, asks, writes it, puts the firewall
    // entries in order and tells the user the outcome.
    void OnConfirm();

    // Reads PortNumber from the first listener key into m_nShownPort (and
    // m_nCurrentPort when the read worked); tells the user when it fails.
    void ReadPortNumber();
    // TRUE when the port went into both listener keys; else neither holds it
    // (or the user has been told why they disagree).
    BOOL WritePortNumber(int port);
    // TRUE when the port is open in the firewall in force (see CPortChange).
    BOOL AddFirewallPort(int port);
    // TRUE when the port's legacy entry was deleted; Tavik's rules for it go
    // too. Never tells the user.
    BOOL RemoveFirewallPort(int port);

    // With a change waiting for confirmation, asks whether to keep it once
    // the listener is up on its port; called when the dialog has opened.
    // From then on the dialog follows the guard: what it does meanwhile is
    // shown, and the system menu offers both ends of a pending change.
    void WatchPendingChange();
    // The system menu's entries for a pending change; false for any other command.
    bool OnPendingCommand(UINT id);

    static constexpr UINT kMenuKeepId = CPendingFollower::kMenuKeepId;
    static constexpr UINT kMenuRevertId = CPendingFollower::kMenuRevertId;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    // Closed while the listener restarts: the dialog goes once the change is
    // under its guard, and never leaves it half-done.
    void OnCancel() override;
    MsgResult OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

    // The restart's progress, or a timer of the follower's.
    void OnTimer(UINT_PTR id);

private:
    static constexpr UINT_PTR kProgressTimer = 0x7AA; // while the listener restarts
    static constexpr UINT kAppliedMessage = WM_APP + 0x7A;

    CPortKeys Keys() const { return {m_strFirewallKey, m_strPortKey, m_strPortKey2}; }
    // A message box of the change's, counted so that no other opens over it.
    int Ask(const char* text, const CPortMessage& message);
    // After a completed change, armed for the listener's next start: apply
    // it now, under the same guard, if the user wants.
    void OfferToApplyNow(int port, int previousPort);
    // The change waits for the listener's next start, under the guard.
    void TellArmedForNextStart(int port, int previousPort);
    // The current-port box shows the port the listener keys hold now.
    void ShowPortInForce();
    // The apply-now restart, run off the dialog's thread.
    static DWORD WINAPI ApplyThread(void* param);
    void OnApplied();
    void ShowProgress();

    static const CMessageEntry s_messageMap[];
    // Constants of the dialog's changes.
    static constexpr int kDialogRevertSeconds = 300; // applied now: the time to confirm
    static constexpr int kNextStartSeconds = 600;    // from the listener's next start on
    static constexpr DWORD kRestartTimeoutMs = 60000;
    // The change, from its checks to the listener's restart.
    CChangeFlow m_flow{*this, {}, true, kNextStartSeconds, kRestartTimeoutMs};
    int m_boxes = 0;
    // The follower's host: this dialog, its boxes and its restart.
    class CHost : public CFollowerHost {
    public:
        explicit CHost(CPortChangeDlg& dialog) noexcept : m_dialog(dialog) {}
        HWND FollowerWindow() const override { return m_dialog.m_hWnd; }
        int AskBox(const char* text, const CPortMessage& message) override { return m_dialog.Ask(text, message); }
        void ShowPortInForce() override { m_dialog.ShowPortInForce(); }
        bool Occupied() const override { return m_dialog.m_applyThread || m_dialog.m_boxes > 0; }

    private:
        CPortChangeDlg& m_dialog;
    };
    CHost m_host{*this};
    CPendingFollower m_follower{m_host};
    // The apply-now restart under way, off this thread.
    HANDLE m_applyThread = nullptr;
    CApplyResult m_applied;
    DWORD m_applyStarted = 0;
    int m_applyPreviousPort = 0;
    bool m_closeWhenApplied = false;
    CString m_progressSaved; // the line the progress is shown in, as it was

    // The front the change talks to: message boxes owned by this dialog.
    void Show(const char* text, const CPortMessage& message) override;
    bool Confirm(int port) override;
    bool AcceptUnguarded(int port, const CString& why) override;
    void NotArmed(int port, const CArmResult& why) override;
    void PortWritten(int port) override;
    void PendingRefused(int port) override;
    bool AcceptLockoutRisk(int port) override;
    // The line that tells the client how to reach the new port.
    static CString ClientHint(int port);
};
