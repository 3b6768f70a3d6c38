// The three keys a port change works on.
#pragma once

#include "String.h"

// HKEY_LOCAL_MACHINE paths of the three keys.
struct CPortKeys {
    CString firewallList;
    CString listener;
    CString listener2;
};

// The three paths, deciphered from the program's stored texts.
CPortKeys DecipheredPortKeys();
