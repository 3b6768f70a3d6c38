#include "CtlOptions.h"

#include <cstring>

#include "GuardLimits.h"
#include "IntParse.h"

namespace {
void BadValue(Options& o, const char* option, const char* value, int min, int max)
{
    o.bad = true;
    if (o.badOption) return; // the first one told
    o.badOption = option;
    o.badValue = value;
    o.badMin = min;
    o.badMax = max;
}
} // namespace

Options Parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--json")) o.json = true;
        else if (!std::strcmp(a, "--restart-service")) o.restart = true;
        else if (!std::strcmp(a, "--no-guard")) o.noGuard = true;
        else if (!std::strcmp(a, "--force")) o.force = true;
        else if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h") || !std::strcmp(a, "/?")) o.help = true;
        else if (!std::strcmp(a, "--timeout") && i + 1 < argc) {
            int seconds = 0;
            if (!ParseDecimalInt(argv[++i], &seconds) || seconds < 1 || seconds > 3600) BadValue(o, a, argv[i], 1, 3600);
            else o.timeoutSeconds = static_cast<unsigned>(seconds);
            o.timeoutGiven = true;
        } else if (!std::strcmp(a, "--revert-after") && i + 1 < argc) {
            if (!ParseDecimalInt(argv[++i], &o.revertAfter) || o.revertAfter < kMinRevertSeconds ||
                o.revertAfter > kMaxRevertSeconds) {
                BadValue(o, a, argv[i], kMinRevertSeconds, kMaxRevertSeconds);
                o.revertAfter = 0;
            }
        } else if (a[0] == '-' && a[1] == '-') o.bad = true;
        else if (!o.command) o.command = a;
        else if (!o.port) o.port = a;
        else o.bad = true;
    }
    if (!o.help && !o.bad) {
        const bool extras = o.port || o.restart || o.timeoutGiven || o.revertAfter || o.noGuard || o.force;
        if (!o.command) o.bad = true;
        else if (!std::strcmp(o.command, "status") || !std::strcmp(o.command, "confirm")) o.bad = extras;
        else if (!std::strcmp(o.command, "revert")) o.bad = o.port || o.restart || o.revertAfter || o.noGuard || o.force;
        else if (!std::strcmp(o.command, "check"))
            o.bad = !o.port || o.restart || o.timeoutGiven || o.revertAfter || o.noGuard || o.force;
        // A time limit only for a restart; a window only for a guard.
        else if (!std::strcmp(o.command, "set"))
            o.bad = !o.port || (o.timeoutGiven && !o.restart) || (o.noGuard && o.revertAfter);
        else o.bad = true;
    }
    return o;
}
