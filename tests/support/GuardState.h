// What the guard of a change puts on the machine, looked at from outside:
// its service, its folder, its state under HKLM\SOFTWARE\Tavik (64-bit view).
#pragma once
#include "UtcTime.h"

#include <windows.h>

#include <functional>
#include <string>
#include <vector>


namespace guard {
struct ServiceInfo {
    bool exists = false;
    DWORD state = 0;
    DWORD pid = 0;
    DWORD startType = 0;
    std::string image;   // the command line the manager runs
    std::wstring imageWide; // the same, as the manager holds it
    std::string account; // the account it runs as
    std::wstring displayName, description;
};
ServiceInfo Service();

std::string Folder();
// The machine's Program Files folder, from its own record.
std::string ProgramFilesDir();
bool FolderExists();
// Why the guard cannot be armed where something is in the way of its
// folder, or of Tavik's above it: a file there, or a folder users may
// change that holds anything.
enum class InTheWay { File, OpenAndFull };
std::wstring FolderTakenWhy(InTheWay what, bool tavikFolder = false);
// A file where the guard's folder would be made, so that it cannot be.
bool PutFileWhereTheFolderGoes();
void RemoveFileWhereTheFolderGoes();
bool KeyExists(const char* path); // under HKEY_LOCAL_MACHINE, 64-bit view
bool ValueExists(const char* path, const char* name);
// Values of HKLM\SOFTWARE\Tavik, made with the key where it is not there.
void SetRootValue(const char* name, DWORD value);
void SetRootText(const char* name, const char* text);
// HKLM\SOFTWARE\Tavik, made where it is not there, that everyone may read
// and nobody may change, as a policy may leave it; and open again.
void LockRootKey(bool locked);
extern const char kRootKey[];
extern const char kPendingKey[];
// A descriptor's DACL as SDDL ("" for none).
std::string Sddl(PSECURITY_DESCRIPTOR sd);
// The DACL of a key or a file, as SDDL.
std::string KeyDacl(const char* path);
std::string FileDacl(const std::string& path);
// Copies of the guard's program waiting to be deleted (Windows\Temp).
std::vector<std::string> Leftovers();

// Moves the pending change's deadline, as if time had passed.
void SetDeadline(UtcTime deadline);
// Sets a DWORD of the pending change's state (Phase, Reverter, ...).
void SetPendingValue(const char* name, DWORD value);
// Sets a text of the pending change's state, as the guard writes them.
void SetPendingText(const char* name, const std::wstring& text);
// Records a revert as claimed by the process pid that started at started.
void SetReverter(DWORD pid, ULONGLONG started);
// When this process started, as the guard records it.
ULONGLONG ThisProcessStarted();
// Stops the guard's service and waits until it has; its state stays.
void StopService();
// Starts it again, and waits until it runs.
void StartService();
// A QWORD of the pending change's state, written or read (0 when not there).
void SetPendingQword(const char* name, ULONGLONG value);
ULONGLONG PendingQword(const char* name);
// No guard on the machine and no state of it: a machine Tavik never armed.
void Reset();
// Polls until done says yes; false after timeoutMs.
bool WaitFor(const std::function<bool()>& done, DWORD timeoutMs);
// Nothing of the guard is left on the machine: its service, folder and
// snapshot, and, once laterStart has run a program of Tavik's, the copy
// the guard could not delete while it ran.
void ExpectGone(const std::function<void()>& laterStart);

// Long enough that no test fails because the machine is slow.
constexpr DWORD kGenerous = 90000;
} // namespace guard
