#include "MachineName.h"

#include <windows.h>

#include "Wide.h"

CString MachineName()
{
    wchar_t name[256];
    DWORD size = 256;
    if (::GetComputerNameExW(ComputerNameDnsHostname, name, &size) && size > 0) return NarrowText(name);
    size = 256;
    return ::GetComputerNameW(name, &size) ? NarrowText(name) : CString("localhost");
}
