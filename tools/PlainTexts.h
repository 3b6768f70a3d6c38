// The plain texts behind the program's enciphered ones, for the encipherer
// and the tests only: the program itself never contains them.
#pragma once

struct PlainText {
    const char* variable; // the stored form's name in core/texts/StoredTexts.inc
    const char* text;     // code page 936
};

inline constexpr PlainText kPlainTexts[] = {
    {"g_storedFirewallKey",
     "SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\StandardProfile\\"
     "GloballyOpenPorts\\List"},
    {"g_storedPortKey", "SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp"},
    {"g_storedPortKey2", "SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\Wds\\rdpwd\\Tds\\tcp"},
    {"g_storedLink", "http://tavik.test"},
    {"g_storedTitle", "Tavik - 远程桌面端口修改工具"},
    {"g_storedLabel", "修改为"},
    {"g_storedSlogan", "改端口前请确认防火墙已放行"},
    {"g_storedVersion", " V1.2.0"},
    {"g_storedNotice", "(C) Tavik 开发组版权所有"},
    // The same in English, for users whose language is not Chinese.
    {"g_storedTitleEn", "Tavik - Remote Desktop Port Changer"},
    {"g_storedLabelEn", "Change to"},
    {"g_storedSloganEn", "Check the firewall first"},
    {"g_storedNoticeEn", "(C) The Tavik developers"},
};

// Parts of those texts that the programs hold in no form at all, neither as
// the bytes above nor in UTF-16: a path built from them at run time comes
// from the deciphered texts.
inline constexpr const char* kPlainParts[] = {"Terminal Server", "WinStations",  "RDP-Tcp",     "rdpwd",
                                              "GloballyOpenPorts", "FirewallPolicy", "SharedAccess", "tavik.test"};
