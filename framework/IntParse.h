// Text to integer for the data exchange. Pure: no Win32 calls.
#pragma once

// Reads a whole text as a signed 32-bit decimal integer: optional blanks,
// an optional sign, at least one digit, optional blanks, nothing else.
// Leading zeros are fine ("03390" is 3390). A value outside the 32-bit range
// is rejected rather than wrapped or clamped. On failure *value is untouched.
bool ParseDecimalInt(const char* text, int* value) noexcept;
