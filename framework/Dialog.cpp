#include "Dialog.h"

#include "IntParse.h"
#include "Language.h"
#include "WinApp.h"

namespace {
// Messages whose dialog-procedure result is the value itself rather than a
// handled flag with the value in DWLP_MSGRESULT.
bool ReturnsValueDirectly(UINT message)
{
    return (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) ||
           message == WM_QUERYDRAGICON || message == WM_COMPAREITEM ||
           message == WM_VKEYTOITEM || message == WM_CHARTOITEM || message == WM_INITDIALOG;
}

constexpr UINT kDialogType = 5; // RT_DIALOG

// Reads x and y from a dialog template, plain or extended.
bool TemplatePosition(HINSTANCE instance, UINT id, short* x, short* y)
{
    DWORD size = 0;
    const WORD* words = AfxFindResource(instance, kDialogType, id, &size);
    if (!words) return false;
    // DLGTEMPLATE:   style, exStyle, cdit, then x at byte 10 and y at 12.
    // DLGTEMPLATEEX: dlgVer 1, signature 0xFFFF, helpID, exStyle, style,
    //                cDlgItems, then x at byte 18 and y at 20.
    bool extended = size >= 4 && words[0] == 1 && words[1] == 0xFFFF;
    size_t offset = extended ? 18 : 10;
    if (size < offset + 4) return false;
    const BYTE* bytes = reinterpret_cast<const BYTE*>(words);
    CopyMemory(x, bytes + offset, sizeof *x);
    CopyMemory(y, bytes + offset + 2, sizeof *y);
    return true;
}
} // namespace

void CDataExchange::Fail(int controlId, const char* message)
{
    m_bFailed = true;
    CWnd control = m_pDlgWnd->GetDlgItem(controlId);
    m_pDlgWnd->MessageBox(message, AfxGetAppName(), MB_OK | MB_ICONEXCLAMATION);
    control.SetFocus();
    control.SendMessage(EM_SETSEL, 0, -1);
}

void DDX_Text(CDataExchange* dx, int controlId, int& value, const char* notAnInteger)
{
    if (dx->Failed()) return;
    CWnd control = dx->m_pDlgWnd->GetDlgItem(controlId);
    if (dx->m_bSaveAndValidate) {
        if (!ParseDecimalInt(control.GetWindowText(), &value))
            dx->Fail(controlId, notAnInteger);
    } else {
        CString text;
        text.Format("%d", value);
        control.SetWindowText(text);
    }
}

CDialog::CDialog(UINT templateId, CWnd* parent) noexcept
    : m_nIDTemplate(templateId), m_pParentWnd(parent)
{
}

INT_PTR CDialog::DoModal()
{
    // Dialogs opened without a parent belong to the application's main window.
    HWND owner = m_pParentWnd ? m_pParentWnd->GetSafeHwnd() : nullptr;
    CWinApp* app = AfxGetApp();
    if (!owner && app && app->m_pMainWnd && app->m_pMainWnd != this)
        owner = app->m_pMainWnd->GetSafeHwnd();
    DWORD size = 0;
    const WORD* found = AfxFindResource(AfxGetInstanceHandle(), kDialogType, m_nIDTemplate, &size);
    if (!found) return -1;
    return ::DialogBoxIndirectParamW(AfxGetInstanceHandle(), reinterpret_cast<LPCDLGTEMPLATEW>(found), owner,
                                     &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
}

BOOL CDialog::UpdateData(BOOL saveAndValidate)
{
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return !dx.Failed();
}

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    if (UpdateData(TRUE)) EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

HBRUSH CDialog::OnCtlColor(CDC* dc, CWnd* control, UINT kind)
{
    // DefWindowProc sets the system colours on the DC and returns the brush;
    // calling it directly (not DefDlgProc) cannot come back here.
    return reinterpret_cast<HBRUSH>(
        ::DefWindowProcW(m_hWnd, WM_CTLCOLORMSGBOX + kind, reinterpret_cast<WPARAM>(dc->m_hDC),
                         reinterpret_cast<LPARAM>(control->GetSafeHwnd())));
}

MsgResult CDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM, LRESULT& result)
{
    if (message != WM_COMMAND) return MsgResult::NotMine;
    result = 0;
    switch (LOWORD(wParam)) {
    case IDOK:
        OnOK();
        return MsgResult::Handled;
    case IDCANCEL:
        OnCancel();
        return MsgResult::Handled;
    default:
        // Commands no window takes go to the application (ID_HELP, say).
        if (HIWORD(wParam) <= 1) {
            CWinApp* app = AfxGetApp();
            if (app && app->OnCmdMsg(LOWORD(wParam))) return MsgResult::Handled;
        }
        return MsgResult::NotMine;
    }
}

void CDialog::CenterIfPlacedAtOrigin()
{
    short x = 1, y = 1;
    if (!TemplatePosition(AfxGetInstanceHandle(), m_nIDTemplate, &x, &y) || x != 0 || y != 0)
        return;

    RECT self;
    ::GetWindowRect(m_hWnd, &self);
    HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
    RECT area;
    HMONITOR monitor = ::MonitorFromWindow(owner ? owner : m_hWnd, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!::GetMonitorInfoW(monitor, &info)) ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &info.rcWork, 0);
    RECT work = info.rcWork;
    if (owner && ::IsWindowVisible(owner) && !::IsIconic(owner))
        ::GetWindowRect(owner, &area);
    else
        area = work;

    int width = self.right - self.left, height = self.bottom - self.top;
    int left = (area.left + area.right - width) / 2;
    int top = (area.top + area.bottom - height) / 2;
    // Keep the whole dialog on the work area.
    if (left + width > work.right) left = work.right - width;
    if (top + height > work.bottom) top = work.bottom - height;
    if (left < work.left) left = work.left;
    if (top < work.top) top = work.top;
    ::SetWindowPos(m_hWnd, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CDialog*>(lParam);
        ::SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->m_hWnd = hwnd;
        BOOL focusFirst = self->OnInitDialog();
        self->CenterIfPlacedAtOrigin();
        return focusFirst;
    }

    auto* self = reinterpret_cast<CDialog*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
    if (!self) return FALSE; // messages before WM_INITDIALOG get the defaults

    LRESULT result = 0;
    MsgResult taken = self->OnWndMsg(message, wParam, lParam, result);
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        self->m_hWnd = nullptr;
    }
    if (taken != MsgResult::Handled) return FALSE;
    if (ReturnsValueDirectly(message)) return static_cast<INT_PTR>(result);
    ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
    return TRUE;
}
