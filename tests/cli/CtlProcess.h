// Runs the real tavikctl.exe with its output redirected, as a script would.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct CtlRun {
    unsigned exitCode = 0;
    std::string out; // standard output, as bytes
    std::string err; // standard error, as bytes, without the line below
    // The output's code page could not hold some characters, and tavikctl
    // said so in its last line on standard error.
    bool lostCharacters = false;
};

// With faults (see tests/fault/import_fault.cpp), the system fails inside
// tavikctl as they say.
CtlRun RunCtl(const std::vector<std::string>& args, const std::string& faults = "");
// A copy of tavikctl at exe, which is started suspended: beforeItRuns sees
// the process made and not yet begun, as an attacker racing it would.
CtlRun RunCtlAt(const std::string& exe, const std::vector<std::string>& args,
                const std::function<void()>& beforeItRuns = {}, const std::string& faults = "");
// As the same administrator without elevation (the linked, filtered token).
CtlRun RunCtlLimited(const std::vector<std::string>& args);
// The folder of this test program (and of the built tools beside it).
std::string TestDir();
std::string BuildDir();

// The code page tavikctl writes in when redirected: the output code page of
// the hidden console it is started with, the OEM one. 936 in the Chinese runs.
unsigned OutputCodePage();
// What tavikctl writes for a text when redirected: that code page, with
// '?' for what it cannot hold and "\r\n" line ends; Line adds one.
std::string Out(const std::wstring& text);
std::string Line(const std::wstring& text);
