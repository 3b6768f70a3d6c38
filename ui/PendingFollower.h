// Follows the change that waits under the guard from a window: asks to keep
// it once the listener is up on its port, keeps the question's seconds
// current and withdraws it when it no longer holds, tells how the change
// ended elsewhere, and offers both of its ends in the system menu.
#pragma once

#include <windows.h>

#include "PortMessages.h"
#include "PendingChange.h"

// What the follower needs of the window it works in.
class CFollowerHost {
public:
    virtual ~CFollowerHost() = default;
    virtual HWND FollowerWindow() const = 0;
    // A message box of the change's, counted so that no other opens over it.
    virtual int AskBox(const char* text, const CPortMessage& message) = 0;
    // The current-port box shows the port the listener keys hold now.
    virtual void ShowPortInForce() = 0;
    // A restart runs, or a box is open: nothing is asked now.
    virtual bool Occupied() const = 0;
    // The port that the listener keys hold and that waits for the
    // listener's next start, so that the current-port box is not taken for
    // the one in effect; 0 when none waits.
    virtual void ShowWaitingForStart(int port) = 0;
};

class CPendingFollower {
public:
    explicit CPendingFollower(CFollowerHost& host) noexcept;
    CPendingFollower(const CPendingFollower&) = delete;
    CPendingFollower& operator=(const CPendingFollower&) = delete;

    // Starts following: with a change waiting, asks once the listener is up.
    void Watch();
    // One of the follower's timers.
    void OnTimer(UINT_PTR id);
    // The system menu's entries for a pending change; false for any other command.
    bool OnCommand(UINT id);

    static constexpr UINT kMenuKeepId = 0x0020;
    static constexpr UINT kMenuRevertId = 0x0030;
    static constexpr UINT kMenuSeparatorId = 0x0040;

private:
    static constexpr UINT_PTR kStateTimer = 0x7A8;    // follows the pending change, once a second
    static constexpr UINT_PTR kQuestionTimer = 0x7A9; // while the keep-or-revert question is up

    void Show(const char* text, const CPortMessage& message);
    void AskToKeep(const CPendingChange& pending);
    void Keep(const CPendingChange& pending);
    void Revert();
    // The pending change ended elsewhere (the guard, or tavikctl): what became of it.
    void TellWhatHappened();
    void ShowPendingMenu(bool show);
    // What waits for the listener's next start, as the state has it now.
    void ShowWaiting(bool isPending, const CPendingChange& pending);

    CFollowerHost& m_host;
    bool m_withdrawn = false;
    const CPortMessage* m_keepQuestion = &port_msg::kKeepNewPort; // the open question's text
    // The pending change as last seen, to tell when it ends elsewhere.
    bool m_known = false;
    CPendingChange m_last;
    bool m_askWhenListening = false;
    bool m_menuShown = false;
};
