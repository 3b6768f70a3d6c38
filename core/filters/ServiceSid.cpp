#include "ServiceSid.h"

#include <sddl.h>
#include <wincrypt.h>

#include "Handle.h"
#include "TypedRegistry.h"
#include "Wide.h"

namespace {
bool NamedSid(const char* service, CString* sid)
{
    const CString account = CString("NT SERVICE\\") + service;
    BYTE found[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof found;
    char domain[256];
    DWORD domainLength = sizeof domain;
    SID_NAME_USE use;
    if (!::LookupAccountNameA(nullptr, account, found, &size, domain, &domainLength, &use)) return false;
    char* text = nullptr;
    if (!::ConvertSidToStringSidA(found, &text)) return false;
    *sid = text;
    ::LocalFree(text);
    return true;
}

bool MadeSid(const char* service, CString* sid)
{
    const CWideText wide(service);
    wchar_t upper[257];
    const int length = wide.Length();
    if (length <= 0 || length > 256 ||
        ::LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide, length, upper, 256) != length)
        return false;
    HCRYPTPROV provider = 0;
    if (!::CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return false;
    HCRYPTHASH hash = 0;
    BYTE digest[20];
    DWORD digestSize = sizeof digest;
    const bool hashed = ::CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash) &&
                        ::CryptHashData(hash, reinterpret_cast<const BYTE*>(upper), static_cast<DWORD>(length * 2), 0) &&
                        ::CryptGetHashParam(hash, HP_HASHVAL, digest, &digestSize, 0) && digestSize == sizeof digest;
    if (hash) ::CryptDestroyHash(hash);
    ::CryptReleaseContext(provider, 0);
    if (!hashed) return false;
    DWORD parts[5];
    for (int i = 0; i < 5; ++i)
        parts[i] = digest[4 * i] | digest[4 * i + 1] << 8 | digest[4 * i + 2] << 16 | static_cast<DWORD>(digest[4 * i + 3]) << 24;
    sid->Format("S-1-5-80-%lu-%lu-%lu-%lu-%lu", parts[0], parts[1], parts[2], parts[3], parts[4]);
    return true;
}
} // namespace

bool ServiceSidText(const char* service, CString* sid)
{
    return NamedSid(service, sid) || MadeSid(service, sid);
}

SidInToken ServiceSidInToken(const char* service, DWORD* error)
{
    *error = ERROR_SUCCESS;
    CServiceHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    CServiceHandle handle(manager ? ::OpenServiceA(manager.Get(), service, SERVICE_QUERY_CONFIG) : nullptr);
    if (!handle) {
        *error = ::GetLastError();
        return SidInToken::Unknown;
    }
    SERVICE_SID_INFO info{};
    DWORD needed = 0;
    DWORD type = SERVICE_SID_TYPE_NONE;
    if (::QueryServiceConfig2W(handle.Get(), SERVICE_CONFIG_SERVICE_SID_INFO, reinterpret_cast<BYTE*>(&info),
                               sizeof info, &needed)) {
        type = info.dwServiceSidType;
    } else if (::GetLastError() == ERROR_INVALID_LEVEL) {
        // A service manager that does not know the question (Wine's): the
        // value Windows' own keeps it in, none where it is missing.
        CRegKey key;
        const CString path = CString("SYSTEM\\CurrentControlSet\\Services\\") + service;
        LONG status = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, key.Put());
        if (status == ERROR_SUCCESS) status = GetRegDword(key.Get(), "ServiceSidType", &type);
        if (status == ERROR_FILE_NOT_FOUND) type = SERVICE_SID_TYPE_NONE;
        else if (status != ERROR_SUCCESS) {
            *error = static_cast<DWORD>(status);
            return SidInToken::Unknown;
        }
    } else {
        *error = ::GetLastError();
        return SidInToken::Unknown;
    }
    return type == SERVICE_SID_TYPE_UNRESTRICTED || type == SERVICE_SID_TYPE_RESTRICTED ? SidInToken::Yes
                                                                                         : SidInToken::No;
}
