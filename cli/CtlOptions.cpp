#include "CtlOptions.h"

#include <cstring>

#include "GuardLimits.h"
#include "IntParse.h"

namespace {
// The first fault on the line, by where its argument stands: the one told.
struct CFirstBad {
    Options& o;
    int at = 0x7FFFFFFF;
    void Found(int index, BadCall why, const char* argument)
    {
        if (index >= at) return;
        at = index;
        o.bad = true;
        o.why = why;
        o.badArgument = argument;
    }
};

bool Is(const char* a, const char* b) { return a && !std::strcmp(a, b); }
} // namespace

Options Parse(int argc, char** argv)
{
    Options o;
    CFirstBad first{o};
    // Where each option stands, 0 when it is not given.
    int restartAt = 0, timeoutAt = 0, revertAt = 0, noGuardAt = 0, forceAt = 0, portAt = 0;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (Is(a, "--json")) o.json = true;
        else if (Is(a, "--restart-service")) o.restart = true, restartAt = i;
        else if (Is(a, "--no-guard")) o.noGuard = true, noGuardAt = i;
        else if (Is(a, "--force")) o.force = true, forceAt = i;
        else if (Is(a, "--help") || Is(a, "-h") || Is(a, "/?")) o.help = true;
        else if (Is(a, "--timeout") || Is(a, "--revert-after")) {
            if (i + 1 >= argc) {
                first.Found(i, BadCall::MissingValue, a);
                continue;
            }
            const bool timeout = Is(a, "--timeout");
            const int min = timeout ? 1 : kMinRevertSeconds, max = timeout ? 3600 : kMaxRevertSeconds;
            int seconds = 0;
            const char* value = argv[++i];
            if (!ParseDecimalInt(value, &seconds) || seconds < min || seconds > max) {
                if (i - 1 < first.at) {
                    first.Found(i - 1, BadCall::BadValue, a);
                    o.badValue = value;
                    o.badMin = min;
                    o.badMax = max;
                }
                seconds = 0;
            }
            if (timeout) {
                timeoutAt = i - 1;
                o.timeoutGiven = true;
                if (seconds) o.timeoutSeconds = static_cast<unsigned>(seconds);
            } else {
                revertAt = i - 1;
                o.revertAfter = seconds;
            }
        } else if (a[0] == '-' && a[1] == '-') first.Found(i, BadCall::UnknownOption, a);
        else if (!o.command) o.command = a;
        else if (!o.port) o.port = a, portAt = i;
        else first.Found(i, BadCall::Extra, a);
    }
    if (o.help) {
        o.bad = false;
        o.why = BadCall::None;
        return o;
    }
    const char* c = o.command;
    if (!c) {
        first.Found(argc, BadCall::NoCommand, "tavikctl");
        return o;
    }
    const bool set = Is(c, "set"), check = Is(c, "check"), revert = Is(c, "revert");
    if (!set && !check && !revert && !Is(c, "status") && !Is(c, "confirm")) {
        // Where the word stands: after an unknown option it is told second.
        int commandAt = 1;
        while (commandAt < argc && argv[commandAt] != c) ++commandAt;
        first.Found(commandAt, BadCall::UnknownCommand, c);
        return o;
    }
    // Only set and check take a port.
    if ((set || check) && !o.port) first.Found(argc, BadCall::NeedsPort, c);
    if (!set && !check && o.port) first.Found(portAt, BadCall::Extra, o.port);
    // What each command takes: revert a time limit for its restart; set all.
    auto notFor = [&](int at, const char* option) {
        if (!at || at >= first.at) return;
        first.Found(at, BadCall::NotForCommand, option);
        o.badCommand = c;
    };
    if (!set) {
        notFor(restartAt, "--restart-service");
        notFor(revertAt, "--revert-after");
        notFor(noGuardAt, "--no-guard");
        notFor(forceAt, "--force");
        if (!revert) notFor(timeoutAt, "--timeout");
    } else {
        // A time limit only for a restart; a window only for a guard.
        if (timeoutAt && !o.restart) first.Found(timeoutAt, BadCall::OnlyWithRestart, "--timeout");
        if (noGuardAt && revertAt)
            first.Found(noGuardAt > revertAt ? noGuardAt : revertAt,
                        noGuardAt > revertAt ? BadCall::NotWithRevertAfter : BadCall::NotWithNoGuard,
                        noGuardAt > revertAt ? "--no-guard" : "--revert-after");
    }
    return o;
}
