// A security descriptor written as SDDL, for the object it is created with.
#pragma once

#include <windows.h>

class CSecurity {
public:
    // Get() is nullptr when the text is no descriptor; GetLastError says why.
    explicit CSecurity(const char* sddl) noexcept;
    CSecurity(const CSecurity&) = delete;
    CSecurity& operator=(const CSecurity&) = delete;
    ~CSecurity();

    PSECURITY_DESCRIPTOR Get() const noexcept { return m_sd; }
    // For a create call: no handle is inherited.
    SECURITY_ATTRIBUTES* Attributes() noexcept
    {
        m_attributes = {sizeof m_attributes, m_sd, FALSE};
        return m_sd ? &m_attributes : nullptr;
    }

private:
    PSECURITY_DESCRIPTOR m_sd = nullptr;
    SECURITY_ATTRIBUTES m_attributes{};
};

// What others must not be able to do to a folder. Contents: add, replace
// or delete its files, or change its DACL. Rename: rename or delete the
// folder, or one in it. Children: rename or delete a folder in it (a
// drive's root, which is never renamed itself).
enum class FolderRights { Contents, Rename, Children };
// Whether anyone but SYSTEM, Administrators and TrustedInstaller may do what
// is asked to a folder, or owns it (an owner may always rewrite the DACL).
// A folder without a DACL lets everyone. false with *error set when its
// security cannot be read.
bool OthersMayWriteFolder(const wchar_t* folder, FolderRights what, DWORD* error);
// Whether a group that stands for users at large (Everyone, Authenticated
// Users, Users, Interactive, Guests, Anonymous) may add, replace or delete
// what is in a folder, or change its DACL. true, too, when its security
// cannot be read.
bool UsersMayWriteFolder(const wchar_t* folder);

// Whether this process runs with an administrator's elevated token. Where
// the system has no such notion (before Vista), true: the writes decide.
bool ProcessIsElevated();
