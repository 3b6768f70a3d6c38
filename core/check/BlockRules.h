// Whether a firewall rule blocks inbound connections to a port: the rule's
// facts, from the rule collection or from the policy store's text form, and
// the match. Pure: no Win32 calls, so it also builds natively.
#pragma once

#include "String.h"

// The firewall's profile bits (NET_FW_PROFILE2_*) and "any protocol".
inline constexpr long kProfileDomain = 1, kProfilePrivate = 2, kProfilePublic = 4, kProfilesAll = 0x7FFFFFFF;
inline constexpr long kProfiles[3] = {kProfileDomain, kProfilePrivate, kProfilePublic};
inline constexpr long kAnyProtocol = 256;

struct CRuleFacts {
    CString name;
    bool enabled = false;
    bool inbound = false;
    bool block = false;
    long protocol = kAnyProtocol; // 6 TCP, 17 UDP, 256 any
    CString localPorts;           // "" or "*": any
    long profiles = kProfilesAll;
    // Narrowed to some remote addresses or some interfaces: it blocks some
    // ways in, perhaps not the one the admin uses.
    bool narrowed = false;
};

// Whether a rule's local ports cover port: "*" or nothing (any), numbers,
// ranges "a-b" and lists of both, blanks allowed. Keywords (RPC,
// IPHTTPSIn, Teredo, ...) name no numbered port.
bool LocalPortsCover(const char* ports, int port);

// A rule in the policy store's text form:
// "v2.31|Action=Block|Active=TRUE|Dir=In|Protocol=6|Profile=Domain|LPort=3389|RA4=10.0.0.0/8|Name=...|".
// False when the text is not a rule of that form.
bool ParseRuleText(const char* text, CRuleFacts* rule);

enum class BlockMatch {
    None,     // it does not block the port's inbound TCP connections
    Blocks,   // it blocks them, from everywhere, in a profile in force
    Narrowed, // it blocks them from some remote addresses or on some interfaces
};
// An enabled inbound block rule, TCP or any protocol, whose local ports
// cover port and whose profiles meet profilesInForce.
BlockMatch MatchBlock(const CRuleFacts& rule, int port, long profilesInForce);
