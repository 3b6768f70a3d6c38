// The TCP dynamic range, where Hyper-V and WinNAT reserve blocks of ports
// at boot: as the machine sets it, else the documented default.
#pragma once

// The documented default of the dynamic range since Windows Vista.
inline constexpr int kDynamicFirst = 49152, kDynamicLast = 65535;

// The TCP dynamic range as the machine sets it: WMI's MSFT_NetTCPSetting,
// whose settings all share one range. false where it cannot be read.
bool ReadDynamicRange(int* first, int* count);
