// Modal dialogs created from dialog template resources.
#pragma once

#include <windows.h>

#include "MessageMap.h"
#include "Wnd.h"

class CDialog;

// One run of UpdateData: the direction, and whether a field was rejected.
// After a rejection the remaining exchange calls do nothing.
class CDataExchange {
public:
    CDataExchange(CDialog* dialog, BOOL saveAndValidate) noexcept
        : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate)
    {
    }
    // A field's text was not acceptable: tell the user, put them back in the
    // field with its text selected, and stop the exchange.
    void Fail(int controlId, const char* message);
    bool Failed() const noexcept { return m_bFailed; }

    CDialog* m_pDlgWnd;
    BOOL m_bSaveAndValidate;

private:
    bool m_bFailed = false;
};

// Moves an int between a member and a control's text, as decimal "%d". A
// text that is no such integer fails the exchange with notAnInteger.
void DDX_Text(CDataExchange* dx, int controlId, int& value, const char* notAnInteger);

class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr) noexcept;
    ~CDialog() override = default;
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Creates the dialog from its template, runs its modal loop and returns
    // the end code (-1 when the dialog could not be created).
    virtual INT_PTR DoModal();
    void EndDialog(int result) { ::EndDialog(m_hWnd, result); }

    // TRUE runs the exchange from the controls to the members, FALSE the other way.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

protected:
    virtual void DoDataExchange(CDataExchange* dx);
    // Called once the window and its controls exist; the base transfers the
    // members to the controls. TRUE puts the focus on the first tab stop.
    virtual BOOL OnInitDialog();
    // IDOK: transfers the controls to the members and, if that worked, ends with IDOK.
    virtual void OnOK();
    // IDCANCEL, Escape and the close box: ends with IDCANCEL.
    virtual void OnCancel();
    // The system's own colours and brush for a control.
    HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT kind);

    // Each derived class looks in its own message map first, then asks its base.
    virtual MsgResult OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void CenterIfPlacedAtOrigin();
};
