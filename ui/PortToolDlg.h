// Tavik's main window: the port change with its branding, fonts, colours,
// cursor, link and icon.
#pragma once

#include "Gdi.h"
#include "Handle.h"
#include "PortChangeDlg.h"
#include "String.h"

class CPortToolDlg : public CPortChangeDlg {
public:
    explicit CPortToolDlg(CWnd* parent = nullptr) noexcept;

    CString m_strTitle;  // caption and group box
    CString m_strLabel;  // between the two port boxes
    CString m_strSlogan; // bottom left
    CFont m_fontLarge;   // the two port boxes
    CFont m_fontSmall;   // the link
    CString m_strLink;   // shown, and opened when clicked
    CBorrowed<HICON> m_hIcon; // shared with the system: never destroyed

protected:
    BOOL OnInitDialog() override;
    // IDOK never closes this dialog; Enter reaches the default push button.
    void OnOK() override;
    MsgResult OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

    // A system menu command: the About entry, or the usual ones.
    void OnSysCommand(UINT id, LPARAM param);
    // Painting: the icon when minimised, the defaults otherwise.
    void OnPaint();
    // The image to drag while minimised.
    HCURSOR OnQueryDragIcon();
    // Exit clicked.
    void OnExit();
    // A control is about to be drawn: the new-port box and the link get their colours.
    HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT kind);
    // The link clicked: open it.
    void OnLinkClicked();
    // The mouse is over a window of the dialog: the hand over the link, else the arrow.
    BOOL OnSetCursor(CWnd* window, UINT hitTest, UINT message);

private:
    static const CMessageEntry s_messageMap[];
};
