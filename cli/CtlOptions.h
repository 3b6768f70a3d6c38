// tavikctl's command line, read without touching the system, so that it
// also builds natively.
#pragma once

struct Options {
    bool json = false;
    bool restart = false;
    unsigned timeoutSeconds = 60;
    bool timeoutGiven = false;
    int revertAfter = 0; // seconds; 0: no guard
    const char* command = nullptr;
    const char* port = nullptr;
    bool help = false;
    bool bad = false;
};

Options Parse(int argc, char** argv);
