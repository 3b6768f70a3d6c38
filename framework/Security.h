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

// Whether anyone but SYSTEM, Administrators, TrustedInstaller and this
// process's own user may change what is in a folder: add, replace or delete
// its files, or its DACL. A folder without a DACL lets everyone. false with
// *error set when its security cannot be read.
bool OthersMayWriteFolder(const wchar_t* folder, DWORD* error);
