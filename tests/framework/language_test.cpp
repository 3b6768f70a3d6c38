// The language the programs speak, and the one place their 936 texts become
// UTF-16 and back.
#include <gtest/gtest.h>

#include "Language.h"
#include "Wide.h"

TEST(Language, ChosenByTheInterfaceLanguageUnlessTavikLangSaysOtherwise)
{
    const LANGID zhCN = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
    const LANGID zhTW = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL);
    const LANGID enUS = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    const LANGID jaJP = MAKELANGID(LANG_JAPANESE, SUBLANG_JAPANESE_JAPAN);
    const LANGID deDE = MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN);
    const struct {
        LANGID ui;
        const char* override;
        UiLanguage chosen;
    } cases[] = {
        {zhCN, "", UiLanguage::Chinese},     {zhTW, "", UiLanguage::Chinese},
        {enUS, "", UiLanguage::English},     {jaJP, "", UiLanguage::English},
        {deDE, nullptr, UiLanguage::English}, {jaJP, "zh", UiLanguage::Chinese},
        {zhCN, "en", UiLanguage::English},   {zhCN, "EN", UiLanguage::Chinese},
        {enUS, "zh-CN", UiLanguage::English}, {enUS, "chinese", UiLanguage::English},
        {zhCN, " en", UiLanguage::Chinese},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.ui) + " " + (c.override ? c.override : "(unset)"));
        EXPECT_EQ(ChooseUiLanguage(c.ui, c.override), c.chosen);
    }
}

// The build refuses a text whose English takes other values than its
// Chinese; this is the rule it applies.
TEST(Language, BothLanguagesTakeTheSameValues)
{
    using detail::SameConversions;
    EXPECT_TRUE(SameConversions("端口 %d 已被进程 %lu 占用。", "Port %d is in use by process %lu."));
    EXPECT_TRUE(SameConversions("（0x%08lX）100%%", "(0x%08lX)"));
    EXPECT_TRUE(SameConversions("没有", "none"));
    EXPECT_FALSE(SameConversions("%d 到 %d", "%d"));
    EXPECT_FALSE(SameConversions("%s：%d", "%d: %s")) << "the order counts";
    EXPECT_FALSE(SameConversions("%lu", "%d"));
    EXPECT_FALSE(SameConversions("%08lX", "%lX"));
    EXPECT_FALSE(SameConversions("50%%", "50%d"));
}

TEST(WideText, CodePage936WhateverTheMachineUses)
{
    // 远程桌面端口 in 936, as the program holds it.
    const char narrow[] = "\xD4\xB6\xB3\xCC\xD7\xC0\xC3\xE6\xB6\xCB\xBF\xDA";
    CWideText wide(narrow);
    EXPECT_EQ(std::wstring(wide.Data()), L"远程桌面端口");
    EXPECT_EQ(wide.Length(), 6);
    EXPECT_STREQ(NarrowText(wide.Data()), narrow);

    // Longer than the buffer on the stack, and nothing at all.
    std::string longText;
    for (int i = 0; i < 300; ++i) longText += narrow;
    CWideText longWide(longText.c_str());
    EXPECT_EQ(longWide.Length(), 1800);
    EXPECT_EQ(std::string(NarrowText(longWide.Data())), longText);
    EXPECT_EQ(CWideText(nullptr).Length(), 0);
    EXPECT_STREQ(CWideText("").Data(), L"");

    // What 936 cannot hold is '?', and says so; never a look-alike.
    bool lost = false;
    EXPECT_STREQ(NarrowText(L"a\uD55Cb\u0E01c", -1, &lost), "a?b?c");
    EXPECT_TRUE(lost);
    EXPECT_STREQ(NarrowText(L"Port 3390", -1, &lost), "Port 3390");
    EXPECT_FALSE(lost);
    // 936 holds these only by a best fit: '2' for the superscript two, a
    // full-width yen for the yen sign. Neither is the character given.
    EXPECT_STREQ(NarrowText(L"3390\u00B2 \u00A5", -1, &lost), "3390? ?");
    EXPECT_TRUE(lost);
}
