/*
 * Puts a face on the port change inherited from CPortChangeDlg: it deciphers the stored key paths
 * and texts, fills and styles the controls, and routes window messages to handlers. OnInitDialog
 * has a fixed order, because the base class reads the port through key paths that exist only once
 * they are deciphered here. Messages go through this class's own map first and fall to the base
 * class when no entry takes them. Confirming and closing stay with the base class.
 */
#include "PortToolDlg.h"

#include "AboutDlg.h"
#include "Cipher.h"
#include "Language.h"
#include "StoredTexts.h"
#include "SystemLibrary.h"
#include "Wide.h"
#include "WinApp.h"
#include "resource.h"

namespace {
// COLORREF holds its bytes as 0x00BBGGRR, so FFFF00 here means blue FF, green FF, red 00, not the
// yellow it would be in RGB order.
constexpr COLORREF kNewPortColor = 0x00FFFF00; // cyan
constexpr COLORREF kLinkColor = 0x00E22B8A;    // blue violet

HFONT MakeFont(int height)
{
    return ::CreateFontW(height, 0, 0, 0, FW_EXTRABOLD, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"arial");
}

// All stored texts share these three constants, so a text enciphered with others would come out
// garbled.
CString Decipher(const char* stored)
{
    return DecipherText(stored, kCipherMultiplier, kCipherAddend, kCipherKey);
}
} // namespace

// OnConfirm is inherited, so the button reaches the base class directly. STN_CLICKED arrives only
// if the link's static control has the SS_NOTIFY style.
const CMessageEntry CPortToolDlg::s_messageMap[] = {
    {WM_SYSCOMMAND, 0, 0, MsgSysCommand<&CPortToolDlg::OnSysCommand>},
    {WM_PAINT, 0, 0, MsgVoid<&CPortToolDlg::OnPaint>},
    {WM_QUERYDRAGICON, 0, 0, MsgQueryDragIcon<&CPortToolDlg::OnQueryDragIcon>},
    {WM_COMMAND, BN_CLICKED, IDC_CONFIRM, MsgVoid<&CPortToolDlg::OnConfirm>},
    {WM_COMMAND, BN_CLICKED, IDC_EXIT, MsgVoid<&CPortToolDlg::OnExit>},
    {WM_CTLCOLOR, 0, 0, MsgCtlColor<&CPortToolDlg::OnCtlColor>},
    {WM_COMMAND, STN_CLICKED, IDC_LINK, MsgVoid<&CPortToolDlg::OnLinkClicked>},
    {WM_SETCURSOR, 0, 0, MsgSetCursor<&CPortToolDlg::OnSetCursor>},
};

CPortToolDlg::CPortToolDlg(CWnd* parent) noexcept
    : CPortChangeDlg(IDD_MAIN, parent),
      m_hIcon(::LoadIconA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(IDR_MAINFRAME)))
{
    m_fontLarge.Attach(MakeFont(26));
    m_fontSmall.Attach(MakeFont(16));
}

MsgResult CPortToolDlg::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    MsgResult r = DispatchMessageMap(s_messageMap, *this, message, wParam, lParam, result);
    return r != MsgResult::NotMine ? r : CPortChangeDlg::OnWndMsg(message, wParam, lParam, result);
}

BOOL CPortToolDlg::OnInitDialog()
{
    CPortChangeDlg::OnInitDialog();

    CMenu systemMenu = GetSystemMenu(FALSE);
    if (!systemMenu.IsNull()) {
        CString about;
        about.LoadString(IDS_ABOUTBOX);
        // If the string can't be loaded, the separator is left out along with the entry.
        if (!about.IsEmpty()) {
            systemMenu.AppendMenu(MF_SEPARATOR);
            systemMenu.AppendMenu(MF_STRING, IDM_ABOUTBOX, about);
        }
    }

    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon.Get()));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon.Get()));

    // WM_SETFONT doesn't hand over ownership: the controls keep using these handles, so the fonts
    // are members that last as long as the dialog.
    GetDlgItem(IDC_NEW_PORT).SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(static_cast<HFONT>(m_fontLarge)), TRUE);
    GetDlgItem(IDC_CURRENT_PORT).SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(static_cast<HFONT>(m_fontLarge)), TRUE);
    GetDlgItem(IDC_LINK).SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(static_cast<HFONT>(m_fontSmall)), TRUE);

    m_strFirewallKey = Decipher(g_storedFirewallKey);
    m_strPortKey = Decipher(g_storedPortKey);
    m_strPortKey2 = Decipher(g_storedPortKey2);
    m_strLink = Decipher(g_storedLink);
    const bool english = AfxSpeaksEnglish();
    m_strTitle = Decipher(english ? g_storedTitleEn : g_storedTitle);
    m_strLabel = Decipher(english ? g_storedLabelEn : g_storedLabel);
    m_strSlogan = Decipher(english ? g_storedSloganEn : g_storedSlogan);

    SetDlgItemText(IDC_LINK, m_strLink);
    SetDlgItemText(IDC_SLOGAN, m_strSlogan);
    SetDlgItemText(IDC_LABEL, m_strLabel);
    SetDlgItemText(IDC_FRAME, m_strTitle);
    SetWindowText(m_strTitle);

    ReadPortNumber();
    // Copies the members into the boxes, so it has to follow ReadPortNumber, which sets
    // m_nShownPort.
    UpdateData(FALSE);
    // A change applied earlier and not confirmed yet: asked about once the
    // listener is up on its port.
    WatchPendingChange();
    return TRUE;
}

void CPortToolDlg::OnOK() {}

// Goes through the virtual OnCancel, so Exit also waits for a running restart as the base class
// requires.
void CPortToolDlg::OnExit() { OnCancel(); }

void CPortToolDlg::OnSysCommand(UINT id, LPARAM)
{
    if (OnPendingCommand(id)) return;
    // Windows uses the low four bits of a system command itself, so they are masked off: 0x0013
    // compares as 0x0010. IDM_ABOUTBOX must therefore have those bits clear.
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.DoModal();
    } else {
        Default();
    }
}

void CPortToolDlg::OnPaint()
{
    // This test precedes CPaintDC, whose BeginPaint would validate the update region and leave
    // Default nothing to paint.
    if (!IsIconic()) {
        Default();
        return;
    }
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    int cxIcon = ::GetSystemMetrics(SM_CXICON);
    int cyIcon = ::GetSystemMetrics(SM_CYICON);
    RECT rect;
    GetClientRect(&rect);
    // The added 1 rounds an odd gap up: a client width of 37 and an icon of 32 give (5 + 1) / 2 =
    // 3.
    int x = (rect.right - rect.left - cxIcon + 1) / 2;
    int y = (rect.bottom - rect.top - cyIcon + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
}

HCURSOR CPortToolDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon.Get()); }

HBRUSH CPortToolDlg::OnCtlColor(CDC* dc, CWnd* control, UINT kind)
{
    HBRUSH brush = CDialog::OnCtlColor(dc, control, kind);
    if (control->GetDlgCtrlID() == IDC_NEW_PORT) dc->SetTextColor(kNewPortColor);
    if (control->GetDlgCtrlID() == IDC_LINK) dc->SetTextColor(kLinkColor);
    return brush;
}

void CPortToolDlg::OnLinkClicked()
{
    // The shell is loaded on the first click rather than at start: under the
    // shell's weight the program would take a quarter longer to appear.
    static CSystemLibrary shell("shell32.dll");
    using ShellExecuteFn = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
    // The static library is loaded once and kept; if the function isn't found, the click does
    // nothing.
    auto shellExecute = shell.Get<ShellExecuteFn>("ShellExecuteW");
    if (shellExecute) shellExecute(nullptr, L"open", CWideText(m_strLink), nullptr, nullptr, SW_SHOWNORMAL);
}

BOOL CPortToolDlg::OnSetCursor(CWnd* window, UINT, UINT)
{
    const bool overLink = window->GetDlgCtrlID() == IDC_LINK;
    ::SetCursor(::LoadCursorA(nullptr, overLink ? IDC_HAND : IDC_ARROW));
    // TRUE ends the cursor's handling, so the edit boxes show the arrow too instead of their usual
    // text cursor.
    return TRUE;
}
