#include "Trace.h"

#include <windows.h>

#include <cstdio>

namespace trace {
void Step(const char* name) noexcept
{
    LARGE_INTEGER now{}, frequency{};
    ::QueryPerformanceCounter(&now);
    ::QueryPerformanceFrequency(&frequency);
    if (frequency.QuadPart == 0) return;
    const double ms = 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
    char line[160];
    std::snprintf(line, sizeof line, "tavik %lu: %.3f ms %s\n", ::GetCurrentProcessId(), ms, name);
    ::OutputDebugStringA(line);
}
} // namespace trace
