// The program's entry point; linked only into executables that have an
// application object, so test programs keep their own main.
#include "SystemLibrary.h"
#include "WinApp.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    RestrictDllSearch();
    return AfxWinMain(instance);
}
