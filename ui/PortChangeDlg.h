// The dialog side of the port change: the port state, the three key paths,
// and the change shown in message boxes owned by the dialog. The main
// dialog derives from this class and adds everything that is only
// presentation.
#pragma once

#include "ApplyNow.h"
#include "Dialog.h"
#include "ChangeFlow.h"
#include "MessageMap.h"
#include "PendingFollower.h"
#include "PortChange.h"
#include "String.h"
#include "GuardApply.h"
#include "GuardGate.h"
#include "PortKeys.h"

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
    // The restart of applying at once is done.
    void OnApplied();

private:
    CPortKeys Keys() const { return {m_strFirewallKey, m_strPortKey, m_strPortKey2}; }
    // A message box of the change's, counted so that no other opens over it.
    int Ask(const char* text, const CPortMessage& message);
    // The change waits for the listener's next start, under the guard.
    void TellArmedForNextStart(int port, int previousPort);
    // The current-port box shows the port the listener keys hold now.
    void ShowPortInForce();
    // The frame around the ports says that port waits for the listener's
    // next start (0: its own title again).
    void ShowWaitingForStart(int port);
    CString m_frameTitle; // while it says what waits
    bool m_waitShown = false;

    static const CMessageEntry s_messageMap[];
    static constexpr int kNextStartSeconds = 600; // from the listener's next start on
    // The change, from its checks to the listener's restart.
    CChangeFlow m_flow{*this, {}, true, kNextStartSeconds, CApplyNow::kRestartTimeoutMs};
    int m_boxes = 0;
    // The hosts of the follower and of applying at once: this dialog, its
    // boxes and its change.
    class CHost : public CFollowerHost, public CApplyHost {
    public:
        explicit CHost(CPortChangeDlg& dialog) noexcept : m_dialog(dialog) {}
        HWND FollowerWindow() const override { return m_dialog.m_hWnd; }
        HWND ApplyWindow() const override { return m_dialog.m_hWnd; }
        int AskBox(const char* text, const CPortMessage& message) override { return m_dialog.Ask(text, message); }
        void ShowPortInForce() override { m_dialog.ShowPortInForce(); }
        void ShowWaitingForStart(int port) override { m_dialog.ShowWaitingForStart(port); }
        bool Occupied() const override { return m_dialog.m_applyNow.Running() || m_dialog.m_boxes > 0; }
        CApplyResult ApplyChange(int revertSeconds) override { return m_dialog.m_flow.ApplyNow(revertSeconds); }
        void TellArmedForNextStart(int port, int previousPort) override { m_dialog.TellArmedForNextStart(port, previousPort); }
        CString ClientHint(int port) const override { return CPortChangeDlg::ClientHint(port); }
        void FollowPendingChange() override { m_dialog.WatchPendingChange(); }
        void Close() override { m_dialog.CDialog::OnCancel(); }

    private:
        CPortChangeDlg& m_dialog;
    };
    CHost m_host{*this};
    CPendingFollower m_follower{m_host};
    CApplyNow m_applyNow{m_host};

    // The front the change talks to: message boxes owned by this dialog.
    void Show(const char* text, const CPortMessage& message) override;
    bool Confirm(int port) override;
    bool AcceptUnguarded(int port, const CString& why) override;
    void NotArmed(int port, const CArmResult& why) override;
    void PortWritten(int port) override;
    void PendingRefused(int port) override;
    bool AcceptLockoutRisk(int port) override;
    // Asked first, then told as the write's open failure.
    bool NamesUnopenableKey() const override { return false; }
    // The line that tells the client how to reach the new port.
    static CString ClientHint(int port);
};
