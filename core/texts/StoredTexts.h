// The enciphered texts, NUL-terminated, in the program's writable data.
// They are made by tools/encipher and decipher with DecipherText and the
// constants in Cipher.h.
#pragma once

extern char g_storedFirewallKey[]; // the firewall's list of globally open ports
extern char g_storedPortKey[];     // first listener key: read at start, written
extern char g_storedPortKey2[];    // second listener key: written
extern char g_storedLink[];        // the link, shown and opened
extern char g_storedTitle[];       // product title: captions and group box
extern char g_storedLabel[];       // between the two port boxes
extern char g_storedSlogan[];      // bottom left of the main dialog
extern char g_storedVersion[];     // version suffix on the About box's title line
extern char g_storedNotice[];      // the About box's notice line
// The branding texts in English.
extern char g_storedTitleEn[];
extern char g_storedLabelEn[];
extern char g_storedSloganEn[];
extern char g_storedNoticeEn[];
