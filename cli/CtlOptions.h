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
    const char* command = nullptr;
    const char* port = nullptr;
    bool help = false;
    bool bad = false;
};

// How long a guarded restart waits for its confirmation unless told.
inline constexpr int kDefaultRevertSeconds = 300;

Options Parse(int argc, char** argv);
