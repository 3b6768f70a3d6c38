// What would make a new port unreachable, read on the machine before
// anything is written: group policy that voids local firewall rules, a
// firewall that blocks all inbound traffic or a rule that blocks the port,
// another firewall in charge, Remote Desktop turned off, a port in the
// dynamic range, and the reminders of what cannot be seen from here.
#pragma once

#include <windows.h>

#include "String.h"

class CComScope;

enum class FindingLevel {
    Blocker, // the new port will not be reachable
    Warning, // it may not be
    Note,    // worth knowing
    Unknown, // could not be read: never "all clear"
};

struct CFinding {
    const char* id = "";
    FindingLevel level = FindingLevel::Note;
    CString detail;         // the facts read, in a sentence for people
    CString source;         // where they were read
    long profiles = 0;      // the firewall profiles it concerns (NET_FW_PROFILE2_*), or 0
};

// What a check reads: everything (tavikctl check), or what a change must be
// asked about, without the notes, which only the check shows.
enum class CheckFor { Everything, Risks };

class CLockoutCheck {
public:
    static constexpr int kMax = 32;

    explicit CLockoutCheck(int port) noexcept : m_port(port) {}
    // Reads everything asked for; COM is used on this thread for the firewall's part.
    void Run(CheckFor what = CheckFor::Everything);

    int Count() const noexcept { return m_count; }
    const CFinding& operator[](int i) const noexcept { return m_findings[i]; }
    // A blocker or a warning: what a change must be asked about.
    bool Risky() const noexcept;
    bool Blocked() const noexcept;
    int Port() const noexcept { return m_port; }

private:
    CFinding& Add(const char* id, FindingLevel level, const CString& source);
    void ReadFirewall(const CComScope& com);
    void ReadPolicyRules();
    void ReadRemoteDesktop();
    void ReadPortState();

    int m_port;
    long m_inForce = 0;       // the profiles in force, as far as they are known
    bool m_inForceKnown = false;
    CFinding m_findings[kMax];
    int m_count = 0;
};
