// tavikctl's command line, read without touching the system, so that it
// also builds natively.
#pragma once

// What is wrong with a call, for the line that names its argument.
enum class BadCall {
    None,
    NoCommand,       // nothing but options, or nothing at all
    UnknownCommand,
    UnknownOption,
    MissingValue,    // an option that takes a value, last
    BadValue,        // a value out of its range: badValue, badMin, badMax
    NeedsPort,       // set or check without one
    Extra,           // a word the command takes no more of
    NotForCommand,   // an option the command does not take: badCommand
    OnlyWithRestart, // --timeout without --restart-service
    NotWithNoGuard,  // --revert-after after --no-guard
    NotWithRevertAfter, // --no-guard after --revert-after
};

struct Options {
    bool json = false;
    bool restart = false;
    unsigned timeoutSeconds = 60;
    bool timeoutGiven = false;
    int revertAfter = 0; // seconds; 0: the default window
    bool noGuard = false; // a restart without the guard, asked for explicitly
    bool force = false;   // a change that the lockout check refuses, asked for explicitly
    const char* command = nullptr;
    const char* port = nullptr;
    bool help = false;
    bool bad = false;
    // The first bad argument on the line (the program's own name where
    // none was given), and why.
    BadCall why = BadCall::None;
    const char* badArgument = nullptr;
    const char* badCommand = nullptr;
    const char* badValue = nullptr;
    int badMin = 0, badMax = 0;
};

// How long a guarded restart waits for its confirmation unless told; a
// change for the next start, from the listener's start on the new port.
inline constexpr int kDefaultRevertSeconds = 300;
inline constexpr int kDefaultNextStartSeconds = 600;

Options Parse(int argc, char** argv);
