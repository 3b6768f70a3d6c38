// This machine's name, as a client names it.
#pragma once

#include "String.h"

// For the client's command, mstsc /v:HOST:PORT: the DNS host name, else the
// NetBIOS one, else "localhost".
CString MachineName();
