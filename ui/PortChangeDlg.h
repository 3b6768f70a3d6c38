// The dialog side of the port change: the port state, the three key paths,
// and the change shown in message boxes owned by the dialog. The main
// dialog derives from this class and adds everything that is only
// presentation.
#pragma once

#include "Dialog.h"
#include "Guard.h"
#include "MessageMap.h"
#include "PortChange.h"
#include "String.h"

class CPortChangeDlg : public CDialog, private CPortFront {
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
    void WatchPendingChange();

protected:
    void DoDataExchange(CDataExchange* dx) override;
    MsgResult OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

    // A timer of the pending change's: the listener may be up, or the
    // question on screen may no longer hold.
    void OnTimer(UINT_PTR id);

private:
    static constexpr UINT_PTR kListenerTimer = 0x7A8; // waits for the listener on the new port
    static constexpr UINT_PTR kQuestionTimer = 0x7A9; // while the keep-or-revert question is up

    CPortKeys Keys() const { return {m_strFirewallKey, m_strPortKey, m_strPortKey2}; }
    // A message box of the change's, counted so that no other opens over it.
    int Ask(const char* text, const CPortMessage& message);
    // After a completed change: apply it now, under the guard, if the user wants.
    void OfferToApplyNow(int port, int previousPort);
    void AskToKeep(const CPendingChange& pending);
    // The current-port box shows the port the listener keys hold now.
    void ShowPortInForce();

    static const CMessageEntry s_messageMap[];
    // What the change replaced, taken once it was confirmed.
    CGuardSnapshot m_snapshot;
    CGuardGate m_gate;
    int m_boxes = 0;
    bool m_withdrawn = false;

    // The front the change talks to: message boxes owned by this dialog.
    void Show(const char* text, const CPortMessage& message) override;
    bool Confirm(int port) override;
    void PortWritten(int port) override;
};
