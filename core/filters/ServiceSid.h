// A service's own SID (NT SERVICE\name), and whether the service manager
// puts it into the service's token, where a filter on the binder's token
// can tell the service from every other program.
#pragma once

#include <windows.h>

#include "String.h"

// As a string ("S-1-5-80-..."). The system names it where it can
// (LookupAccountName); elsewhere it is made as Windows makes it: S-1-5-80
// and the SHA-1 of the name in capitals, in UTF-16LE, as five little-endian
// numbers. false when neither works.
bool ServiceSidText(const char* service, CString* sid);

// Whether the service's token carries its SID: its SID type is
// unrestricted or restricted. Unknown (with *error) when that cannot be
// read; No for a service whose SID type is none, as by default.
enum class SidInToken { Yes, No, Unknown };
SidInToken ServiceSidInToken(const char* service, DWORD* error);
