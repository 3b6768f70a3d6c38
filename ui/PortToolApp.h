// The application: starts the sockets layer and runs the main dialog.
#pragma once

#include "WinApp.h"

class CPortToolApp : public CWinApp {
public:
    // Runs the main dialog; always FALSE, so the program ends with it.
    BOOL InitInstance() override;
    BOOL OnCmdMsg(UINT id) override;
};
