// Text to integer for the data exchange. Pure: no Win32 calls.
#pragma once

// Reads a whole text as a signed 32-bit decimal integer: optional blanks,
// an optional sign, at least one digit, optional blanks, nothing else.
// Leading zeros are fine ("03390" is 3390). A value outside the 32-bit range
// is rejected rather than wrapped or clamped. On failure *value is untouched.
bool ParseDecimalInt(const char* text, int* value) noexcept;

// What the data exchange tells the user about a text that is not such an integer.
inline constexpr char kNotAnIntegerText[] = "请输入一个整数。";
