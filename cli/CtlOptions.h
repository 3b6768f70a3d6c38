// tavikctl's command line, read without touching the system, so that it
// also builds natively.
#pragma once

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
    // A value out of its range: the option, what was given and the range
    // (nullptr when the usage itself was wrong).
    const char* badOption = nullptr;
    const char* badValue = nullptr;
    int badMin = 0, badMax = 0;
};

// How long a guarded restart waits for its confirmation unless told; a
// change for the next start, from the listener's start on the new port.
inline constexpr int kDefaultRevertSeconds = 300;
inline constexpr int kDefaultNextStartSeconds = 600;

Options Parse(int argc, char** argv);
