// The program keeps its key paths, its link and its branding texts only in
// enciphered form, and deciphers each one when a dialog needs it. Pure: no
// Win32 calls.
#pragma once

#include "String.h"

// The three constants every call site passes, in this order. Only their low
// 16 bits affect the result.
constexpr int kCipherMultiplier = 0x6B43;
constexpr int kCipherAddend = 0x1F2D;
constexpr int kCipherKey = 0x5A17;

// Each pair of stored bytes (h, l) stands for the byte (26 * h + l - 251)
// mod 256; a trailing odd byte is ignored. Those bytes are then XORed with a
// key stream that starts from key and advances by each of them.
CString DecipherText(CString text, int multiplier, int addend, int key);
