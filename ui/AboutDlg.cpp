#include "AboutDlg.h"

#include "Cipher.h"
#include "Language.h"
#include "StoredTexts.h"
#include "resource.h"

CAboutDlg::CAboutDlg() noexcept : CDialog(IDD_ABOUTBOX, nullptr) {}

void CAboutDlg::DoDataExchange(CDataExchange*)
{
    const bool english = AfxSpeaksEnglish();
    char* storedTitle = english ? g_storedTitleEn : g_storedTitle;
    m_strNotice = DecipherText(english ? g_storedNoticeEn : g_storedNotice, kCipherMultiplier, kCipherAddend, kCipherKey);
    m_strCaption = DecipherText(storedTitle, kCipherMultiplier, kCipherAddend, kCipherKey);
    CString suffix = DecipherText(g_storedVersion, kCipherMultiplier, kCipherAddend, kCipherKey);
    CString title = DecipherText(storedTitle, kCipherMultiplier, kCipherAddend, kCipherKey);
    m_strTitleLine = title + suffix;

    SetDlgItemText(IDC_NOTICE, m_strNotice);
    SetDlgItemText(IDC_TITLE_LINE, m_strTitleLine);
    SetWindowText(m_strCaption);
}
