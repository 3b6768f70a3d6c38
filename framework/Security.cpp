#include "Security.h"

#include <sddl.h>

#include <initializer_list>

CSecurity::CSecurity(const char* sddl) noexcept
{
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &m_sd, nullptr)) m_sd = nullptr;
}

CSecurity::~CSecurity()
{
    if (m_sd) ::LocalFree(m_sd);
}

namespace {
// What an allowed ACE must not give anyone else, by what is asked.
DWORD Rights(FolderRights what)
{
    // Whoever may change a DACL or take ownership may give themselves the rest.
    constexpr DWORD kAlways = WRITE_DAC | WRITE_OWNER | GENERIC_ALL | MAXIMUM_ALLOWED;
    switch (what) {
    case FolderRights::Contents:
        return kAlways | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_WRITE_EA | FILE_DELETE_CHILD |
               FILE_WRITE_ATTRIBUTES | DELETE | GENERIC_WRITE;
    case FolderRights::Rename: return kAlways | DELETE | FILE_DELETE_CHILD;
    case FolderRights::Children: return kAlways | FILE_DELETE_CHILD;
    }
    return kAlways;
}

// SYSTEM, Administrators and TrustedInstaller. Not the user who runs this:
// the same user's programs that run without elevation are that user too.
bool IsTrusted(PSID sid)
{
    for (WELL_KNOWN_SID_TYPE type : {WinLocalSystemSid, WinBuiltinAdministratorsSid}) {
        BYTE known[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof known;
        if (::CreateWellKnownSid(type, nullptr, known, &size) && ::EqualSid(sid, known)) return true;
    }
    // NT SERVICE\TrustedInstaller, which owns the system's own folders.
    PSID installer = nullptr;
    bool trusted = false;
    if (::ConvertStringSidToSidA("S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &installer)) {
        trusted = ::EqualSid(sid, installer);
        ::LocalFree(installer);
    }
    return trusted;
}
} // namespace

bool OthersMayWriteFolder(const wchar_t* folder, FolderRights what, DWORD* error)
{
    *error = ERROR_SUCCESS;
    constexpr SECURITY_INFORMATION kAsked = DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION;
    DWORD needed = 0;
    ::GetFileSecurityW(folder, kAsked, nullptr, 0, &needed);
    if (needed == 0) {
        *error = ::GetLastError();
        return false;
    }
    BYTE* sd = static_cast<BYTE*>(::HeapAlloc(::GetProcessHeap(), 0, needed));
    bool others = false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    PSID owner = nullptr;
    if (!sd || !::GetFileSecurityW(folder, kAsked, sd, needed, &needed) ||
        !::GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted) ||
        !::GetSecurityDescriptorOwner(sd, &owner, &defaulted)) {
        *error = sd ? ::GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
    } else if (!owner || !IsTrusted(owner)) {
        others = true; // an owner may always rewrite the DACL
    } else if (!present || !acl) {
        others = true; // no DACL: everyone may do everything
    } else {
        const DWORD rights = Rights(what);
        for (DWORD i = 0; i < acl->AceCount && !others; ++i) {
            ACE_HEADER* header = nullptr;
            if (!::GetAce(acl, i, reinterpret_cast<void**>(&header))) continue;
            // Only what applies to the folder itself: inherit-only ACEs are for what is made in it.
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
            auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
            if ((ace->Mask & rights) && !IsTrusted(&ace->SidStart)) others = true;
        }
    }
    if (sd) ::HeapFree(::GetProcessHeap(), 0, sd);
    return others;
}

bool UsersMayWriteFolder(const wchar_t* folder)
{
    DWORD needed = 0;
    ::GetFileSecurityW(folder, DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    if (needed == 0) return true;
    BYTE* sd = static_cast<BYTE*>(::HeapAlloc(::GetProcessHeap(), 0, needed));
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    bool users = true;
    if (sd && ::GetFileSecurityW(folder, DACL_SECURITY_INFORMATION, sd, needed, &needed) &&
        ::GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted)) {
        users = !present || !acl; // no DACL: everyone may do everything
        const DWORD rights = Rights(FolderRights::Contents);
        for (DWORD i = 0; acl && present && i < acl->AceCount && !users; ++i) {
            ACE_HEADER* header = nullptr;
            if (!::GetAce(acl, i, reinterpret_cast<void**>(&header))) continue;
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
            auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
            if (!(ace->Mask & rights)) continue;
            for (WELL_KNOWN_SID_TYPE type : {WinWorldSid, WinAuthenticatedUserSid, WinBuiltinUsersSid, WinInteractiveSid,
                                             WinBuiltinGuestsSid, WinAnonymousSid}) {
                BYTE known[SECURITY_MAX_SID_SIZE];
                DWORD size = sizeof known;
                if (::CreateWellKnownSid(type, nullptr, known, &size) && ::EqualSid(&ace->SidStart, known)) users = true;
            }
        }
    }
    if (sd) ::HeapFree(::GetProcessHeap(), 0, sd);
    return users;
}

bool ProcessIsElevated()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return true;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const BOOL known = ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    ::CloseHandle(token);
    return !known || elevation.TokenIsElevated != 0;
}
