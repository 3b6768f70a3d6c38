/*
 * Dialog and control IDs, distinct so each lookup is unambiguous.
 */
#pragma once
#define IDD_TEST_CENTRED 900
#define IDD_TEST_PLACED  901
#define IDC_T_DISABLED   910
#define IDC_T_FIRST      911
#define IDC_T_SECOND     912
#define IDC_T_GO         913
#define IDC_T_LINK       914
