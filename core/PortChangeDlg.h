// The dialog side of the port change: the port state, the three key paths,
// and the change shown in message boxes owned by the dialog. The main
// dialog derives from this class and adds everything that is only
// presentation.
#pragma once

#include "Dialog.h"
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

protected:
    void DoDataExchange(CDataExchange* dx) override;

private:
    CPortKeys Keys() const { return {m_strFirewallKey, m_strPortKey, m_strPortKey2}; }

    // The front the change talks to: message boxes owned by this dialog.
    void Show(const char* text, const CPortMessage& message) override;
    bool Confirm(int port) override;
    void PortWritten(int port) override;
};
