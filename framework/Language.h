// The language the programs speak: Chinese, in code page 936, for a user
// whose interface language is Chinese, and English for everyone else. It is
// chosen once at start-up; TAVIK_LANG=zh or TAVIK_LANG=en overrides it.
#pragma once

#include <windows.h>

enum class UiLanguage { Chinese, English };

namespace detail {
extern UiLanguage g_uiLanguage;
// Reached only in a constant expression, where it stops the build: the two
// languages of a text do not take the same values.
void TextsDisagreeOnTheirValues();

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// The next printf conversion at or after p ("%d", "%08lX", ...), as
// [*start, *end); false when there is none. "%%" is no conversion. 936
// never has '%' as a trail byte.
constexpr bool NextConversion(const char* p, const char** start, const char** end)
{
    for (; *p; ++p) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        const char* q = p + 1;
        while (*q == '-' || *q == '+' || *q == ' ' || *q == '#' || *q == '0') ++q;
        while (IsDigit(*q)) ++q;
        if (*q == '.') {
            ++q;
            while (IsDigit(*q)) ++q;
        }
        while (*q == 'l' || *q == 'h') ++q;
        if (*q) ++q;
        *start = p;
        *end = q;
        return true;
    }
    return false;
}
// Whether both texts take the same conversions, flags and widths and all,
// in the same order.
constexpr bool SameConversions(const char* a, const char* b)
{
    const char *as = nullptr, *ae = nullptr, *bs = nullptr, *be = nullptr;
    for (;;) {
        bool moreA = NextConversion(a, &as, &ae), moreB = NextConversion(b, &bs, &be);
        if (moreA != moreB) return false;
        if (!moreA) return true;
        if (ae - as != be - bs) return false;
        for (const char *x = as, *y = bs; x != ae; ++x, ++y)
            if (*x != *y) return false;
        a = ae;
        b = be;
    }
}
} // namespace detail

// Chooses the language; the programs call it first thing.
void AfxChooseUiLanguage() noexcept;
// For a process that speaks for someone else: the guard, in the language of
// whoever armed it.
inline void SetUiLanguage(UiLanguage language) noexcept { detail::g_uiLanguage = language; }
inline UiLanguage AfxUiLanguage() noexcept { return detail::g_uiLanguage; }
inline bool AfxSpeaksEnglish() noexcept { return detail::g_uiLanguage == UiLanguage::English; }
// The language of the resources to load: dialog templates and strings.
LANGID AfxResourceLanguage() noexcept;
// A resource of the module in the chosen language, or in any when it has
// none in that one, with its size in bytes; nullptr when there is none.
const WORD* AfxFindResource(HINSTANCE instance, UINT type, UINT id, DWORD* size) noexcept;
// Which language a user interface language and a TAVIK_LANG value ("" when
// unset) choose.
UiLanguage ChooseUiLanguage(LANGID userInterface, const char* override) noexcept;

// One text in both languages. It reads as the chosen language's. Both must
// take the same printf values in the same order, which the build checks.
struct CText {
    constexpr CText(const char* chinese, const char* english) : zh(chinese), en(english)
    {
        if (!detail::SameConversions(chinese, english)) detail::TextsDisagreeOnTheirValues();
    }
    // Not trivially copyable, so that a text handed to printf's "..." as it
    // is, and not as the chosen language's, stops the build
    // (-Werror=conditionally-supported).
    constexpr CText(const CText& other) noexcept : zh(other.zh), en(other.en) {}
    CText& operator=(const CText&) = delete;
    operator const char*() const noexcept { return AfxSpeaksEnglish() ? en : zh; }
    const char* Get() const noexcept { return *this; }

    const char* zh; // code page 936
    const char* en; // ASCII
};
