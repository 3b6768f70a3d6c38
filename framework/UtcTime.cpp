#include "UtcTime.h"

UtcTime NowUtc()
{
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    return (static_cast<UtcTime>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

CString FormatUtc(UtcTime t)
{
    FILETIME ft{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
    SYSTEMTIME st{};
    ::FileTimeToSystemTime(&ft, &st);
    CString text;
    text.Format("%04u-%02u-%02uT%02u:%02u:%02uZ", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
    return text;
}
