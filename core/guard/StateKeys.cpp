#include "StateKeys.h"

#include "Security.h"
#include "TypedRegistry.h"

// The guard's keys: opened in the 64-bit view, made with their own DACL.
namespace store {
namespace {
constexpr char kKeyDacl[] = "D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)";
} // namespace

LONG OpenState(const char* path, REGSAM access, CRegKey& key)
{
    return ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, access | kView, key.Put());
}

LONG CreateState(HKEY parent, const char* name, CRegKey& key)
{
    CSecurity dacl(kKeyDacl);
    if (!dacl.Get()) return static_cast<LONG>(::GetLastError());
    // Made with its DACL, so that it never exists with an inherited one.
    DWORD disposition = 0;
    LONG status = ::RegCreateKeyExA(parent, name, 0, nullptr, 0, KEY_ALL_ACCESS | kView, dacl.Attributes(), key.Put(),
                                    &disposition);
    if (status != ERROR_SUCCESS) return status;
    // A key that was there already gets it too.
    return ::RegSetKeySecurity(key.Get(), DACL_SECURITY_INFORMATION, dacl.Get());
}

LONG DeleteStateTree(const char* parentPath, const char* name)
{
    CRegKey parent;
    LONG status = OpenState(parentPath, KEY_ALL_ACCESS, parent);
    if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;
    status = ::RegDeleteTreeA(parent.Get(), name);
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

LONG ReadPendingPhase(HKEY pending, DWORD* phase, DWORD* reverter)
{
    LONG status = GetRegDword(pending, "Phase", phase);
    if (status == ERROR_SUCCESS && GetRegDword(pending, "Reverter", reverter) != ERROR_SUCCESS) *reverter = 0;
    return status;
}

} // namespace store
