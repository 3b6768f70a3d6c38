// tavikctl check, and the same check before set writes anything.
#include "CtlCommon.h"

#include "BlockRules.h"
#include "CtlTexts.h"
#include "IntParse.h"
#include "LockoutCheck.h"
#include "PortRules.h"
#include "LockoutTexts.h"

namespace {
// Unknown leaves the switch, so a value outside the enumerators also ends as "unknown".
const char* LevelJson(FindingLevel level)
{
    switch (level) {
    case FindingLevel::Blocker: return "blocker";
    case FindingLevel::Warning: return "warning";
    case FindingLevel::Note: return "note";
    case FindingLevel::Unknown: break;
    }
    return "unknown";
}

// Turns the profile bits into a JSON array in fixed order: the domain and public bits together
// list "domain" then "public", and no known bit gives [].
CString ProfilesJson(long profiles)
{
    CString list("[");
    const char* names[3] = {"domain", "private", "public"};
    const long bits[3] = {kProfileDomain, kProfilePrivate, kProfilePublic};
    for (int i = 0; i < 3; ++i) {
        if (!(profiles & bits[i])) continue;
        // The list starts as "[", so a length above 1 means a name is already in it; the index
        // cannot tell, because profiles may be skipped.
        if (list.GetLength() > 1) list += ",";
        list += CJsonWriter::Quote(names[i]);
    }
    return list + "]";
}

CString FindingsJson(const CLockoutCheck& check)
{
    CString list("[");
    for (int i = 0; i < check.Count(); ++i) {
        const CFinding& f = check[i];
        CJsonWriter j;
        // The profiles are already a JSON array, hence Raw rather than Text.
        j.Text("id", f.id).Text("level", LevelJson(f.level)).Text("detail", f.detail).Text("source", f.source)
            .Raw("profiles", ProfilesJson(f.profiles));
        if (i) list += ",";
        list += j.Finish();
    }
    return list + "]";
}
} // namespace

// Returns whether the change may go ahead. Warnings are said but do not refuse it; a blocker does,
// unless m_force is set, and even then the findings are said first.
bool CConsoleFront::AcceptLockoutRisk(int port)
{
    CLockoutCheck check(port);
    check.Run(CheckFor::Risks);
    // Blockers and warnings are said; the rest is for tavikctl check.
    for (int i = 0; i < check.Count(); ++i)
        if (check[i].level == FindingLevel::Blocker || check[i].level == FindingLevel::Warning)
            Say(FindingLine(check, i), true);
    if (!check.Blocked() || m_force) return true;
    Say(ctl_msg::kLockoutRefused, true);
    return false;
}

// Parses and range-checks the port before the check runs, so CLockoutCheck here gets only ports
// from kMinPort to kMaxPort.
int CheckCommand(const Options& o, CConsoleStream& out, CConsoleFront& front)
{
    int port = 0;
    if (!ParseDecimalInt(o.port, &port)) return InvalidPort(o, out, front, port_msg::kNotAnInteger);
    if (port < kMinPort || port > kMaxPort) return InvalidPort(o, out, front, port_msg::kOutOfRange.text);
    CLockoutCheck check(port);
    check.Run();
    // Settled before any output, so the JSON exitCode and the returned code are the same value.
    const int code = check.Risky() ? kLockoutRisk : kDone;
    if (o.json) {
        CJsonWriter j;
        j.Text("command", "check").Number("port", port).Raw("findings", FindingsJson(check)).Number("exitCode", code);
        out.Line(j.Finish());
    } else {
        for (int i = 0; i < check.Count(); ++i) out.Line(FindingLine(check, i));
    }
    return code;
}
