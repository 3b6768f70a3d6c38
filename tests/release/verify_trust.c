/* Asks Windows' WinVerifyTrust about a file's Authenticode signature, with
 * no user interface and no revocation checks, and prints its answer as
 * "0x%08lx". For the release test: Wine checks that a signature is intact,
 * not whom to trust. */
#include <windows.h>
#include <softpub.h>
#include <wintrust.h>
#include <stdio.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) return 2;
    WINTRUST_FILE_INFO file = {sizeof file};
    file.pcwszFilePath = argv[1];
    WINTRUST_DATA data = {sizeof data};
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG result = WinVerifyTrust((HWND)INVALID_HANDLE_VALUE, &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust((HWND)INVALID_HANDLE_VALUE, &action, &data);
    printf("0x%08lx\n", (unsigned long)result);
    return 0;
}
