#include "LockoutCheck.h"

#include "Com.h"
#include "DynamicRange.h"
#include "LockoutTexts.h"
#include "MachineName.h"

bool CLockoutCheck::Risky() const noexcept
{
    for (int i = 0; i < m_count; ++i)
        if (m_findings[i].level == FindingLevel::Blocker || m_findings[i].level == FindingLevel::Warning) return true;
    return false;
}

bool CLockoutCheck::Blocked() const noexcept
{
    for (int i = 0; i < m_count; ++i)
        if (m_findings[i].level == FindingLevel::Blocker) return true;
    return false;
}

CFinding& CLockoutCheck::Add(const char* id, FindingLevel level, const CString& source)
{
    static CFinding overflow;
    if (m_count >= kMax) return overflow = CFinding{};
    CFinding& f = m_findings[m_count++];
    f.id = id;
    f.level = level;
    f.source = source;
    return f;
}

void CLockoutCheck::Run(CheckFor what)
{
    m_count = 0;
    const CComScope com; // for the firewall's interfaces and WMI
    ReadFirewall(com);
    ReadPolicyRules();
    ReadRemoteDesktop();
    // Notes only, and the socket tables they need are slow to read.
    if (what == CheckFor::Everything) ReadPortState();
    // The machine's own dynamic range where WMI says it, else the documented default.
    int first = kDynamicFirst, count = kDynamicLast - kDynamicFirst + 1;
    const bool read = ReadDynamicRange(&first, &count);
    const int last = first + count - 1 < 65535 ? first + count - 1 : 65535;
    if (m_port >= first && m_port <= last)
        Add("dynamicRange", FindingLevel::Warning,
            read ? "ROOT\\StandardCimv2 MSFT_NetTCPSetting" : "the documented default dynamic range, 49152-65535")
            .detail = Formatted(lockout_msg::kDynamicRange, m_port, first, last);
    if (what == CheckFor::Risks) return;
    Add("outsideFirewall", FindingLevel::Note, "").detail =
        Formatted(lockout_msg::kOutside, m_port, static_cast<const char*>(MachineName()), m_port);
}
