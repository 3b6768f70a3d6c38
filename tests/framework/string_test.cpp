/*
 * These tests pin down a string class whose copies share one buffer until one of them is written.
 * They compare buffer addresses and share counts to see when storage separates, and exact bytes to
 * see that nothing is lost. Each test builds its own strings, so order does not matter.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "String.h"

namespace {
// Passing the length keeps a NUL inside the text from cutting the comparison short.
std::string Str(const CString& s) { return std::string(s, s.GetLength()); }
} // namespace

TEST(CString, EmptyTextIsEmptyAndSharesNothing)
{
    CString s;
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_STREQ(s, "");
    EXPECT_EQ(s.ShareCount(), 0);
    CString fromNull(static_cast<const char*>(nullptr));
    EXPECT_TRUE(fromNull.IsEmpty());
}

TEST(CString, CopiesShareUntilOneIsWritten)
{
    CString a("3390:TCP");
    CString b = a;
    // The casts compare addresses, not characters: equal pointers prove one shared buffer.
    EXPECT_EQ(static_cast<const char*>(a), static_cast<const char*>(b));
    EXPECT_EQ(a.ShareCount(), 2);

    b.SetAt(0, '4');
    EXPECT_EQ(Str(a), "3390:TCP");
    EXPECT_EQ(Str(b), "4390:TCP");
    EXPECT_EQ(a.ShareCount(), 1);
    EXPECT_EQ(b.ShareCount(), 1);

    CString c = a;
    c += ":*";
    EXPECT_EQ(Str(a), "3390:TCP");
    EXPECT_EQ(Str(c), "3390:TCP:*");

    CString d = a;
    d.Empty();
    EXPECT_EQ(Str(a), "3390:TCP");
    EXPECT_EQ(a.ShareCount(), 1);
}

TEST(CString, LengthCountsBytesOfCodePage936)
{
    CString s("修改为"); // three characters, two bytes each
    EXPECT_EQ(s.GetLength(), 6);
    const unsigned char expected[] = {0xD0, 0xDE, 0xB8, 0xC4, 0xCE, 0xAA};
    EXPECT_EQ(std::memcmp(static_cast<const char*>(s), expected, 6), 0);
}

TEST(CString, FormatsAndConcatenates)
{
    CString s;
    s.Format("%d:TCP:*:Enabled", 3390);
    EXPECT_EQ(Str(s), "3390:TCP:*:Enabled");
    s.Format("%d", -7);
    EXPECT_EQ(Str(s), "-7");

    CString title("Tavik"), suffix(" V1.2.0");
    EXPECT_EQ(Str(title + suffix), "Tavik V1.2.0");
    EXPECT_EQ(Str("[" + title), "[Tavik");
    EXPECT_EQ(Str(title + "]"), "Tavik]");

    // Appending a text to itself, with the storage growing underneath.
    CString twice("ab");
    // Each pass doubles the length: 2 bytes become 2 * 2^5 = 64.
    for (int i = 0; i < 5; ++i) twice += twice;
    EXPECT_EQ(twice.GetLength(), 64);
    EXPECT_EQ(Str(twice).substr(0, 6), "ababab");
}

TEST(CString, BytesAboveAsciiAndEmbeddedSetAt)
{
    CString s("ab");
    s.SetAt(1, static_cast<char>(0xFE));
    // Where char is signed, 0xFE reads back negative, so it is cast before comparing.
    EXPECT_EQ(static_cast<unsigned char>(s[1]), 0xFE);
    EXPECT_EQ(s.GetLength(), 2);
    CString t;
    t += static_cast<char>(0x80);
    t += 'z';
    EXPECT_EQ(t.GetLength(), 2);
    EXPECT_EQ(static_cast<unsigned char>(t[0]), 0x80);
}

TEST(CString, AssignmentFromItsOwnText)
{
    CString s("Remote");
    // The source points into the buffer being replaced, so its bytes must be copied before that
    // buffer is released or overwritten.
    s = static_cast<const char*>(s) + 2;
    EXPECT_EQ(Str(s), "mote");
    CString& alias = s;
    s = alias;
    EXPECT_EQ(Str(s), "mote");
}
