// The language the programs under test are expected to speak in this run:
// English when the run says TAVIK_EXPECT_LANG=en, Chinese otherwise. The
// run sets it from the locale it boots Wine with, not from the programs'
// own choice, so a wrong choice fails.
#pragma once

#include <windows.h>

#include <string>

#include "Language.h"

// The product's code that runs inside a test program chooses its language
// as the programs do.
inline const bool g_testLanguageChosen = (AfxChooseUiLanguage(), true);

inline bool ExpectEnglish()
{
    static const bool english = [] {
        char value[8] = {};
        DWORD n = ::GetEnvironmentVariableA("TAVIK_EXPECT_LANG", value, sizeof value);
        return n > 0 && n < sizeof value && std::string(value) == "en";
    }();
    return english;
}

// A text as this run expects it.
inline std::wstring Tr(const std::wstring& chinese, const std::wstring& english)
{
    return ExpectEnglish() ? english : chinese;
}
inline std::string Tr(const std::string& chinese, const std::string& english)
{
    return ExpectEnglish() ? english : chinese;
}
inline std::string Tr(const char* chinese, const char* english) { return ExpectEnglish() ? english : chinese; }
