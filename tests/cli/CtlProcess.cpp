#include "CtlProcess.h"

#include <windows.h>

#include <stdexcept>
#include <thread>

#include "Launch.h"

std::string TestDir()
{
    char path[MAX_PATH];
    DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, n);
    return dir.substr(0, dir.find_last_of('\\'));
}

std::string BuildDir()
{
    // The test programs live in the build's tests folder, at any depth in it.
    const std::string dir = TestDir() + "\\";
    return dir.substr(0, dir.rfind("\\tests\\"));
}

UINT OutputCodePage()
{
    // The child runs with CREATE_NO_WINDOW: its console, hidden, starts in
    // the OEM code page.
    return ::GetOEMCP();
}

std::string Out(const std::wstring& text)
{
    std::wstring crlf;
    for (wchar_t c : text) {
        if (c == L'\n') crlf += L'\r';
        crlf += c;
    }
    const UINT cp = OutputCodePage();
    int n = ::WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, crlf.c_str(), static_cast<int>(crlf.size()), nullptr, 0,
                                  "?", nullptr);
    std::string bytes(n, '\0');
    ::WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, crlf.c_str(), static_cast<int>(crlf.size()), &bytes[0], n, "?",
                          nullptr);
    return bytes;
}

std::string Line(const std::wstring& text) { return Out(text + L"\n"); }

namespace {
// One argument as the C runtime's parser reads it back: in quotes, with each
// quote escaped and the backslashes before a quote (or the end) doubled.
std::string Quoted(const std::string& arg)
{
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

std::string Drain(HANDLE pipe)
{
    std::string data;
    char buffer[4096];
    DWORD n;
    while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n) data.append(buffer, n);
    return data;
}
} // namespace

namespace {
CtlRun Run(const std::string& exe, const std::vector<std::string>& args, const std::string& faults, HANDLE token,
           const std::function<void()>& beforeItRuns = {});
std::string CtlExe() { return BuildDir() + "\\cli\\tavikctl.exe"; }
} // namespace

CtlRun RunCtl(const std::vector<std::string>& args, const std::string& faults)
{
    return Run(CtlExe(), args, faults, nullptr);
}

CtlRun RunCtlAt(const std::string& exe, const std::vector<std::string>& args, const std::function<void()>& beforeItRuns,
                const std::string& faults)
{
    return Run(exe, args, faults, nullptr, beforeItRuns);
}

CtlRun RunCtlLimited(const std::vector<std::string>& args)
{
    HANDLE token = LimitedToken();
    if (!token) throw std::runtime_error("this process has no linked, limited token");
    CtlRun run = Run(CtlExe(), args, "", token);
    ::CloseHandle(token);
    return run;
}

namespace {
CtlRun Run(const std::string& exe, const std::vector<std::string>& args, const std::string& faults, HANDLE token,
           const std::function<void()>& beforeItRuns)
{
    std::string cmd = "\"" + exe + "\"";
    for (const std::string& a : args) cmd += " " + Quoted(a);

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    ::CreatePipe(&outRead, &outWrite, &inherit, 0);
    ::CreatePipe(&errRead, &errWrite, &inherit, 0);
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    PROCESS_INFORMATION pi{};
    const DWORD flags = CREATE_NO_WINDOW | (beforeItRuns ? CREATE_SUSPENDED : 0);
    if (!LaunchProgram(exe, cmd, flags, si, pi, {outWrite, errWrite}, faults, token)) throw std::runtime_error("cannot start " + exe);
    if (beforeItRuns) {
        beforeItRuns();
        ::ResumeThread(pi.hThread);
    }
    ::CloseHandle(outWrite);
    ::CloseHandle(errWrite);

    CtlRun run;
    std::thread errReader([&] { run.err = Drain(errRead); });
    run.out = Drain(outRead);
    errReader.join();
    ::WaitForSingleObject(pi.hProcess, 120000);
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    run.exitCode = code;
    for (HANDLE h : {outRead, errRead, pi.hThread, pi.hProcess}) ::CloseHandle(h);
    // The line that says characters were lost, taken off so that the texts
    // compare as they are everywhere.
    const std::string note = "tavikctl: code page " + std::to_string(OutputCodePage()) +
                             " cannot hold some of these characters; they were written as '?'. Use --json for the "
                             "exact text.\r\n";
    if (run.err.size() >= note.size() && run.err.compare(run.err.size() - note.size(), note.size(), note) == 0) {
        run.err.erase(run.err.size() - note.size());
        run.lostCharacters = true;
    }
    return run;
}
} // namespace
