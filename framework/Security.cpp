#include "Security.h"

#include <sddl.h>

CSecurity::CSecurity(const char* sddl) noexcept
{
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &m_sd, nullptr)) m_sd = nullptr;
}

CSecurity::~CSecurity()
{
    if (m_sd) ::LocalFree(m_sd);
}
