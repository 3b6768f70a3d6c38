// The About box, opened from the main dialog's system menu.
#pragma once

#include "Dialog.h"
#include "String.h"

class CAboutDlg : public CDialog {
public:
    CAboutDlg() noexcept;

    CString m_strNotice;    // the notice line
    CString m_strTitleLine; // product title and version suffix
    CString m_strCaption;   // the product title

protected:
    // Deciphers the three texts afresh and shows them, in either direction.
    void DoDataExchange(CDataExchange* dx) override;
};
