/*
 * Checks ParseDecimalInt against a table of texts, each with the verdict and value expected, and
 * separately against a null pointer. Every check presets the output, so a rejected text is also
 * shown to leave it unchanged.
 */
#include <gtest/gtest.h>

#include "IntParse.h"

namespace {
struct ParseCase {
    const char* text;
    bool ok;
    int value;
    friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
};

class ParseDecimalIntTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseDecimalIntTest, ReadsOnlyWholeDecimalIntsInRange)
{
    const ParseCase& c = GetParam();
    // No case in the table expects -12345, so a stray write shows up.
    int value = -12345;
    EXPECT_EQ(ParseDecimalInt(c.text, &value), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(value, c.ok ? c.value : -12345) << "a rejected text leaves the value alone";
}

// Both int limits are paired with the first number beyond them. 4294970686 is 2^32 + 3390 and
// would wrap to 3390. The value of a rejected case is not used.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseDecimalIntTest,
    ::testing::Values(
        ParseCase{"3390", true, 3390}, ParseCase{"03390", true, 3390}, ParseCase{"0", true, 0},
        ParseCase{"000000000000000000003389", true, 3389}, ParseCase{"-5", true, -5},
        ParseCase{"+7", true, 7}, ParseCase{" 12 ", true, 12},
        ParseCase{"2147483647", true, 2147483647}, ParseCase{"-2147483648", true, -2147483647 - 1},
        // Overlong digit strings that a wrapping scanf would turn into ports.
        ParseCase{"2147483648", false, 0}, ParseCase{"-2147483649", false, 0},
        ParseCase{"4294967306", false, 0}, ParseCase{"4294970686", false, 0},
        ParseCase{"99999999999999999999999999", false, 0},
        ParseCase{"", false, 0}, ParseCase{" ", false, 0}, ParseCase{"-", false, 0},
        ParseCase{"12a", false, 0}, ParseCase{"a12", false, 0}, ParseCase{"1 2", false, 0},
        ParseCase{"0x10", false, 0}, ParseCase{"3390.0", false, 0}));
} // namespace

TEST(ParseDecimalInt, NullText)
{
    int value = 1;
    EXPECT_FALSE(ParseDecimalInt(nullptr, &value));
    EXPECT_EQ(value, 1);
}
