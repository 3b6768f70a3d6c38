// The main dialog and the About box in this process, where their fonts,
// colours, cursors, icons and menu can be looked at directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "AboutDlg.h"
#include "Expect.h"
#include "ImportHook.h"
#include "PortToolDlg.h"
#include "Registry.h"
#include "ScriptedDialog.h"
#include "resource.h"

namespace {
using CScriptedMain = CScripted<CPortToolDlg>;

// Opens the main dialog and the About box modally inside the test process and inspects them with
// plain Win32 calls. A script lambda runs while the windows exist and copies what it sees into
// locals captured by reference; nearly all checks then run on those copies once DoModal has
// returned. The fixture lays a fresh registry before each main dialog test, so one test's changes
// do not reach the next. To look at painting while minimised, a helper redirects three user32
// imports to a bitmap for as long as it lives.
class MainDialog : public ::testing::Test {
protected:
    void SetUp() override { reg::LayFreshMachine(); }
};

// WM_GETFONT hands back the font the control already uses, so nothing here deletes it. A control
// without a font gives a null handle, GetObjectA then fills nothing, and the zeroed LOGFONTA fails
// the comparisons.
LOGFONTA FontOf(HWND control)
{
    LOGFONTA lf{};
    auto font = reinterpret_cast<HFONT>(::SendMessageA(control, WM_GETFONT, 0, 0));
    ::GetObjectA(font, sizeof lf, &lf);
    return lf;
}

// Looks the entry up by position, not by command id. The wide call keeps the Chinese text out of
// the ANSI code page; text beyond 127 characters would be cut.
std::wstring MenuText(HMENU menu, int pos)
{
    wchar_t text[128] = {};
    ::GetMenuStringW(menu, pos, text, 128, MF_BYPOSITION);
    return text;
}
} // namespace

TEST_F(MainDialog, FontsOfThePortBoxesAndTheLink)
{
    CScriptedMain dlg;
    LOGFONTA boxes[2], link{};
    // The fonts are copied as LOGFONTA values here because the controls are destroyed by the time
    // DoModal returns.
    dlg.script = [&](CScriptedMain& d) {
        boxes[0] = FontOf(d.Item(IDC_NEW_PORT));
        boxes[1] = FontOf(d.Item(IDC_CURRENT_PORT));
        link = FontOf(d.Item(IDC_LINK));
    };
    dlg.DoModal();
    for (const LOGFONTA& lf : boxes) {
        // A positive height is a cell height to GDI; a negative one would ask for a character
        // height and give larger text.
        EXPECT_EQ(lf.lfHeight, 26);
        EXPECT_EQ(lf.lfWeight, FW_EXTRABOLD);
        EXPECT_STREQ(lf.lfFaceName, "arial");
        EXPECT_EQ(lf.lfCharSet, ANSI_CHARSET);
        EXPECT_FALSE(lf.lfItalic || lf.lfUnderline || lf.lfStrikeOut);
    }
    EXPECT_EQ(link.lfHeight, 16);
    EXPECT_EQ(link.lfWeight, FW_EXTRABOLD);
    EXPECT_STREQ(link.lfFaceName, "arial");
}

TEST_F(MainDialog, FontsAreDeletedWithTheDialog)
{
    HGDIOBJ large, small;
    {
        // The dialog is only constructed, never shown, so its fonts must exist from the
        // constructor on. The raw handles are kept to be asked about again after the inner scope
        // has destroyed it.
        CPortToolDlg dlg;
        large = dlg.m_fontLarge.GetSafeHandle();
        small = dlg.m_fontSmall.GetSafeHandle();
        EXPECT_EQ(::GetObjectType(large), static_cast<DWORD>(OBJ_FONT));
    }
    // GetObjectType returns 0 for a handle that no longer names a GDI object.
    EXPECT_EQ(::GetObjectType(large), 0u);
    EXPECT_EQ(::GetObjectType(small), 0u);
}

TEST_F(MainDialog, TextColoursOfTheNewPortBoxAndTheLinkOnly)
{
    CScriptedMain dlg;
    struct Seen { int id; UINT message; COLORREF text; HBRUSH brush; HBRUSH systemBrush; };
    std::vector<Seen> seen;
    dlg.script = [&](CScriptedMain& d) {
        HDC dc = ::CreateCompatibleDC(nullptr);
        // Each control's colour message is sent by hand with a memory DC. The current-port box is
        // an edit control, but a disabled one, and those ask their parent with WM_CTLCOLORSTATIC.
        for (auto [id, message] : {std::pair<int, UINT>{IDC_NEW_PORT, WM_CTLCOLOREDIT}, {IDC_LINK, WM_CTLCOLORSTATIC},
                                   {IDC_CURRENT_PORT, WM_CTLCOLORSTATIC}, {IDC_LABEL, WM_CTLCOLORSTATIC}}) {
            ::SetTextColor(dc, RGB(1, 2, 3));
            HWND control = d.Item(id);
            auto brush = reinterpret_cast<HBRUSH>(
                ::SendMessageA(d.GetSafeHwnd(), message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control)));
            // Read before the DefWindowProcA call below, which may set colours in the same DC and
            // so hide what the dialog chose.
            COLORREF text = ::GetTextColor(dc);
            auto systemBrush = reinterpret_cast<HBRUSH>(
                ::DefWindowProcA(d.GetSafeHwnd(), message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control)));
            seen.push_back({id, message, text, brush, systemBrush});
        }
        ::DeleteDC(dc);
    };
    dlg.DoModal();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].text, RGB(0, 255, 255)) << "new-port box: cyan";
    EXPECT_EQ(seen[1].text, RGB(138, 43, 226)) << "link: blue violet";
    for (const Seen& s : seen) {
        SCOPED_TRACE(s.id);
        EXPECT_EQ(s.brush, s.systemBrush) << "the platform's own brush";
        if (s.id != IDC_NEW_PORT && s.id != IDC_LINK) {
            EXPECT_NE(s.text, RGB(0, 255, 255));
            EXPECT_NE(s.text, RGB(138, 43, 226));
            // RGB(1, 2, 3) was put in the DC before each message, so finding it here would mean
            // that nobody set a text colour.
            EXPECT_NE(s.text, RGB(1, 2, 3)) << "the system's colour";
        }
    }
}

TEST_F(MainDialog, HandOverTheLinkArrowOverEveryOtherWindow)
{
    CScriptedMain dlg;
    std::vector<std::pair<int, HCURSOR>> cursors;
    dlg.script = [&](CScriptedMain& d) {
        // The dialog itself comes first, then its direct children in z-order.
        std::vector<HWND> windows{d.GetSafeHwnd()};
        for (HWND c = ::GetWindow(d.GetSafeHwnd(), GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) windows.push_back(c);
        for (HWND w : windows) {
            ::SetCursor(nullptr);
            // The message goes to the dialog with the window under the pointer in wParam, the form
            // in which a child passes it up to its parent. The low word of lParam is the hit test,
            // the high word the mouse message.
            LRESULT r = ::SendMessageA(d.GetSafeHwnd(), WM_SETCURSOR, reinterpret_cast<WPARAM>(w),
                                       MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
            EXPECT_EQ(r, TRUE);
            // Id 0 stands for the dialog itself. The cursor was cleared before the message, so a
            // handler that sets none leaves null here.
            cursors.push_back({w == d.GetSafeHwnd() ? 0 : ::GetDlgCtrlID(w), ::GetCursor()});
        }
    };
    dlg.DoModal();
    ASSERT_EQ(cursors.size(), 9u) << "the dialog and its eight controls";
    for (auto [id, cursor] : cursors) {
        SCOPED_TRACE(id);
        // System cursors loaded with a null instance are shared, so equal handles mean the same
        // cursor.
        EXPECT_EQ(cursor, ::LoadCursorA(nullptr, id == IDC_LINK ? IDC_HAND : IDC_ARROW));
    }
}

TEST_F(MainDialog, IconsMenuAndIdok)
{
    CScriptedMain dlg;
    HICON big = nullptr, small = nullptr, drag = nullptr;
    int items = 0;
    UINT lastId = 0, separatorState = 0;
    std::wstring lastText;
    BOOL open = FALSE;
    dlg.script = [&](CScriptedMain& d) {
        big = reinterpret_cast<HICON>(::SendMessageA(d.GetSafeHwnd(), WM_GETICON, ICON_BIG, 0));
        small = reinterpret_cast<HICON>(::SendMessageA(d.GetSafeHwnd(), WM_GETICON, ICON_SMALL, 0));
        drag = reinterpret_cast<HICON>(::SendMessageA(d.GetSafeHwnd(), WM_QUERYDRAGICON, 0, 0));
        // FALSE returns this window's own copy of the system menu, with its added entries; TRUE
        // would reset it to the default.
        HMENU menu = ::GetSystemMenu(d.GetSafeHwnd(), FALSE);
        items = ::GetMenuItemCount(menu);
        lastId = ::GetMenuItemID(menu, items - 1);
        lastText = MenuText(menu, items - 1);
        separatorState = ::GetMenuState(menu, items - 2, MF_BYPOSITION);
        ::SendMessageA(d.GetSafeHwnd(), WM_COMMAND, IDOK, 0);
        // SendMessage returns only after IDOK has been handled, so a dialog that ended on it would
        // no longer be visible.
        open = ::IsWindowVisible(d.GetSafeHwnd());
    };
    dlg.DoModal();
    // LoadIconA returns the same shared handle for a resource each time it is loaded, which is
    // what allows the handles to be compared.
    HICON icon = ::LoadIconA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_MAINFRAME));
    EXPECT_EQ(big, icon);
    EXPECT_EQ(small, icon);
    EXPECT_EQ(drag, icon);
    EXPECT_EQ(lastId, static_cast<UINT>(IDM_ABOUTBOX));
    EXPECT_EQ(lastText, L"关于 Tavik(&A)...");
    EXPECT_TRUE(separatorState & MF_SEPARATOR);
    EXPECT_TRUE(open) << "IDOK does not close the main dialog";
}

namespace {
// While it lives, the paint handler's device context is a bitmap of this
// test's, and the client area has the given size. A minimised window has no
// client area of its own to look at, here as on Windows today.
class CPaintIntoBitmap {
public:
    CPaintIntoBitmap(int width, int height) : m_width(width), m_height(height)
    {
        // Set before the imports are patched, since the replacement functions reach the bitmap
        // through it.
        s_self = this;
        HDC screen = ::GetDC(nullptr);
        m_dc = ::CreateCompatibleDC(screen);
        // Made compatible with the screen: a new memory DC holds a monochrome bitmap, and one
        // compatible with it would have no colours.
        m_bitmap = ::CreateCompatibleBitmap(screen, width, height);
        ::ReleaseDC(nullptr, screen);
        m_old = ::SelectObject(m_dc, m_bitmap);
        RECT all{0, 0, width, height};
        HBRUSH magenta = ::CreateSolidBrush(RGB(255, 0, 255)); // what an empty handler leaves
        ::FillRect(m_dc, &all, magenta);
        ::DeleteObject(magenta);
        // What PatchImport returns is kept for the destructor to put back.
        m_begin = hook::PatchImport("user32.dll", "BeginPaint", reinterpret_cast<void*>(&Begin));
        m_end = hook::PatchImport("user32.dll", "EndPaint", reinterpret_cast<void*>(&End));
        m_client = hook::PatchImport("user32.dll", "GetClientRect", reinterpret_cast<void*>(&Client));
    }
    ~CPaintIntoBitmap()
    {
        // The imports are restored first, so that no paint can reach the DC while it is torn down.
        // The old bitmap is then selected again, because a bitmap cannot be deleted while a DC
        // holds it.
        hook::PatchImport("user32.dll", "BeginPaint", m_begin);
        hook::PatchImport("user32.dll", "EndPaint", m_end);
        hook::PatchImport("user32.dll", "GetClientRect", m_client);
        ::SelectObject(m_dc, m_old);
        ::DeleteObject(m_bitmap);
        ::DeleteDC(m_dc);
    }
    // False if one of the patches returned null; the test must then not trust the pixels.
    bool Active() const { return m_begin && m_end && m_client; }
    HDC Dc() const { return m_dc; }

private:
    // Reports the whole bitmap as the area to paint. The zeroed structure leaves fErase false, so
    // the handler is not asked to erase the background.
    static HDC WINAPI Begin(HWND, PAINTSTRUCT* ps)
    {
        *ps = PAINTSTRUCT{};
        ps->hdc = s_self->m_dc;
        ps->rcPaint = {0, 0, s_self->m_width, s_self->m_height};
        return s_self->m_dc;
    }
    // Releases nothing, because the DC belongs to this object and its pixels are read after the
    // handler returns.
    static BOOL WINAPI End(HWND, const PAINTSTRUCT*) { return TRUE; }
    static BOOL WINAPI Client(HWND, RECT* r)
    {
        *r = {0, 0, s_self->m_width, s_self->m_height};
        return TRUE;
    }

    // The replacements are plain callbacks without an object, so they find it here; this allows
    // one live instance at a time.
    static inline CPaintIntoBitmap* s_self = nullptr;
    int m_width, m_height;
    HDC m_dc;
    HBITMAP m_bitmap;
    HGDIOBJ m_old;
    void* m_begin;
    void* m_end;
    void* m_client;
};

// Row by row from the top: pixel (x, y) lands at y * width + x, so at width 61 the pixel (3, 2)
// has index 125.
std::vector<COLORREF> PixelsOf(HDC dc, int width, int height)
{
    std::vector<COLORREF> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels.push_back(::GetPixel(dc, x, y));
    return pixels;
}
} // namespace

// Minimised, the window shows its icon centred in its client area, over
// whatever background WM_ICONERASEBKGND gave it.
TEST_F(MainDialog, MinimisedItPaintsItsIcon)
{
    const int width = 61, height = 50; // odd and even: the rounding shows
    std::vector<COLORREF> painted, expected;
    bool active = false;
    CScriptedMain dlg;
    dlg.script = [&](CScriptedMain& d) {
        ::ShowWindow(d.GetSafeHwnd(), SW_MINIMIZE);
        // Inside the lambda a failed ASSERT leaves only the lambda. The flag active then stays
        // false, and the check after DoModal stops the test.
        ASSERT_TRUE(::IsIconic(d.GetSafeHwnd()));
        {
            // The inner block ends before the window is restored, so the dialog's normal painting
            // goes to the screen again.
            CPaintIntoBitmap paint(width, height);
            active = paint.Active();
            ::SendMessageA(d.GetSafeHwnd(), WM_PAINT, 0, 0);
            // Taken before the same bitmap is refilled for the expected picture.
            painted = PixelsOf(paint.Dc(), width, height);

            // The same background, and the icon where the handler must put it.
            // (Wine's default for WM_ICONERASEBKGND leaves the bitmap as it was.)
            HBRUSH background = ::CreateSolidBrush(::GetPixel(paint.Dc(), 0, 0));
            RECT all{0, 0, width, height};
            ::FillRect(paint.Dc(), &all, background);
            ::DeleteObject(background);
            // For a 32 by 32 icon the position is (61 - 32 + 1) / 2 = 15 and (50 - 32 + 1) / 2 =
            // 9. Without the + 1 the first would be 14, so the odd width tells the two formulas
            // apart.
            const int cx = ::GetSystemMetrics(SM_CXICON), cy = ::GetSystemMetrics(SM_CYICON);
            ::DrawIcon(paint.Dc(), (width - cx + 1) / 2, (height - cy + 1) / 2, d.m_hIcon);
            expected = PixelsOf(paint.Dc(), width, height);
        }
        ::ShowWindow(d.GetSafeHwnd(), SW_RESTORE);
    };
    dlg.DoModal();
    ASSERT_TRUE(active);
    ASSERT_EQ(painted.size(), expected.size());
    size_t differing = 0;
    for (size_t i = 0; i < painted.size(); ++i) differing += painted[i] != expected[i];
    EXPECT_EQ(differing, 0u) << "pixels unlike the icon drawn at ((w - cx + 1) / 2, (h - cy + 1) / 2)";
    // Two blank pictures would also be equal, so the expected one must hold some pixel unlike its
    // corner.
    EXPECT_NE(std::count(expected.begin(), expected.end(), expected[0]), static_cast<long>(expected.size()))
        << "the icon shows";
}

// The About box deciphers its texts every time its data is exchanged,
// including when OK closes it.
TEST(AboutBox, ShowsItsDecipheredTextsAndClosesWithOk)
{
    CScripted<CAboutDlg> about;
    std::wstring caption, titleLine, notice;
    // The script closes the box itself, through its OK button.
    about.endAfterScript = false;
    about.script = [&](CScripted<CAboutDlg>& a) {
        caption = WindowText(a.GetSafeHwnd());
        titleLine = WindowText(a.Item(IDC_TITLE_LINE));
        notice = WindowText(a.Item(IDC_NOTICE));
        // Emptied so that a filled member after DoModal proves another exchange. The click is
        // posted, not sent, so the script finishes before the box begins to close.
        a.m_strNotice.Empty();
        ::PostMessageA(a.Item(IDOK), BM_CLICK, 0, 0);
    };
    EXPECT_EQ(about.DoModal(), IDOK);
    EXPECT_EQ(caption, L"Tavik - 远程桌面端口修改工具");
    EXPECT_EQ(titleLine, L"Tavik - 远程桌面端口修改工具 V1.2.0");
    EXPECT_EQ(notice, L"(C) Tavik 开发组版权所有");
    // The member holds the notice as GBK bytes, two for each Chinese character, while the window's
    // text above was read as UTF-16.
    EXPECT_EQ(std::string(about.m_strNotice), "(C) Tavik \xBF\xAA\xB7\xA2\xD7\xE9\xB0\xE6\xC8\xA8\xCB\xF9\xD3\xD0")
        << "OK ran the exchange once more";
}
