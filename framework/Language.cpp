/*
 * Keeps one process-wide language, set at start-up from an environment value or else from the
 * user's interface language; the resource lookup then reads it.
 */
#include "Language.h"

namespace detail {
UiLanguage g_uiLanguage = UiLanguage::Chinese;
void TextsDisagreeOnTheirValues() {}
} // namespace detail

UiLanguage ChooseUiLanguage(LANGID userInterface, const char* override) noexcept
{
    if (override && !lstrcmpA(override, "zh")) return UiLanguage::Chinese;
    if (override && !lstrcmpA(override, "en")) return UiLanguage::English;
    return PRIMARYLANGID(userInterface) == LANG_CHINESE ? UiLanguage::Chinese : UiLanguage::English;
}

void AfxChooseUiLanguage() noexcept
{
    char override[8] = {};
    DWORD n = ::GetEnvironmentVariableA("TAVIK_LANG", override, sizeof override);
    // A value that does not fit returns the size it needs, NUL included: 8 characters give 9. The
    // buffer's contents are undefined then, so it is emptied and the interface language decides.
    if (n >= sizeof override) override[0] = '\0';
    detail::g_uiLanguage = ChooseUiLanguage(::GetUserDefaultUILanguage(), override);
}

LANGID AfxResourceLanguage() noexcept
{
    return AfxSpeaksEnglish() ? MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)
                              : MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
}

const WORD* AfxFindResource(HINSTANCE instance, UINT type, UINT id, DWORD* size) noexcept
{
    HRSRC found = ::FindResourceExW(instance, MAKEINTRESOURCEW(type), MAKEINTRESOURCEW(id), AfxResourceLanguage());
    // Falls back to whatever language the module has. This call takes the name before the type,
    // the reverse of FindResourceExW.
    if (!found) found = ::FindResourceW(instance, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type));
    HGLOBAL loaded = found ? ::LoadResource(instance, found) : nullptr;
    const auto* words = loaded ? static_cast<const WORD*>(::LockResource(loaded)) : nullptr;
    *size = words ? ::SizeofResource(instance, found) : 0;
    return words;
}
