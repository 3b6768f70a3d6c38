#include "OldPortTakers.h"

#include <initializer_list>

#include "GuardTexts.h"
#include "StateKeys.h"
#include "TypedRegistry.h"
#include "Wide.h"

using namespace store;

namespace {
bool SystemAccount(PSID sid)
{
    for (WELL_KNOWN_SID_TYPE type : {WinLocalSystemSid, WinLocalServiceSid, WinNetworkServiceSid}) {
        BYTE known[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof known;
        if (::CreateWellKnownSid(type, nullptr, known, &size) && ::EqualSid(sid, known)) return true;
    }
    return false;
}

void Remember(const CString& sentence)
{
    CRegKey key;
    if (OpenState(kPendingKey, KEY_QUERY_VALUE | KEY_SET_VALUE, key) != ERROR_SUCCESS) return;
    CString all;
    if (GetRegText(key.Get(), kEnded, &all) != ERROR_SUCCESS) all.Empty();
    if (!all.IsEmpty()) all += "\n";
    all += sentence;
    (void)SetRegText(key.Get(), kEnded, all);
}
} // namespace

Taker WhoseTaker(DWORD pid)
{
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return Taker::Unknown;
    HANDLE token = nullptr;
    const bool opened = ::OpenProcessToken(process, TOKEN_QUERY, &token) != 0;
    ::CloseHandle(process);
    if (!opened) return Taker::Unknown;
    Taker taker = Taker::Unknown;
    BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    TOKEN_ELEVATION elevation{};
    if (::GetTokenInformation(token, TokenUser, user, sizeof user, &size) &&
        ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size))
        taker = SystemAccount(reinterpret_cast<TOKEN_USER*>(user)->User.Sid) || elevation.TokenIsElevated ? Taker::Own
                                                                                                             : Taker::Hostile;
    ::CloseHandle(token);
    return taker;
}

CString ProcessImage(DWORD pid)
{
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return CString();
    wchar_t path[MAX_PATH];
    DWORD size = MAX_PATH;
    const bool read = ::QueryFullProcessImageNameW(process, 0, path, &size) != 0;
    ::CloseHandle(process);
    return read ? NarrowText(path, static_cast<int>(size)) : CString();
}

CPortTakers EndHostileTakers(int port, DWORD listenerPid, DWORD guardPid)
{
    CPortTakers takers;
    const CPortHolders holders = HoldersOf(port);
    for (int i = 0; i < holders.count; ++i) {
        const DWORD pid = holders.pids[i];
        if (pid == listenerPid || pid == guardPid) continue;
        if (WhoseTaker(pid) != Taker::Hostile) {
            takers.own.Add(pid);
            continue;
        }
        const CString image = ProcessImage(pid);
        HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
        if (!process || !::TerminateProcess(process, ERROR_ACCESS_DENIED)) {
            // Not ours to end from here: the guard, which runs as the system, can.
            if (process) ::CloseHandle(process);
            takers.own.Add(pid);
            continue;
        }
        // Its sockets go with it: the port is free once it has ended.
        ::WaitForSingleObject(process, 5000);
        ::CloseHandle(process);
        CString sentence;
        sentence.Format(guard_msg::kEndedTaker, pid, static_cast<const char*>(image), port);
        if (!takers.ended.IsEmpty()) takers.ended += "\n";
        takers.ended += sentence;
        Remember(sentence);
    }
    return takers;
}
