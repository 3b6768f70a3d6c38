// Who came in through the new port: the Remote Desktop sessions of
// administrators, each with the client address it came in from, as the
// system lists them. A connection alone proves only that some host reached
// the port, a virtual machine or a guest that a user runs on this machine
// among them; a session proves that an administrator logged on through it.
#pragma once

#include <windows.h>

#include "String.h"

struct CAdminSession {
    DWORD id = 0;
    UCHAR address[16] = {}; // the client's, IPv4 ones IPv4-mapped
    CString user;           // DOMAIN\user
};
struct CAdminSessions {
    static constexpr int kMax = 32;
    CAdminSession sessions[kMax];
    int count = 0;
    // The system listed sessions at all (Wine lists none): where it lists
    // none, no connection can be proven to be an administrator's.
    bool listed = false;
};
// The sessions of users whose token (or, for a filtered one, its linked
// elevated token) holds the Administrators group, with a client address.
CAdminSessions AdminSessions();
// Whether the token, or the elevated token linked to it, holds the
// Administrators group.
bool IsAdministratorToken(HANDLE token);
