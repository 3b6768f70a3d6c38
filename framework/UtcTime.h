// Wall-clock time in UTC, as a FILETIME's count of 100 ns.
#pragma once

#include <windows.h>

#include "String.h"

using UtcTime = ULONGLONG;
inline constexpr UtcTime kUtcSecond = 10000000ull;
UtcTime NowUtc();
// As "2026-12-22T03:00:00Z".
CString FormatUtc(UtcTime t);
