// Modal dialogs from templates: placement, focus, how they end, the message
// map and the data exchange.
#include <gtest/gtest.h>

#include "Dialog.h"
#include "MessageBoxWatcher.h"
#include "ScriptedDialog.h"
#include "test_dialogs.h"

namespace {
// Records what its handlers receive, so a test can look at the counts, lists and values once
// DoModal has returned. The script runs while the dialog's windows still exist; the members
// outlive them.
class CTestDlg : public CDialog {
public:
    explicit CTestDlg(UINT id = IDD_TEST_CENTRED) noexcept : CDialog(id) {}

    // The starting values 1 and 2 are what the tests expect to find again when an exchange is
    // cancelled or rejected.
    int m_first = 1;
    int m_second = 2;
    int goClicks = 0;
    int linkClicks = 0;
    std::vector<UINT> sysCommands;
    std::vector<UINT> ctlColorKinds;
    HICON dragIcon = ::LoadIconA(nullptr, IDI_APPLICATION);

    void DoDataExchange(CDataExchange* dx) override
    {
        // The dialog's own words: the library carries none of the product's.
        DDX_Text(dx, IDC_T_FIRST, m_first, "这不是整数。");
        // Only the centred template exchanges the second field. It comes after the first, so a
        // rejected first field leaves m_second untouched.
        if (m_nIDTemplate == IDD_TEST_CENTRED) DDX_Text(dx, IDC_T_SECOND, m_second, "这不是整数。");
    }

    // Go clicked.
    void OnGo() { ++goClicks; }
    // The link static clicked.
    void OnLink() { ++linkClicks; }
    // Any system command; all of them keep their default processing.
    void OnSysCommand(UINT id, LPARAM)
    {
        sysCommands.push_back(id);
        // Without the default processing SC_CLOSE would stop here, and the tests that close by the
        // close box would never see DoModal return.
        Default();
    }
    // Colours of a control: red text on the first edit box.
    HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT kind)
    {
        HBRUSH brush = CDialog::OnCtlColor(dc, control, kind);
        ctlColorKinds.push_back(kind);
        // Set after the base class has run, so nothing it does to the DC can replace the red. The
        // brush returned is still the base's.
        if (control->GetDlgCtrlID() == IDC_T_FIRST) dc->SetTextColor(RGB(255, 0, 0));
        return brush;
    }
    // The mouse moves over a window of the dialog.
    BOOL OnSetCursor(CWnd*, UINT, UINT) { return TRUE; }
    // The icon to drag while minimised.
    HCURSOR OnQueryDragIcon() { return dragIcon; }

protected:
    MsgResult OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    static const CMessageEntry s_messageMap[];
};

// BN_CLICKED and STN_CLICKED are both 0, so it is the control id that separates the two command
// entries. The other entries are matched by message and leave both columns 0.
const CMessageEntry CTestDlg::s_messageMap[] = {
    {WM_COMMAND, BN_CLICKED, IDC_T_GO, MsgVoid<&CTestDlg::OnGo>},
    {WM_COMMAND, STN_CLICKED, IDC_T_LINK, MsgVoid<&CTestDlg::OnLink>},
    {WM_SYSCOMMAND, 0, 0, MsgSysCommand<&CTestDlg::OnSysCommand>},
    {WM_CTLCOLOR, 0, 0, MsgCtlColor<&CTestDlg::OnCtlColor>},
    {WM_SETCURSOR, 0, 0, MsgSetCursor<&CTestDlg::OnSetCursor>},
    {WM_QUERYDRAGICON, 0, 0, MsgQueryDragIcon<&CTestDlg::OnQueryDragIcon>},
};

// The map is asked first and the base class gets whatever it leaves as NotMine. Dropping that
// fallback would cut the dialog off from the base's own handling.
MsgResult CTestDlg::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    MsgResult r = DispatchMessageMap(s_messageMap, *this, message, wParam, lParam, result);
    return r != MsgResult::NotMine ? r : CDialog::OnWndMsg(message, wParam, lParam, result);
}

using CScriptedDlg = CScripted<CTestDlg>;

// The primary monitor's desktop without the taskbar, in screen coordinates like those of
// GetWindowRect.
RECT WorkArea()
{
    RECT work;
    ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    return work;
}
} // namespace

TEST(CDialog, TemplateAtOriginOpensCentredOnTheScreen)
{
    for (UINT id : {IDD_TEST_CENTRED, IDD_TEST_PLACED}) {
        CScriptedDlg dlg(id);
        RECT rect{};
        // Taken in the script because the window is gone once DoModal returns.
        dlg.script = [&](CScriptedDlg& d) { ::GetWindowRect(d.GetSafeHwnd(), &rect); };
        dlg.DoModal();
        RECT work = WorkArea();
        // With a work area from 0 to 1920 and a dialog 400 wide this gives (0 + 1920 - 400) / 2 =
        // 760. The halving drops a remainder, hence the tolerance of one pixel below.
        int centredLeft = (work.left + work.right - (rect.right - rect.left)) / 2;
        int centredTop = (work.top + work.bottom - (rect.bottom - rect.top)) / 2;
        if (id == IDD_TEST_CENTRED) {
            EXPECT_NEAR(rect.left, centredLeft, 1);
            EXPECT_NEAR(rect.top, centredTop, 1);
        } else {
            EXPECT_LT(rect.left, centredLeft) << "a placed template keeps its place";
        }
    }
}

TEST(CDialog, FocusStartsOnTheFirstEnabledTabStop)
{
    CScriptedDlg dlg;
    HWND focus = nullptr, expected = nullptr;
    dlg.script = [&](CScriptedDlg& d) {
        focus = ::GetFocus();
        expected = d.Item(IDC_T_FIRST);
    };
    dlg.DoModal();
    EXPECT_EQ(focus, expected);
}

TEST(CDialog, BaseInitDialogShowsTheMembers)
{
    CScriptedDlg dlg;
    // Values other than the defaults, one of them negative, show that the text comes from the
    // members. The script never calls UpdateData itself.
    dlg.m_first = 3389;
    dlg.m_second = -4;
    std::string first, second;
    dlg.script = [&](CScriptedDlg& d) {
        first = d.ItemText(IDC_T_FIRST);
        second = d.ItemText(IDC_T_SECOND);
    };
    dlg.DoModal();
    EXPECT_EQ(first, "3389");
    EXPECT_EQ(second, "-4");
}

// One way to end the dialog and the DoModal result it must give. The act is a plain function
// pointer, so the lambdas in the table cannot capture anything.
struct EndCase {
    const char* name;
    void (*act)(CScriptedDlg&);
    INT_PTR result;
    friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class CDialogEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(CDialogEnds, ByKeyboardCommandOrCloseBox)
{
    CScriptedDlg dlg;
    // The posted input has to be what ends the dialog, otherwise the result would say nothing
    // about the key or button.
    dlg.endAfterScript = false;
    auto act = GetParam().act;
    dlg.script = [act](CScriptedDlg& d) {
        ::SetWindowTextA(d.Item(IDC_T_FIRST), "5");
        ::SetWindowTextA(d.Item(IDC_T_SECOND), "06");
        act(d);
    };
    EXPECT_EQ(dlg.DoModal(), GetParam().result);
    // Both fields hold new text in every case, but only OK may carry it into the members; "06"
    // reads as 6.
    if (GetParam().result == IDOK) {
        EXPECT_EQ(dlg.m_first, 5);
        EXPECT_EQ(dlg.m_second, 6);
    } else {
        EXPECT_EQ(dlg.m_first, 1) << "cancelling transfers nothing";
    }
}

// The input is posted, so it is handled by the modal loop after the script has returned. For the
// keys this matters: Escape and Enter become IDCANCEL and IDOK while the loop translates dialog
// keys, a step that a sent message would skip.
INSTANTIATE_TEST_SUITE_P(
    Ways, CDialogEnds,
    ::testing::Values(
        EndCase{"Escape", [](CScriptedDlg&) { ::PostMessageA(::GetFocus(), WM_KEYDOWN, VK_ESCAPE, 0); }, IDCANCEL},
        EndCase{"Enter", [](CScriptedDlg&) { ::PostMessageA(::GetFocus(), WM_KEYDOWN, VK_RETURN, 0); }, IDOK},
        EndCase{"CloseBox", [](CScriptedDlg& d) { ::PostMessageA(d.GetSafeHwnd(), WM_SYSCOMMAND, SC_CLOSE, 0); },
                IDCANCEL},
        EndCase{"CancelButton", [](CScriptedDlg& d) { ::PostMessageA(d.Item(IDCANCEL), BM_CLICK, 0, 0); }, IDCANCEL},
        EndCase{"OkButton", [](CScriptedDlg& d) { ::PostMessageA(d.Item(IDOK), BM_CLICK, 0, 0); }, IDOK}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CDialog, CloseBoxPassesThroughTheSysCommandHandler)
{
    CScriptedDlg dlg;
    dlg.endAfterScript = false;
    dlg.script = [](CScriptedDlg& d) { ::PostMessageA(d.GetSafeHwnd(), WM_SYSCOMMAND, SC_CLOSE, 0); };
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    ASSERT_FALSE(dlg.sysCommands.empty());
    // Windows uses the low four bits of a system command itself, so they are masked off before
    // comparing.
    EXPECT_EQ(dlg.sysCommands.back() & 0xFFF0, static_cast<UINT>(SC_CLOSE));
}

TEST(CDialog, MessageMapRoutesNotificationsAndMessages)
{
    CScriptedDlg dlg;
    LRESULT cursor = 0, drag = 0;
    COLORREF editText = 0;
    HBRUSH editBrush = nullptr;
    std::vector<UINT> kinds;
    dlg.script = [&](CScriptedDlg& d) {
        ::PostMessageA(d.Item(IDC_T_GO), BM_CLICK, 0, 0);
        HWND link = d.Item(IDC_T_LINK);
        ::PostMessageA(link, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
        ::PostMessageA(link, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
        // The clicks above are only queued; pumping lets them reach the handlers before the script
        // goes on.
        CScriptedDlg::Pump(200);

        HDC dc = ::CreateCompatibleDC(nullptr);
        d.ctlColorKinds.clear(); // painting sends its own
        // Sent, not posted, because the brush is the return value and the text colour is left in
        // the memory DC.
        editBrush = reinterpret_cast<HBRUSH>(::SendMessageA(d.GetSafeHwnd(), WM_CTLCOLOREDIT,
            reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(d.Item(IDC_T_FIRST))));
        // Read before the next message, which is given the same DC.
        editText = ::GetTextColor(dc);
        ::SendMessageA(d.GetSafeHwnd(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                       reinterpret_cast<LPARAM>(d.Item(IDC_T_LINK)));
        // Copied now, since later painting would add more kinds to the dialog's list.
        kinds = d.ctlColorKinds;
        ::DeleteDC(dc);

        cursor = ::SendMessageA(d.GetSafeHwnd(), WM_SETCURSOR, reinterpret_cast<WPARAM>(d.Item(IDC_T_GO)),
                                MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        drag = ::SendMessageA(d.GetSafeHwnd(), WM_QUERYDRAGICON, 0, 0);
    };
    dlg.DoModal();
    EXPECT_EQ(dlg.goClicks, 1);
    EXPECT_EQ(dlg.linkClicks, 1);
    EXPECT_EQ(kinds, (std::vector<UINT>{CTLCOLOR_EDIT, CTLCOLOR_STATIC}));
    EXPECT_EQ(editText, RGB(255, 0, 0));
    EXPECT_EQ(editBrush, ::GetSysColorBrush(COLOR_WINDOW)) << "the system's own brush for an edit box";
    EXPECT_EQ(cursor, TRUE);
    EXPECT_EQ(reinterpret_cast<HICON>(drag), dlg.dragIcon);
}

struct BadTextCase {
    const char* name;
    const char* first;
    const char* second;
    int firstAfter; // m_first after the failed exchange
    int failingId;
    friend void PrintTo(const BadTextCase& c, std::ostream* os) { *os << c.name; }
};

class DataExchangeRejects : public ::testing::TestWithParam<BadTextCase> {};

TEST_P(DataExchangeRejects, WithTheLibraryMessageAndTheFocusBackInTheField)
{
    const BadTextCase& c = GetParam();
    MessageBoxWatcher watcher;
    // The answer is arranged beforehand because UpdateData shows a modal box and does not return
    // until it is dismissed.
    watcher.Answer({IDOK});
    CScriptedDlg dlg;
    BOOL updated = TRUE;
    HWND focus = nullptr, expectedFocus = nullptr;
    // Starts at 99 so that the empty text, whose selection is 0 to 0, cannot pass without
    // EM_GETSEL having written it.
    DWORD selStart = 99, selEnd = 99;
    dlg.script = [&](CScriptedDlg& d) {
        ::SetWindowTextA(d.Item(IDC_T_FIRST), c.first);
        ::SetWindowTextA(d.Item(IDC_T_SECOND), c.second);
        updated = d.UpdateData(TRUE);
        focus = ::GetFocus();
        expectedFocus = d.Item(c.failingId);
        ::SendMessageA(focus, EM_GETSEL, reinterpret_cast<WPARAM>(&selStart), reinterpret_cast<LPARAM>(&selEnd));
    };
    dlg.DoModal();
    EXPECT_FALSE(updated);
    EXPECT_EQ(dlg.m_first, c.firstAfter);
    EXPECT_EQ(dlg.m_second, 2) << "the field that failed, and any after it, keep their values";
    EXPECT_EQ(focus, expectedFocus);
    EXPECT_EQ(selStart, 0u);
    // The whole text is selected, ready to be typed over: "x7" gives 0 to 2.
    EXPECT_EQ(selEnd, static_cast<DWORD>(strlen(c.failingId == IDC_T_FIRST ? c.first : c.second)));
    // Stops the test here if no box came, as Seen()[0] below needs one.
    ASSERT_TRUE(watcher.WaitForBoxes(1));
    EXPECT_EQ(watcher.Seen().size(), 1u);
    SeenBox box = watcher.Seen()[0];
    EXPECT_EQ(box.text, L"这不是整数。");
    EXPECT_EQ(box.caption, L"framework_win_test");
    EXPECT_EQ(box.icon, static_cast<UINT>(MB_ICONWARNING));
    EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
}

// 4294967306 is 2^32 + 10 and would wrap to 10 in 32 bits; it must be refused, leaving m_first at
// 1. In SecondField the 7 is stored before "x7" fails and is not rolled back.
INSTANTIATE_TEST_SUITE_P(Texts, DataExchangeRejects,
                         ::testing::Values(BadTextCase{"Overflowing", "4294967306", "8", 1, IDC_T_FIRST},
                                           BadTextCase{"Empty", "", "8", 1, IDC_T_FIRST},
                                           BadTextCase{"SecondField", "7", "x7", 7, IDC_T_SECOND}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CDialog, OkWithAnUnreadableFieldKeepsTheDialogOpen)
{
    MessageBoxWatcher watcher;
    watcher.Answer({IDOK});
    CScriptedDlg dlg;
    BOOL stillOpen = FALSE;
    dlg.script = [&](CScriptedDlg& d) {
        ::SetWindowTextA(d.Item(IDC_T_FIRST), "99999999999");
        ::SendMessageA(d.GetSafeHwnd(), WM_COMMAND, IDOK, 0);
        // WM_COMMAND was sent, so the OK attempt and its message box are over by now.
        stillOpen = ::IsWindowVisible(d.GetSafeHwnd());
    };
    // IDCANCEL comes from the later end of the script; had OK been accepted, the result would be
    // IDOK.
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(watcher.WaitForBoxes(1));
}

// Attach hands the font over to the CFont, whose destructor deletes it at the end of the inner
// block.
TEST(CFont, DeletesTheFontItWasGiven)
{
    HFONT handle = ::CreateFontA(16, 0, 0, 0, FW_EXTRABOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "arial");
    ASSERT_NE(handle, nullptr);
    {
        CFont font;
        EXPECT_TRUE(font.Attach(handle));
        EXPECT_EQ(static_cast<HFONT>(font), handle);
        EXPECT_EQ(::GetObjectType(handle), static_cast<DWORD>(OBJ_FONT));
    }
    // GetObjectType returns 0 for a handle that no longer names a GDI object.
    EXPECT_EQ(::GetObjectType(handle), 0u);
}
