#include "IntParse.h"

#include <climits>

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
} // namespace

bool ParseDecimalInt(const char* text, int* value) noexcept
{
    if (!text) return false;
    const char* p = text;
    while (IsBlank(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    if (*p < '0' || *p > '9') return false;

    // Accumulate the magnitude in 64 bits and stop as soon as it leaves the
    // range, so no digit string, however long, can overflow.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    long long magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > limit) return false;
    }
    while (IsBlank(*p)) ++p;
    if (*p != '\0') return false;
    *value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}
