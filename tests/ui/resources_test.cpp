// Tavik.exe's resources, read from the built program itself.
#include <windows.h>
#include <winver.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "resource.h"

namespace {
// Maps Tavik.exe as data and compares its dialogs, strings, icons, version record and manifest
// with values written out here. The suite loads the module once and its tests share it and its
// path; pointers returned by Find lead into that mapping and hold until the suite is torn down.
// Dialog templates are decoded from raw bytes by Parse, which walks them with Reader, and
// ExpectItems then compares the controls in order. The version record and the manifests are read
// through the file path instead of the shared module.
class Resources : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The build directory is a Unix path, which Wine shows under drive Z:, so /b/app becomes
        // Z:\b\app.
        std::string dir = std::string("Z:") + TAVIK_EXE_DIR;
        for (char& c : dir)
            if (c == '/') c = '\\';
        s_path = dir + "\\Tavik.exe";
        // As a data file the program is mapped without running its code or loading the DLLs it
        // imports.
        s_module = ::LoadLibraryExA(s_path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    }
    static void TearDownTestSuite() { ::FreeLibrary(s_module); }

    // Returns null if the resource is not found, and then leaves *size as it was. The language
    // defaults to simplified Chinese; the English resources must be asked for. Nothing has to be
    // freed, as the pointer leads into the mapped module.
    static const BYTE* Find(LPCSTR type, UINT id, DWORD* size = nullptr,
                            LANGID language = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED))
    {
        HRSRC r = ::FindResourceExA(s_module, type, MAKEINTRESOURCEA(id), language);
        if (!r) return nullptr;
        if (size) *size = ::SizeofResource(s_module, r);
        return static_cast<const BYTE*>(::LockResource(::LoadResource(s_module, r)));
    }

    static inline HMODULE s_module = nullptr;
    static inline std::string s_path;
};

// Reads a dialog template, plain or extended.
struct Reader {
    // The read position; each read moves it past what it took, so calls must follow the order of
    // the template's fields.
    const BYTE* p;
    // memcpy allows a read at an address that is not aligned for the type.
    WORD Word() { WORD w; std::memcpy(&w, p, 2); p += 2; return w; }
    DWORD Dword() { DWORD d; std::memcpy(&d, p, 4); p += 4; return d; }
    // Reads a field that has three forms: a single 0 word is empty, 0xFFFF is followed by a
    // number, and anything else is the first character of a zero-terminated string. The words FFFF
    // 0080 give "#128".
    std::wstring SzOrOrd()
    {
        WORD first = Word();
        if (first == 0) return L"";
        if (first == 0xFFFF) return L"#" + std::to_wstring(Word());
        std::wstring s(1, static_cast<wchar_t>(first));
        for (WORD c; (c = Word()) != 0;) s += static_cast<wchar_t>(c);
        return s;
    }
    // Rounds the address up to a multiple of 4: one ending in 6 moves to 8, one ending in 8 stays.
    // It works on the address, not on the offset, so the template itself must start on such a
    // boundary.
    void Align() { p = reinterpret_cast<const BYTE*>((reinterpret_cast<uintptr_t>(p) + 3) & ~uintptr_t(3)); }
};

struct Item {
    int id;
    std::wstring cls;
    short x, y, cx, cy;
    // Only the ordinary style is kept; Parse reads past a control's extended style.
    DWORD style;
    std::wstring text;
};

struct Template {
    bool extended;
    DWORD style, exStyle;
    short x, y, cx, cy;
    std::wstring title;
    // Zero without DS_SETFONT. Weight, italic and charset stay zero in a plain template too, which
    // has no such fields.
    WORD pointSize, weight;
    BYTE italic, charset;
    std::wstring face;
    std::vector<Item> items;
};

// A template may name a standard class by number or by text, and class names ignore case. Both
// forms are brought to one lower-case name, so "#128" and "Button" each become "button".
std::wstring ClassName(const std::wstring& cls)
{
    if (cls == L"#128") return L"button";
    if (cls == L"#129") return L"edit";
    if (cls == L"#130") return L"static";
    std::wstring lower = cls;
    for (wchar_t& c : lower) c = static_cast<wchar_t>(towlower(c));
    return lower;
}

Template Parse(const BYTE* data)
{
    Template t{};
    Reader r{data};
    WORD count;
    // An extended template has 0xFFFF as its second word. In a plain one that word is the upper
    // half of the style.
    if (reinterpret_cast<const WORD*>(data)[1] == 0xFFFF) {
        t.extended = true;
        // Version, signature and help id. After them the extended form stores the extended style
        // before the style, the reverse of the plain form.
        r.Word(); r.Word(); r.Dword();
        t.exStyle = r.Dword();
        t.style = r.Dword();
    } else {
        t.style = r.Dword();
        t.exStyle = r.Dword();
    }
    count = r.Word();
    t.x = r.Word(); t.y = r.Word(); t.cx = r.Word(); t.cy = r.Word();
    r.SzOrOrd(); // menu
    r.SzOrOrd(); // class
    t.title = r.SzOrOrd();
    // The font fields are there only when this style bit is set; reading them regardless would
    // shift everything after them.
    if (t.style & DS_SETFONT) {
        t.pointSize = r.Word();
        if (t.extended) {
            t.weight = r.Word();
            t.italic = *r.p++;
            t.charset = *r.p++;
        }
        t.face = r.SzOrOrd();
    }
    for (WORD i = 0; i < count; ++i) {
        // Each control starts on a 4-byte boundary, while the strings before it can end on any
        // even address.
        r.Align();
        Item item{};
        if (t.extended) {
            r.Dword(); r.Dword(); // help id, ex style
            item.style = r.Dword();
        } else {
            item.style = r.Dword();
            r.Dword();
        }
        item.x = r.Word(); item.y = r.Word(); item.cx = r.Word(); item.cy = r.Word();
        // A plain template has a 16-bit id, which is sign-extended here: 0xFFFF becomes -1, the
        // same value an extended template's 0xFFFFFFFF gives.
        item.id = t.extended ? static_cast<int>(r.Dword()) : static_cast<short>(r.Word());
        item.cls = ClassName(r.SzOrOrd());
        item.text = r.SzOrOrd();
        WORD extra = r.Word();
        r.p += extra;
        t.items.push_back(item);
    }
    return t;
}

// Compares position by position, so the order of the controls, which is also their tab order, is
// part of the check.
void ExpectItems(const std::vector<Item>& actual, const std::vector<Item>& expected)
{
    // A failed ASSERT returns from this helper only, before unequal lists could be indexed out of
    // range; the calling test goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("control " + std::to_string(expected[i].id));
        EXPECT_EQ(actual[i].id, expected[i].id);
        EXPECT_EQ(actual[i].cls, expected[i].cls);
        EXPECT_EQ(actual[i].x, expected[i].x);
        EXPECT_EQ(actual[i].y, expected[i].y);
        EXPECT_EQ(actual[i].cx, expected[i].cx);
        EXPECT_EQ(actual[i].cy, expected[i].cy);
        // The expected lists leave out WS_CHILD and WS_VISIBLE, which are required of every
        // control here.
        EXPECT_EQ(actual[i].style, expected[i].style | WS_CHILD | WS_VISIBLE);
        // An empty expected text means that the text is not compared, not that it must be empty.
        if (!expected[i].text.empty()) {
            EXPECT_EQ(actual[i].text, expected[i].text);
        }
    }
}
} // namespace

TEST_F(Resources, MainDialogTemplate)
{
    ASSERT_NE(s_module, nullptr) << s_path;
    // Type 5 is RT_DIALOG.
    const BYTE* data = Find(MAKEINTRESOURCEA(5), IDD_MAIN);
    ASSERT_NE(data, nullptr);
    Template t = Parse(data);
    EXPECT_TRUE(t.extended);
    EXPECT_EQ(t.style, static_cast<DWORD>(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX |
                                          DS_MODALFRAME | DS_SETFONT));
    EXPECT_EQ(t.exStyle, static_cast<DWORD>(WS_EX_APPWINDOW));
    EXPECT_EQ(t.x, 0);
    EXPECT_EQ(t.y, 0);
    EXPECT_EQ(t.cx, 191);
    EXPECT_EQ(t.cy, 108);
    EXPECT_EQ(t.pointSize, 10);
    // Weight 0 leaves the choice to the system (FW_DONTCARE), and charset 1 below is
    // DEFAULT_CHARSET.
    EXPECT_EQ(t.weight, 0);
    EXPECT_EQ(t.italic, 0);
    EXPECT_EQ(t.charset, 1);
    EXPECT_EQ(t.face, L"宋体");
    ExpectItems(t.items,
                {{IDC_CURRENT_PORT, L"edit", 14, 27, 60, 20, WS_DISABLED | WS_BORDER | WS_TABSTOP | ES_CENTER | ES_AUTOHSCROLL, L""},
                 {IDC_NEW_PORT, L"edit", 116, 27, 60, 20, WS_BORDER | WS_TABSTOP | ES_CENTER | ES_AUTOHSCROLL | ES_NUMBER, L""},
                 {IDC_CONFIRM, L"button", 32, 60, 48, 20, BS_DEFPUSHBUTTON | WS_TABSTOP, L"确 认"},
                 {IDC_EXIT, L"button", 110, 60, 48, 20, BS_PUSHBUTTON | WS_TABSTOP, L"退 出"},
                 {IDC_LINK, L"static", 105, 91, 79, 8, SS_LEFT | SS_NOTIFY | WS_GROUP, L""},
                 {IDC_FRAME, L"button", 7, 8, 177, 81, BS_GROUPBOX, L""},
                 {IDC_LABEL, L"static", 79, 34, 32, 12, SS_CENTER | WS_GROUP, L"修改为"},
                 {IDC_SLOGAN, L"static", 7, 93, 97, 8, SS_LEFT | SS_NOPREFIX | WS_GROUP, L""}});
}

// The English dialogs hold the same controls, of the same classes and
// styles, in a font of their own; only their places and texts differ.
TEST_F(Resources, EnglishTemplatesHoldTheSameControls)
{
    const LANGID english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    for (UINT id : {IDD_MAIN, IDD_ABOUTBOX}) {
        SCOPED_TRACE(id);
        const BYTE* zh = Find(MAKEINTRESOURCEA(5), id);
        const BYTE* en = Find(MAKEINTRESOURCEA(5), id, nullptr, english);
        // Parse reads through the pointer at once, so both templates must have been found.
        ASSERT_TRUE(zh && en);
        Template a = Parse(zh), b = Parse(en);
        EXPECT_EQ(b.style, a.style);
        EXPECT_EQ(b.face, L"MS Shell Dlg");
        EXPECT_EQ(b.pointSize, 8);
        // The loop indexes both lists by the first one's size, so a difference in length has to
        // stop the test.
        ASSERT_EQ(b.items.size(), a.items.size());
        for (size_t i = 0; i < a.items.size(); ++i) {
            EXPECT_EQ(b.items[i].id, a.items[i].id);
            EXPECT_EQ(b.items[i].cls, a.items[i].cls);
            EXPECT_EQ(b.items[i].style, a.items[i].style);
        }
    }
    // The string table too: the system menu's entry.
    DWORD size = 0;
    // Strings are stored in blocks of 16, and the block with string id n has resource id n / 16 +
    // 1; a string 101 would be in block 7. This shows that the English block exists, not what its
    // text says.
    EXPECT_NE(Find(MAKEINTRESOURCEA(6), IDS_ABOUTBOX / 16 + 1, &size, english), nullptr);
}

TEST_F(Resources, AboutBoxTemplate)
{
    const BYTE* data = Find(MAKEINTRESOURCEA(5), IDD_ABOUTBOX);
    ASSERT_NE(data, nullptr);
    Template t = Parse(data);
    // The plain form, unlike the main dialog's, so there is no weight, italic or charset to check.
    EXPECT_FALSE(t.extended);
    EXPECT_EQ(t.style, static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT));
    EXPECT_EQ(t.x, 0);
    EXPECT_EQ(t.y, 0);
    EXPECT_EQ(t.cx, 242);
    EXPECT_EQ(t.cy, 55);
    EXPECT_EQ(t.pointSize, 9);
    EXPECT_EQ(t.face, L"宋体");
    // The "#128" here is the text field of an SS_ICON control, the number of the icon it shows,
    // and not a class. Text does not go through ClassName, so it keeps its number.
    ExpectItems(t.items, {{-1, L"static", 11, 17, 20, 20, SS_ICON, L"#128"},
                          {IDC_TITLE_LINE, L"static", 40, 10, 144, 8, SS_LEFT | SS_NOPREFIX | WS_GROUP, L""},
                          {IDC_NOTICE, L"static", 40, 25, 119, 8, SS_LEFT | WS_GROUP, L""},
                          {IDOK, L"button", 185, 7, 50, 14, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, L"确定"}});
}

TEST_F(Resources, StringsAndIcon)
{
    wchar_t text[128];
    // LoadStringW returns 0 when the string is missing, and the ASSERT then stops before the unset
    // buffer is compared. It takes no language, unlike Find, so the process's locale has a say in
    // which table answers.
    ASSERT_GT(::LoadStringW(s_module, IDS_ABOUTBOX, text, 128), 0);
    EXPECT_STREQ(text, L"关于 Tavik(&A)...");
    ASSERT_GT(::LoadStringW(s_module, IDP_SOCKETS_INIT_FAILED, text, 128), 0);
    EXPECT_STREQ(text, L"Windows 通信端口初始化失败。");

    DWORD size = 0;
    const BYTE* group = Find(MAKEINTRESOURCEA(14), IDR_MAINFRAME, &size); // RT_GROUP_ICON
    ASSERT_NE(group, nullptr);
    WORD count;
    // The group starts with three words, reserved, type and count, so the count is at offset 4 and
    // the entries follow from offset 6.
    std::memcpy(&count, group + 4, 2);
    std::vector<std::pair<int, int>> images; // size, bits per pixel
    for (WORD i = 0; i < count; ++i) {
        // Entries in a resource group are 14 bytes long, so the third (i = 2) starts at 6 + 28 =
        // 34. Its first byte is the width, and the word at offset 6 is the colour depth.
        const BYTE* e = group + 6 + 14 * i;
        WORD bits;
        std::memcpy(&bits, e + 6, 2);
        images.push_back({e[0], bits});
    }
    EXPECT_EQ(images, (std::vector<std::pair<int, int>>{{16, 32}, {24, 32}, {32, 32}, {65, 8}}));

    // Each image is stored PNG-compressed; each loads at its size and draws.
    for (int size : {16, 24, 32, 65}) {
        SCOPED_TRACE(size);
        // Loaded without LR_SHARED, so this icon belongs to the test, which destroys it at the end
        // of each round.
        HICON icon = static_cast<HICON>(::LoadImageA(s_module, MAKEINTRESOURCEA(IDR_MAINFRAME), IMAGE_ICON, size, size, 0));
        ASSERT_NE(icon, nullptr);
        BITMAPINFO bi{};
        // The negative height puts the top row first. At 32 bits a pixel the rows need no padding,
        // so the bitmap is size * size consecutive DWORDs.
        bi.bmiHeader = {sizeof bi.bmiHeader, size, -size, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        HDC dc = ::CreateCompatibleDC(nullptr);
        HBITMAP bitmap = ::CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = ::SelectObject(dc, bitmap);
        // Starts from black, so a pixel with any colour in it must have come from the icon.
        std::memset(bits, 0, static_cast<size_t>(size) * size * 4);
        EXPECT_TRUE(::DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL));
        const DWORD* px = static_cast<const DWORD*>(bits);
        int drawn = 0;
        // The mask drops the top byte, which may hold alpha; black pixels of the icon are
        // therefore not counted.
        for (int i = 0; i < size * size; ++i) drawn += (px[i] & 0xFFFFFF) != 0;
        // At size 16 the limit is 256 / 3 = 85, so at least 86 pixels must be coloured.
        EXPECT_GT(drawn, size * size / 3) << "the icon covers much of its square";
        ::SelectObject(dc, old);
        ::DeleteObject(bitmap);
        ::DeleteDC(dc);
        ::DestroyIcon(icon);
    }
}

TEST_F(Resources, VersionRecord)
{
    DWORD handle = 0, size = ::GetFileVersionInfoSizeA(s_path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> info(size);
    ASSERT_TRUE(::GetFileVersionInfoA(s_path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // VerQueryValueA returns pointers into info, so the buffer must outlive them.
    ASSERT_TRUE(::VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010002u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileSubtype, 0u);
    EXPECT_EQ(fixed->dwFileDateMS | fixed->dwFileDateLS, 0u);

    WORD* translation = nullptr;
    ASSERT_TRUE(::VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    // Four bytes are a single pair of language and code page: 0x0804 is simplified Chinese and
    // 0x04B0 is 1200, UTF-16.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0804);
    EXPECT_EQ(translation[1], 0x04B0);

    // Gives a marker for a field that is absent, so the checks against L"" below require the field
    // to exist and be empty.
    auto field = [&](const wchar_t* name) {
        wchar_t* value = nullptr;
        UINT n = 0;
        // The block is named after the translation pair above, in hexadecimal; the two must agree
        // for programs to find the strings.
        std::wstring path = std::wstring(L"\\StringFileInfo\\080404b0\\") + name;
        if (!::VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &n) || !value)
            return std::wstring(L"<missing>");
        return std::wstring(value);
    };
    EXPECT_EQ(field(L"FileVersion"), L"1, 2, 0, 0");
    EXPECT_EQ(field(L"ProductVersion"), L"1, 2, 0, 0");
    EXPECT_EQ(field(L"InternalName"), L"Tavik");
    EXPECT_EQ(field(L"OriginalFilename"), L"Tavik.EXE");
    EXPECT_EQ(field(L"ProductName"), L"Tavik 应用程序");
    for (const wchar_t* empty : {L"LegalTrademarks", L"PrivateBuild", L"SpecialBuild"}) EXPECT_EQ(field(empty), L"") << empty;
    for (const wchar_t* named : {L"Comments", L"CompanyName", L"FileDescription", L"LegalCopyright"})
        EXPECT_NE(field(named).find(L"Tavik"), std::wstring::npos) << named;
}

// The manifest each program carries, as its loader reads it.
std::string ManifestOf(const std::string& exe)
{
    // An empty result stands for a program that could not be loaded as well as for one without a
    // manifest; the caller asserts that it is not empty.
    HMODULE module = ::LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    std::string text;
    if (!module) return text;
    HRSRC r = ::FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24)); // RT_MANIFEST
    if (r) {
        const char* data = static_cast<const char*>(::LockResource(::LoadResource(module, r)));
        // The resource has no terminating zero, so its length comes from SizeofResource. The text
        // must be copied before the module is freed.
        text.assign(data, ::SizeofResource(module, r));
    }
    ::FreeLibrary(module);
    return text;
}

// Tavik.exe asks for an administrator's rights once, at start (which also
// turns registry virtualisation off); tavikctl runs as its caller, so that
// scripts keep its output and exit code. Neither changes the controls' look
// or the DPI handling.
TEST_F(Resources, Manifests)
{
    const std::string dir = s_path.substr(0, s_path.rfind('\\'));
    // Goes up one more directory and down into cli: for Z:\b\app\Tavik.exe, dir is Z:\b\app and
    // this gives Z:\b\cli\tavikctl.exe.
    const std::string ctl = dir.substr(0, dir.rfind('\\')) + "\\cli\\tavikctl.exe";
    for (const auto& [exe, level] : {std::pair<std::string, std::string>{s_path, "requireAdministrator"},
                                     {ctl, "asInvoker"}}) {
        SCOPED_TRACE(exe);
        const std::string m = ManifestOf(exe);
        ASSERT_FALSE(m.empty());
        // A plain text search, so the spacing and the order of the attributes in the manifest must
        // match exactly.
        EXPECT_NE(m.find("<requestedExecutionLevel level=\"" + level + "\" uiAccess=\"false\"/>"), std::string::npos) << m;
        for (const char* os : {"{e2011457-1546-43c5-a5fe-008deee3d3f0}",  // Vista
                               "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // 7
                               "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
                               "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
                               "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) // 10 and 11
            EXPECT_NE(m.find(std::string("<supportedOS Id=\"") + os + "\"/>"), std::string::npos) << os;
        EXPECT_EQ(m.find("Common-Controls"), std::string::npos) << "the classic controls, as before";
        EXPECT_EQ(m.find("dpiAware"), std::string::npos);
        EXPECT_EQ(m.find("dpiAwareness"), std::string::npos);
    }
}
