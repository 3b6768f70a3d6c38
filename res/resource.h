// Resource and control identifiers.
#pragma once

#define IDD_ABOUTBOX            100
#define IDS_ABOUTBOX            101
#define IDD_MAIN                102
#define IDP_SOCKETS_INIT_FAILED 103
#define IDR_MAINFRAME           128

#define IDC_CURRENT_PORT        1001
#define IDC_NEW_PORT            1002
#define IDC_CONFIRM             1004
#define IDC_EXIT                1005
#define IDC_FRAME               1009
#define IDC_LABEL               1010
#define IDC_SLOGAN              1011
#define IDC_LINK                1012
#define IDC_NOTICE              1013
#define IDC_TITLE_LINE          1014

#define IDM_ABOUTBOX            0x0010
