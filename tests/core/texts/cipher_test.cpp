// The enciphered texts and their decipher routine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Cipher.h"
#include "Encipher.h"
#include "PlainTexts.h"
#include "StoredTexts.h"
#include "Version.h"

namespace {
std::string Str(const CString& s) { return std::string(s, s.GetLength()); }

CString Decipher(const char* stored) { return DecipherText(stored, kCipherMultiplier, kCipherAddend, kCipherKey); }

struct Stored {
    const char* stored;
    size_t plainBytes;
};

// In the order of kPlainTexts. The key paths are as long as the real ones.
const Stored kStored[] = {
    {g_storedFirewallKey, 111}, {g_storedPortKey, 68}, {g_storedPortKey2, 66},
    {g_storedLink, 17},         {g_storedTitle, 28},   {g_storedLabel, 6},
    {g_storedSlogan, 26},       {g_storedVersion, 7},  {g_storedNotice, 24},
    {g_storedTitleEn, 35},      {g_storedLabelEn, 9},  {g_storedSloganEn, 24}, {g_storedNoticeEn, 24},
};
} // namespace

TEST(StoredTexts, EachDeciphersToItsPlainTextAtEveryCall)
{
    static_assert(std::size(kStored) == std::size(kPlainTexts));
    for (size_t i = 0; i < std::size(kStored); ++i) {
        SCOPED_TRACE(kPlainTexts[i].variable);
        EXPECT_EQ(std::strlen(kStored[i].stored), 2 * kStored[i].plainBytes);
        CString first = Decipher(kStored[i].stored);
        EXPECT_EQ(Str(first), kPlainTexts[i].text);
        EXPECT_EQ(static_cast<size_t>(first.GetLength()), kStored[i].plainBytes);
        EXPECT_EQ(Str(Decipher(kStored[i].stored)), Str(first)) << "every call starts the key stream afresh";
    }
}

TEST(StoredTexts, LabelAndLinkAreTheExpectedBytes)
{
    EXPECT_EQ(Str(Decipher(g_storedLabel)), "\xD0\xDE\xB8\xC4\xCE\xAA"); // 修改为
    EXPECT_EQ(Str(Decipher(g_storedLink)), "http://tavik.test");
}

TEST(DecipherText, EmptyAndOddLengths)
{
    EXPECT_EQ(Str(Decipher("")), "");
    EXPECT_EQ(Str(Decipher("Q")), "") << "a lone byte is no pair";
    std::string withTail = std::string(g_storedLink) + "Z";
    EXPECT_EQ(Str(Decipher(withTail.c_str())), "http://tavik.test");
}

// Known answers worked out by hand from the pair rule and the key stream:
// bytes at and above 0x80, pairs that wrap modulo 256, a plain NUL in the
// result, and constants whose high bits are set (which must not matter).
TEST(DecipherText, KnownAnswersWrapAroundWithoutError)
{
    const char stored[] = "\xFF\xFF\x80\x80\x41\x61\xFE\x01\x7F\xC3";
    const std::string expected("\xB0\xDE\x97\xAE\x01", 5);
    EXPECT_EQ(Str(DecipherText(stored, 0x6B43, 0x1F2D, 0x5A17)), expected);
    EXPECT_EQ(Str(DecipherText(stored, static_cast<int>(0xDEAD6B43), static_cast<int>(0xBEEF1F2D),
                               static_cast<int>(0xCAFE5A17))),
              expected);
    EXPECT_EQ(Str(DecipherText(stored, -1, -1, -1)), std::string("\x15\x7A\x00\x2D\x51", 5));
}

TEST(DecipherText, UndoesTheEncipherer)
{
    std::string plain;
    for (int b = 1; b < 256; ++b) plain += static_cast<char>(b);
    for (std::uint32_t mul : {0x6B43u, 0xFFFFFFFFu, 0x80000001u}) {
        std::string stored = EncipherText(plain, mul, 0x9E3779B9u, 0xFFFF0000u);
        EXPECT_EQ(Str(DecipherText(stored.c_str(), static_cast<int>(mul), static_cast<int>(0x9E3779B9u),
                                   static_cast<int>(0xFFFF0000u))),
                  plain);
    }
}

// The About box's version suffix is a stored text of its own; it must say
// what the version records say.
TEST(StoredTextsVersion, TheSuffixIsTheVersion)
{
    const std::string expected = " V" + std::to_string(TAVIK_VERSION_MAJOR) + "." + std::to_string(TAVIK_VERSION_MINOR) +
                                 "." + std::to_string(TAVIK_VERSION_PATCH);
    EXPECT_EQ(std::string(DecipherText(g_storedVersion, kCipherMultiplier, kCipherAddend, kCipherKey)), expected);
}
