#include <winsock2.h>
#include <wtsapi32.h>

#include "SessionProof.h"

#include <cstring>

#include "ConnectionProof.h"
#include "SystemLibrary.h"
#include "Wide.h"

namespace {
using EnumerateFn = BOOL(WINAPI*)(HANDLE, DWORD, DWORD, PWTS_SESSION_INFOW*, DWORD*);
using QueryFn = BOOL(WINAPI*)(HANDLE, DWORD, WTS_INFO_CLASS, LPWSTR*, DWORD*);
using FreeFn = void(WINAPI*)(PVOID);
using TokenFn = BOOL(WINAPI*)(ULONG, PHANDLE);

CSystemLibrary& Wts() noexcept
{
    static CSystemLibrary wtsapi32("wtsapi32.dll");
    return wtsapi32;
}

// One of the session's texts, or "".
CString SessionText(QueryFn query, FreeFn free, DWORD id, WTS_INFO_CLASS what)
{
    LPWSTR text = nullptr;
    DWORD bytes = 0;
    CString result;
    if (query(WTS_CURRENT_SERVER_HANDLE, id, what, &text, &bytes) && text) result = NarrowText(text);
    if (text) free(text);
    return result;
}

// The session's client address, IPv4 ones IPv4-mapped; false when it has
// none of either family (the console, a session through a gateway).
bool ClientAddress(QueryFn query, FreeFn free, DWORD id, UCHAR (&out)[16])
{
    LPWSTR data = nullptr;
    DWORD bytes = 0;
    bool found = false;
    if (query(WTS_CURRENT_SERVER_HANDLE, id, WTSClientAddress, &data, &bytes) && data &&
        bytes >= sizeof(WTS_CLIENT_ADDRESS)) {
        const auto* client = reinterpret_cast<const WTS_CLIENT_ADDRESS*>(data);
        // IPv4 from the second byte on, IPv6 from the first.
        if (client->AddressFamily == AF_INET) {
            DWORD v4 = 0;
            std::memcpy(&v4, client->Address + 2, 4);
            MappedAddress(v4, out);
            found = v4 != 0;
        } else if (client->AddressFamily == AF_INET6) {
            std::memcpy(out, client->Address, 16);
            found = true;
        }
    }
    if (data) free(data);
    return found;
}
} // namespace

namespace {
// Whether the token's groups hold the Administrators group, enabled: not
// for deny only, as a filtered or restricted token holds it.
bool HoldsAdministrators(HANDLE token)
{
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof administrators;
    if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size)) return false;
    DWORD needed = 0;
    ::GetTokenInformation(token, TokenGroups, nullptr, 0, &needed);
    if (needed == 0 || needed > 64 * 1024) return false;
    auto* groups = static_cast<TOKEN_GROUPS*>(::HeapAlloc(::GetProcessHeap(), 0, needed));
    bool holds = false;
    if (groups && ::GetTokenInformation(token, TokenGroups, groups, needed, &needed))
        for (DWORD i = 0; i < groups->GroupCount && !holds; ++i)
            holds = ::EqualSid(groups->Groups[i].Sid, administrators) && (groups->Groups[i].Attributes & SE_GROUP_ENABLED) &&
                    !(groups->Groups[i].Attributes & SE_GROUP_USE_FOR_DENY_ONLY);
    if (groups) ::HeapFree(::GetProcessHeap(), 0, groups);
    return holds;
}
} // namespace

bool IsAdministratorToken(HANDLE token)
{
    if (HoldsAdministrators(token)) return true;
    // An administrator's session has the filtered token: the elevated one
    // linked to it decides. Any other token without the group is no
    // administrator's.
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    DWORD got = 0;
    if (!::GetTokenInformation(token, TokenElevationType, &type, sizeof type, &got) || type != TokenElevationTypeLimited)
        return false;
    TOKEN_LINKED_TOKEN linked{};
    if (!::GetTokenInformation(token, TokenLinkedToken, &linked, sizeof linked, &got) || !linked.LinkedToken) return false;
    const bool administrator = HoldsAdministrators(linked.LinkedToken);
    ::CloseHandle(linked.LinkedToken);
    return administrator;
}

CAdminSessions AdminSessions()
{
    CAdminSessions found;
    auto enumerate = Wts().Get<EnumerateFn>("WTSEnumerateSessionsW");
    auto query = Wts().Get<QueryFn>("WTSQuerySessionInformationW");
    auto free = Wts().Get<FreeFn>("WTSFreeMemory");
    auto userToken = Wts().Get<TokenFn>("WTSQueryUserToken");
    if (!enumerate || !query || !free || !userToken) return found;
    PWTS_SESSION_INFOW sessions = nullptr;
    DWORD count = 0;
    if (!enumerate(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count) || !sessions) return found;
    found.listed = count > 0;
    for (DWORD i = 0; i < count && found.count < CAdminSessions::kMax; ++i) {
        CAdminSession& s = found.sessions[found.count];
        s = CAdminSession{};
        s.id = sessions[i].SessionId;
        if (!ClientAddress(query, free, s.id, s.address)) continue;
        HANDLE token = nullptr;
        if (!userToken(s.id, &token) || !token) continue;
        const bool administrator = IsAdministratorToken(token);
        ::CloseHandle(token);
        if (!administrator) continue;
        const CString domain = SessionText(query, free, s.id, WTSDomainName);
        s.user = domain.IsEmpty() ? CString() : domain + "\\";
        s.user += SessionText(query, free, s.id, WTSUserName);
        ++found.count;
    }
    free(sessions);
    return found;
}
