#include "LockoutTexts.h"

#include "BlockRules.h"
#include "LockoutCheck.h"

CString ProfileNames(long profiles)
{
    CString names;
    const char* words[3] = {lockout_msg::kDomain, lockout_msg::kPrivate, lockout_msg::kPublic};
    for (int i = 0; i < 3; ++i) {
        if (!(profiles & kProfiles[i])) continue;
        if (!names.IsEmpty()) names += lockout_msg::kAnd;
        names += words[i];
    }
    return names;
}

CString FindingLine(const CLockoutCheck& check, int i)
{
    const char* level = lockout_msg::kLevelUnknown;
    switch (check[i].level) {
    case FindingLevel::Blocker: level = lockout_msg::kLevelBlocker; break;
    case FindingLevel::Warning: level = lockout_msg::kLevelWarning; break;
    case FindingLevel::Note: level = lockout_msg::kLevelNote; break;
    case FindingLevel::Unknown: break;
    }
    return CString(level) + check[i].detail;
}
