// Runs the real tavikctl.exe with its output redirected, as a script would.
#pragma once

#include <string>
#include <vector>

struct CtlRun {
    unsigned exitCode = 0;
    std::string out; // standard output, as bytes
    std::string err; // standard error, as bytes
};

CtlRun RunCtl(const std::vector<std::string>& args);
// The folder of this test program (and of the built tools beside it).
std::string TestDir();
std::string BuildDir();
