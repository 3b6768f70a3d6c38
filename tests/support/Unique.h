// A part of a name that no other process makes, in this prefix or in any
// other run on the machine: Windows process ids repeat across prefixes.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

// The C runtime's own, from the system's random source (declared here too:
// stdlib.h holds it back unless it is first included with _CRT_RAND_S).
extern "C" int __cdecl rand_s(unsigned int* value);

inline std::string UniqueTag()
{
    unsigned int high = 0, low = 0;
    rand_s(&high);
    rand_s(&low);
    char tag[40];
    std::snprintf(tag, sizeof tag, "%lu-%08x%08x", ::GetCurrentProcessId(), high, low);
    return tag;
}
