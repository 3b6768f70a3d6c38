#include "AboutDlg.h"

#include "Cipher.h"
#include "StoredTexts.h"
#include "resource.h"

CAboutDlg::CAboutDlg() noexcept : CDialog(IDD_ABOUTBOX, nullptr) {}

void CAboutDlg::DoDataExchange(CDataExchange*)
{
    m_strNotice = DecipherText(g_storedNotice, kCipherMultiplier, kCipherAddend, kCipherKey);
    m_strCaption = DecipherText(g_storedTitle, kCipherMultiplier, kCipherAddend, kCipherKey);
    CString suffix = DecipherText(g_storedVersion, kCipherMultiplier, kCipherAddend, kCipherKey);
    CString title = DecipherText(g_storedTitle, kCipherMultiplier, kCipherAddend, kCipherKey);
    m_strTitleLine = title + suffix;

    SetDlgItemText(IDC_NOTICE, m_strNotice);
    SetDlgItemText(IDC_TITLE_LINE, m_strTitleLine);
    SetWindowText(m_strCaption);
}
