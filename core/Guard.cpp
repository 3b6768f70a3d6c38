#include "Guard.h"

#include <sddl.h>

#include "Handle.h"
#include "PortProbe.h"
#include "PortRules.h"

namespace {
constexpr char kRootKey[] = "SOFTWARE\\Tavik";
constexpr char kPendingKey[] = "SOFTWARE\\Tavik\\Pending";
constexpr char kSnapshotKey[] = "SOFTWARE\\Tavik\\Pending\\Snapshot";
// The program is 32-bit; its state lives where 64-bit tools look for it.
constexpr REGSAM kView = KEY_WOW64_64KEY;
constexpr char kKeyDacl[] = "D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)";
constexpr char kFolderDacl[] = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)";
constexpr char kFileDacl[] = "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FRFX;;;BU)";
constexpr char kCopyName[] = "tavik-guard.exe";
constexpr char kMutexName[] = "Global\\TavikGuard";
constexpr char kPortValue[] = "PortNumber";
constexpr DWORD kPhaseArmed = 1, kPhaseReverting = 2;
constexpr int kGuardRestartAttempts = 3;

// Arming failures, for DescribeArmFailure.
constexpr char kArmPending[] = "已有一个端口修改正在等待确认。";
constexpr char kArmState[] = "无法在注册表中记录当前设置（错误 %lu）。";
constexpr char kArmFolder[] = "无法创建 Tavik 的程序文件夹（错误 %lu）。";
constexpr char kArmCopy[] = "无法复制自动改回程序（错误 %lu）。";
constexpr char kArmService[] = "无法安装自动改回服务（错误 %lu）。";
constexpr char kArmStart[] = "无法启动自动改回服务（错误 %lu）。";

class CSecurity {
public:
    explicit CSecurity(const char* sddl) noexcept
    {
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &m_sd, nullptr))
            m_sd = nullptr;
    }
    CSecurity(const CSecurity&) = delete;
    CSecurity& operator=(const CSecurity&) = delete;
    ~CSecurity()
    {
        if (m_sd) ::LocalFree(m_sd);
    }
    PSECURITY_DESCRIPTOR Get() const noexcept { return m_sd; }

private:
    PSECURITY_DESCRIPTOR m_sd = nullptr;
};

LONG OpenState(const char* path, REGSAM access, CRegKey& key)
{
    return ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, access | kView, key.Put());
}

// A state key with its own DACL: keys made here inherit none.
LONG CreateState(HKEY parent, const char* name, CRegKey& key)
{
    LONG status = ::RegCreateKeyExA(parent, name, 0, nullptr, 0, KEY_ALL_ACCESS | kView, nullptr, key.Put(), nullptr);
    if (status != ERROR_SUCCESS) return status;
    CSecurity dacl(kKeyDacl);
    if (!dacl.Get()) return static_cast<LONG>(::GetLastError());
    return ::RegSetKeySecurity(key.Get(), DACL_SECURITY_INFORMATION, dacl.Get());
}

LONG SetDword(HKEY key, const char* name, DWORD value)
{
    return ::RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LONG SetQword(HKEY key, const char* name, ULONGLONG value)
{
    return ::RegSetValueExA(key, name, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LONG SetText(HKEY key, const char* name, const char* text)
{
    return ::RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                            static_cast<DWORD>(lstrlenA(text) + 1));
}

// A value of exactly this type and size, or a failure.
LONG GetFixed(HKEY key, const char* name, DWORD wantedType, void* value, DWORD wantedSize)
{
    DWORD type = 0, size = wantedSize;
    LONG status = ::RegQueryValueExA(key, name, nullptr, &type, static_cast<BYTE*>(value), &size);
    if (status == ERROR_SUCCESS && (type != wantedType || size != wantedSize)) return ERROR_INVALID_DATA;
    return status;
}

LONG GetDword(HKEY key, const char* name, DWORD* value) { return GetFixed(key, name, REG_DWORD, value, sizeof *value); }
LONG GetQword(HKEY key, const char* name, ULONGLONG* value) { return GetFixed(key, name, REG_QWORD, value, sizeof *value); }

LONG GetText(HKEY key, const char* name, CString* text)
{
    text->Empty();
    DWORD type = 0, size = 0;
    LONG status = ::RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) return status;
    if (type != REG_SZ || size > 32 * 1024) return ERROR_INVALID_DATA;
    char* buffer = text->GetBuffer(static_cast<int>(size) + 1);
    DWORD filled = size;
    status = ::RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &filled);
    buffer[status == ERROR_SUCCESS && filled <= size ? filled : 0] = '\0';
    text->ReleaseBuffer();
    return status;
}

LONG DeleteStateTree(const char* parentPath, const char* name)
{
    CRegKey parent;
    LONG status = OpenState(parentPath, KEY_ALL_ACCESS, parent);
    if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;
    status = ::RegDeleteTreeA(parent.Get(), name);
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

LONG OpenKey(const char* path, REGSAM access, CRegKey& key)
{
    return ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, access, key.Put());
}

// Changes to the pending state, from any process, one at a time.
class CGuardLock {
public:
    CGuardLock() noexcept : m_mutex(::CreateMutexA(nullptr, FALSE, kMutexName))
    {
        // A holder that died leaves the mutex abandoned, which still gives it to us.
        DWORD wait = m_mutex ? ::WaitForSingleObject(m_mutex, 60000) : WAIT_FAILED;
        m_held = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    }
    CGuardLock(const CGuardLock&) = delete;
    CGuardLock& operator=(const CGuardLock&) = delete;
    ~CGuardLock()
    {
        if (m_held) ::ReleaseMutex(m_mutex);
        if (m_mutex) ::CloseHandle(m_mutex);
    }
    bool Held() const noexcept { return m_held; }

private:
    HANDLE m_mutex;
    bool m_held = false;
};

bool ProcessAlive(DWORD pid)
{
    if (pid == 0) return false;
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) return false;
    const bool alive = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return alive;
}

CString CopyPath() { return GuardFolder() + "\\" + kCopyName; }

void RecordOutcome(GuardOutcome outcome, int port, int previousPort, const char* detail)
{
    CRegKey root;
    if (CreateState(HKEY_LOCAL_MACHINE, kRootKey, root) != ERROR_SUCCESS) return;
    (void)SetDword(root.Get(), "LastOutcome", static_cast<DWORD>(outcome));
    (void)SetQword(root.Get(), "LastOutcomeTime", NowUtc());
    (void)SetDword(root.Get(), "LastPort", static_cast<DWORD>(port));
    (void)SetDword(root.Get(), "LastPreviousPort", static_cast<DWORD>(previousPort));
    if (detail && *detail) (void)SetText(root.Get(), "LastDetail", detail);
    else ::RegDeleteValueA(root.Get(), "LastDetail");
}

// A file that cannot go now goes when the machine restarts, and the next
// start of Tavik or tavikctl tries again.
void DeleteLater(const char* path)
{
    ::MoveFileExA(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    CRegKey root;
    if (OpenState(kRootKey, KEY_ALL_ACCESS, root) == ERROR_SUCCESS) (void)SetText(root.Get(), "Leftover", path);
}

void RemoveFiles()
{
    const CString copy = CopyPath();
    if (!::DeleteFileA(copy) && ::GetLastError() != ERROR_FILE_NOT_FOUND && ::GetLastError() != ERROR_PATH_NOT_FOUND)
        DeleteLater(copy);
    ::RemoveDirectoryA(GuardFolder());
}

// Stops the guard (it leaves the state as it is when stopped), waits for its
// process to end, and removes the service and its copy.
void RemoveGuardService()
{
    CServiceHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    CServiceHandle service(manager ? ::OpenServiceA(manager.Get(), kGuardServiceName,
                                                    SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE)
                                   : nullptr);
    if (service) {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        ::QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                               &needed);
        HANDLE process = status.dwProcessId && status.dwProcessId != ::GetCurrentProcessId()
                             ? ::OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId)
                             : nullptr;
        SERVICE_STATUS ignored;
        ::ControlService(service.Get(), SERVICE_CONTROL_STOP, &ignored);
        if (process) {
            ::WaitForSingleObject(process, 30000);
            ::CloseHandle(process);
        }
        ::DeleteService(service.Get());
    }
    RemoveFiles();
}

LONG ReadPendingPhase(HKEY pending, DWORD* phase, DWORD* reverter)
{
    LONG status = GetDword(pending, "Phase", phase);
    if (status == ERROR_SUCCESS && GetDword(pending, "Reverter", reverter) != ERROR_SUCCESS) *reverter = 0;
    return status;
}

// Under the lock: the pending change becomes ours to put back, unless
// someone alive is doing that already.
CRevertResult::Kind Claim(GuardOutcome reason, CPendingChange* pending)
{
    CGuardLock lock;
    if (!lock.Held()) return CRevertResult::Busy;
    if (!ReadPendingChange(pending)) return CRevertResult::NothingPending;
    CRegKey key;
    if (OpenState(kPendingKey, KEY_ALL_ACCESS, key) != ERROR_SUCCESS) return CRevertResult::NothingPending;
    DWORD phase = 0, reverter = 0;
    (void)ReadPendingPhase(key.Get(), &phase, &reverter);
    const DWORD self = ::GetCurrentProcessId();
    if (phase == kPhaseReverting && reverter != self && ProcessAlive(reverter)) return CRevertResult::Busy;
    // A revert that was under way when its process ended keeps its reason.
    if (phase != kPhaseReverting) (void)SetDword(key.Get(), "Reason", static_cast<DWORD>(reason));
    (void)SetDword(key.Get(), "Reverter", self);
    if (SetDword(key.Get(), "Phase", kPhaseReverting) != ERROR_SUCCESS) return CRevertResult::Busy;
    return CRevertResult::Reverted;
}

// Puts the claimed change back. attempts: how often the listener's restart is tried.
CRevertResult FinishRevert(const CPendingChange& pending, int attempts)
{
    CRevertResult result;
    result.port = pending.previousPort;
    result.newPort = pending.port;
    result.restartTimeoutMs = pending.restartTimeoutMs;
    GuardOutcome reason = GuardOutcome::RevertedOnRequest;
    {
        CRegKey key;
        DWORD stored = 0;
        if (OpenState(kPendingKey, KEY_QUERY_VALUE, key) == ERROR_SUCCESS &&
            GetDword(key.Get(), "Reason", &stored) == ERROR_SUCCESS)
            reason = static_cast<GuardOutcome>(stored);
    }
    CGuardSnapshot snapshot;
    CRegKey snapshotKey;
    result.error = OpenState(kSnapshotKey, KEY_READ, snapshotKey);
    if (result.error == ERROR_SUCCESS) result.error = snapshot.Load(snapshotKey.Get());
    const CPortKeys keys = DecipheredPortKeys();
    if (result.error == ERROR_SUCCESS) result.error = snapshot.RestoreListener(keys);
    if (result.error != ERROR_SUCCESS) {
        result.kind = CRevertResult::RestoreFailed;
        return result;
    }
    // The first failure is the one to report: later attempts fail because of it.
    for (int i = 0; i < attempts; ++i) {
        if (i > 0) ::Sleep(pending.restartTimeoutMs < 30000 ? pending.restartTimeoutMs : 30000);
        CRestartResult attempt = RestartService("TermService", pending.restartTimeoutMs);
        if (i == 0 || attempt.step == RestartStep::Done) result.restart = attempt;
        if (attempt.step == RestartStep::Done) break;
    }
    CString detail;
    if (result.restart.step == RestartStep::Done) {
        // The listener has left the new port: its openings can go as they were.
        (void)snapshot.RestoreNewPortOpenings(keys);
        result.kind = CRevertResult::Reverted;
    } else {
        // The listener may still be on the new port: its openings stay.
        detail = DescribeRestartFailure(result.restart, pending.restartTimeoutMs / 1000);
        result.kind = CRevertResult::RestartFailed;
    }
    RecordOutcome(reason, pending.port, pending.previousPort, detail);
    (void)DeleteStateTree(kRootKey, "Pending");
    return result;
}

CString SystemFolderPath(const char* name)
{
    char path[MAX_PATH];
    UINT n = ::GetSystemWindowsDirectoryA(path, MAX_PATH);
    CString result;
    if (n == 0 || n >= MAX_PATH) return result;
    result = path;
    result += "\\";
    result += name;
    return result;
}
} // namespace

UtcTime NowUtc()
{
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    return (static_cast<UtcTime>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

CString FormatUtc(UtcTime t)
{
    FILETIME ft{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
    SYSTEMTIME st{};
    ::FileTimeToSystemTime(&ft, &st);
    CString text;
    text.Format("%04u-%02u-%02uT%02u:%02u:%02uZ", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
    return text;
}

LONG CGuardSnapshot::Take(const CPortKeys& keys, int previousPort, int port)
{
    m_taken = false;
    m_port = port;
    m_previousPort = previousPort;
    const char* listeners[2] = {keys.listener, keys.listener2};
    for (int i = 0; i < 2; ++i) {
        CRegKey key;
        LONG status = OpenKey(listeners[i], KEY_QUERY_VALUE, key);
        if (status == ERROR_SUCCESS) status = m_listener[i].Read(key.Get(), kPortValue);
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return status;
    }
    CRegKey list;
    m_listExists = OpenKey(keys.firewallList, KEY_QUERY_VALUE, list) == ERROR_SUCCESS;
    const int ports[2] = {previousPort, port};
    for (int i = 0; i < 2 && m_listExists; ++i) {
        LONG status = m_entry[i].Read(list.Get(), FirewallEntryName(ports[i]));
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return status;
    }
    m_rulesApi = true;
    for (int i = 0; i < 2 && m_rulesApi; ++i) {
        CRulesStatus rules = ReadTavikRules(ports[i], m_rules[i], kMaxRules, &m_ruleCount[i]);
        if (rules.result == RulesResult::NoFirewall) m_rulesApi = false;
        else if (rules.result == RulesResult::Failed) return static_cast<LONG>(rules.error);
    }
    if (!m_rulesApi) m_ruleCount[0] = m_ruleCount[1] = 0;
    m_taken = true;
    return ERROR_SUCCESS;
}

namespace {
const char* const kRuleKeys[2] = {"OldRules", "NewRules"};
const char* const kEntryValues[2] = {"OldEntry", "NewEntry"};
} // namespace

LONG CGuardSnapshot::Save(HKEY key) const
{
    LONG status = SetDword(key, "Port", static_cast<DWORD>(m_port));
    if (status == ERROR_SUCCESS) status = SetDword(key, "PreviousPort", static_cast<DWORD>(m_previousPort));
    // A value that was not there is recorded as not there.
    if (status == ERROR_SUCCESS) status = m_listener[0].Restore(key, "Listener1");
    if (status == ERROR_SUCCESS) status = m_listener[1].Restore(key, "Listener2");
    if (status == ERROR_SUCCESS) status = SetDword(key, "ListExists", m_listExists);
    for (int i = 0; i < 2 && status == ERROR_SUCCESS && m_listExists; ++i) status = m_entry[i].Restore(key, kEntryValues[i]);
    if (status == ERROR_SUCCESS) status = SetDword(key, "RulesApi", m_rulesApi);
    for (int i = 0; i < 2 && status == ERROR_SUCCESS; ++i) {
        CRegKey rules;
        status = CreateState(key, kRuleKeys[i], rules);
        if (status == ERROR_SUCCESS) status = SetDword(rules.Get(), "Count", static_cast<DWORD>(m_ruleCount[i]));
        for (int j = 0; j < m_ruleCount[i] && status == ERROR_SUCCESS; ++j) {
            char name[8];
            wsprintfA(name, "%d", j);
            CRegKey rule;
            status = CreateState(rules.Get(), name, rule);
            if (status == ERROR_SUCCESS) status = m_rules[i][j].Save(rule.Get());
        }
    }
    return status;
}

LONG CGuardSnapshot::Load(HKEY key)
{
    m_taken = false;
    DWORD port = 0, previous = 0, listExists = 0, rulesApi = 0;
    LONG status = GetDword(key, "Port", &port);
    if (status == ERROR_SUCCESS) status = GetDword(key, "PreviousPort", &previous);
    for (int i = 0; i < 2 && status == ERROR_SUCCESS; ++i) {
        status = m_listener[i].Read(key, i ? "Listener2" : "Listener1");
        if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
    }
    if (status == ERROR_SUCCESS) status = GetDword(key, "ListExists", &listExists);
    for (int i = 0; i < 2 && status == ERROR_SUCCESS && listExists; ++i) {
        status = m_entry[i].Read(key, kEntryValues[i]);
        if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
    }
    if (status == ERROR_SUCCESS) status = GetDword(key, "RulesApi", &rulesApi);
    for (int i = 0; i < 2 && status == ERROR_SUCCESS; ++i) {
        CRegKey rules;
        DWORD count = 0;
        status = ::RegOpenKeyExA(key, kRuleKeys[i], 0, KEY_READ | kView, rules.Put());
        if (status == ERROR_SUCCESS) status = GetDword(rules.Get(), "Count", &count);
        if (status == ERROR_SUCCESS && count > static_cast<DWORD>(kMaxRules)) status = ERROR_INVALID_DATA;
        m_ruleCount[i] = status == ERROR_SUCCESS ? static_cast<int>(count) : 0;
        for (int j = 0; j < m_ruleCount[i] && status == ERROR_SUCCESS; ++j) {
            char name[8];
            wsprintfA(name, "%d", j);
            CRegKey rule;
            status = ::RegOpenKeyExA(rules.Get(), name, 0, KEY_READ | kView, rule.Put());
            if (status == ERROR_SUCCESS) status = m_rules[i][j].Load(rule.Get());
        }
    }
    m_port = static_cast<int>(port);
    m_previousPort = static_cast<int>(previous);
    m_listExists = listExists != 0;
    m_rulesApi = rulesApi != 0;
    m_taken = status == ERROR_SUCCESS;
    return status;
}

LONG CGuardSnapshot::RestoreListener(const CPortKeys& keys) const
{
    // The second key first and the first last, as a change writes them.
    CRegKey first, second;
    LONG status = OpenKey(keys.listener2, KEY_ALL_ACCESS, second);
    if (status == ERROR_SUCCESS) status = OpenKey(keys.listener, KEY_ALL_ACCESS, first);
    if (status == ERROR_SUCCESS) status = m_listener[1].Restore(second.Get(), kPortValue);
    if (status == ERROR_SUCCESS) status = m_listener[0].Restore(first.Get(), kPortValue);
    if (status == ERROR_SUCCESS && m_listExists) {
        CRegKey list;
        status = OpenKey(keys.firewallList, KEY_ALL_ACCESS, list);
        if (status == ERROR_SUCCESS) status = m_entry[0].Restore(list.Get(), FirewallEntryName(m_previousPort));
    }
    if (status == ERROR_SUCCESS && m_rulesApi) {
        CRulesStatus rules = PutBackTavikRules(m_previousPort, m_rules[0], m_ruleCount[0]);
        if (rules.result == RulesResult::Failed) status = static_cast<LONG>(rules.error);
    }
    return status;
}

LONG CGuardSnapshot::RestoreNewPortOpenings(const CPortKeys& keys) const
{
    LONG status = ERROR_SUCCESS;
    if (m_listExists) {
        CRegKey list;
        status = OpenKey(keys.firewallList, KEY_ALL_ACCESS, list);
        if (status == ERROR_SUCCESS) status = m_entry[1].Restore(list.Get(), FirewallEntryName(m_port));
    }
    if (status == ERROR_SUCCESS && m_rulesApi) {
        CRulesStatus rules = PutBackTavikRules(m_port, m_rules[1], m_ruleCount[1]);
        if (rules.result == RulesResult::Failed) status = static_cast<LONG>(rules.error);
    }
    return status;
}

bool ReadPendingChange(CPendingChange* pending)
{
    CRegKey key;
    if (OpenState(kPendingKey, KEY_QUERY_VALUE, key) != ERROR_SUCCESS) return false;
    DWORD port = 0, previous = 0, phase = 0, reverter = 0, timeout = 0;
    UtcTime deadline = 0;
    // Armed only once everything, the phase last, was written.
    if (ReadPendingPhase(key.Get(), &phase, &reverter) != ERROR_SUCCESS ||
        (phase != kPhaseArmed && phase != kPhaseReverting) || GetDword(key.Get(), "Port", &port) != ERROR_SUCCESS ||
        GetDword(key.Get(), "PreviousPort", &previous) != ERROR_SUCCESS ||
        GetQword(key.Get(), "Deadline", &deadline) != ERROR_SUCCESS)
        return false;
    if (GetDword(key.Get(), "RestartTimeout", &timeout) != ERROR_SUCCESS || timeout == 0) timeout = 60000;
    pending->port = static_cast<int>(port);
    pending->previousPort = static_cast<int>(previous);
    pending->deadline = deadline;
    pending->reverting = phase == kPhaseReverting;
    pending->restartTimeoutMs = timeout;
    return true;
}

int SecondsLeft(const CPendingChange& p)
{
    const UtcTime now = NowUtc();
    return p.deadline > now ? static_cast<int>((p.deadline - now + kUtcSecond - 1) / kUtcSecond) : 0;
}

bool ReadGuardRecord(CGuardRecord* record)
{
    CRegKey root;
    if (OpenState(kRootKey, KEY_QUERY_VALUE, root) != ERROR_SUCCESS) return false;
    DWORD outcome = 0, port = 0, previous = 0;
    if (GetDword(root.Get(), "LastOutcome", &outcome) != ERROR_SUCCESS || outcome == 0) return false;
    (void)GetQword(root.Get(), "LastOutcomeTime", &record->time);
    (void)GetDword(root.Get(), "LastPort", &port);
    (void)GetDword(root.Get(), "LastPreviousPort", &previous);
    (void)GetText(root.Get(), "LastDetail", &record->detail);
    record->outcome = static_cast<GuardOutcome>(outcome);
    record->port = static_cast<int>(port);
    record->previousPort = static_cast<int>(previous);
    return true;
}

CString GuardFolder()
{
    // From the machine's own record, which only administrators can change,
    // not from an environment that a user controls.
    CRegKey key;
    CString folder;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0, KEY_QUERY_VALUE | kView,
                        key.Put()) == ERROR_SUCCESS)
        (void)GetText(key.Get(), "ProgramFilesDir", &folder);
    if (folder.IsEmpty()) folder = SystemFolderPath("..\\Program Files");
    folder += "\\Tavik";
    return folder;
}

CArmResult ArmGuard(const CGuardSnapshot& snapshot, UtcTime deadline, DWORD restartTimeoutMs)
{
    CGuardLock lock;
    if (!lock.Held()) return {ArmStep::State, ::GetLastError()};
    CPendingChange existing;
    if (ReadPendingChange(&existing)) return {ArmStep::Pending, ERROR_ALREADY_EXISTS};

    CArmResult result;
    auto fail = [&result](ArmStep step, DWORD error) {
        result = {step, error};
        return result;
    };
    // The state first; armed once the phase is written, last.
    CRegKey root, pending, snapshotKey;
    LONG status = CreateState(HKEY_LOCAL_MACHINE, kRootKey, root);
    if (status == ERROR_SUCCESS) status = DeleteStateTree(kRootKey, "Pending");
    if (status == ERROR_SUCCESS) status = CreateState(root.Get(), "Pending", pending);
    if (status == ERROR_SUCCESS) status = CreateState(pending.Get(), "Snapshot", snapshotKey);
    if (status == ERROR_SUCCESS) status = snapshot.Save(snapshotKey.Get());
    if (status == ERROR_SUCCESS) status = SetDword(pending.Get(), "Port", static_cast<DWORD>(snapshot.Port()));
    if (status == ERROR_SUCCESS) status = SetDword(pending.Get(), "PreviousPort", static_cast<DWORD>(snapshot.PreviousPort()));
    if (status == ERROR_SUCCESS) status = SetQword(pending.Get(), "Deadline", deadline);
    if (status == ERROR_SUCCESS) status = SetDword(pending.Get(), "RestartTimeout", restartTimeoutMs);
    if (status == ERROR_SUCCESS) status = SetDword(root.Get(), "Installed", 1);
    if (status == ERROR_SUCCESS) status = SetDword(pending.Get(), "Phase", kPhaseArmed);
    if (status != ERROR_SUCCESS) {
        (void)DeleteStateTree(kRootKey, "Pending");
        return fail(ArmStep::State, static_cast<DWORD>(status));
    }

    auto undo = [&] {
        RemoveGuardService();
        (void)DeleteStateTree(kRootKey, "Pending");
    };
    // The program the service runs: a copy of this one, where users cannot write.
    const CString folder = GuardFolder(), copy = CopyPath();
    CSecurity folderDacl(kFolderDacl), fileDacl(kFileDacl);
    SECURITY_ATTRIBUTES folderAttributes{sizeof folderAttributes, folderDacl.Get(), FALSE};
    if (!::CreateDirectoryA(folder, &folderAttributes) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        DWORD error = ::GetLastError();
        undo();
        return fail(ArmStep::Folder, error);
    }
    // A folder that was there already gets the same DACL.
    if (!folderDacl.Get() || !::SetFileSecurityA(folder, DACL_SECURITY_INFORMATION, folderDacl.Get())) {
        DWORD error = ::GetLastError();
        undo();
        return fail(ArmStep::Folder, error);
    }
    char self[MAX_PATH];
    DWORD length = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH || !::CopyFileA(self, copy, FALSE) ||
        !::SetFileSecurityA(copy, DACL_SECURITY_INFORMATION, fileDacl.Get())) {
        DWORD error = length == 0 || length >= MAX_PATH ? ERROR_BAD_PATHNAME : ::GetLastError();
        undo();
        return fail(ArmStep::Copy, error);
    }

    // Quoted, so that no other program along a path with blanks can be run instead.
    const CString image = "\"" + copy + "\" " + kGuardArgument;
    CServiceHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!manager) {
        DWORD error = ::GetLastError();
        undo();
        return fail(ArmStep::Service, error);
    }
    CServiceHandle service(::CreateServiceA(manager.Get(), kGuardServiceName, "Tavik 端口自动改回", SERVICE_ALL_ACCESS,
                                            SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, image,
                                            nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service && ::GetLastError() == ERROR_SERVICE_EXISTS) {
        // Left by a guard whose removal a restart interrupted: made ours again.
        service = CServiceHandle(::OpenServiceA(manager.Get(), kGuardServiceName, SERVICE_ALL_ACCESS));
        if (service && !::ChangeServiceConfigA(service.Get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                               SERVICE_ERROR_NORMAL, image, nullptr, nullptr, nullptr, "LocalSystem",
                                               nullptr, "Tavik 端口自动改回"))
            service = CServiceHandle();
    }
    if (!service) {
        DWORD error = ::GetLastError();
        undo();
        return fail(ArmStep::Service, error);
    }
    // Should the guard ever end by accident, the manager starts it again.
    SC_ACTION restart{SC_ACTION_RESTART, 5000};
    SERVICE_FAILURE_ACTIONSA actions{86400, nullptr, nullptr, 1, &restart};
    ::ChangeServiceConfig2A(service.Get(), SERVICE_CONFIG_FAILURE_ACTIONS, &actions);

    // Only once the guard runs is the listener restarted.
    const DWORD started = ::GetTickCount();
    BOOL ok;
    while (!(ok = ::StartServiceA(service.Get(), 0, nullptr)) && ::GetLastError() == ERROR_SERVICE_DATABASE_LOCKED &&
           ::GetTickCount() - started < 30000)
        ::Sleep(250);
    DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
    for (DWORD state = 0; ok && state != SERVICE_RUNNING;) {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        if (!::QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                    sizeof status, &needed) ||
            status.dwCurrentState == SERVICE_STOPPED || ::GetTickCount() - started > 30000) {
            ok = FALSE;
            error = status.dwWin32ExitCode ? status.dwWin32ExitCode : ERROR_SERVICE_REQUEST_TIMEOUT;
            break;
        }
        state = status.dwCurrentState;
        if (state != SERVICE_RUNNING) ::Sleep(100);
    }
    if (!ok) {
        service = CServiceHandle();
        undo();
        return fail(ArmStep::Start, error);
    }
    return result;
}

CString DescribeArmFailure(const CArmResult& r)
{
    CString text;
    switch (r.step) {
    case ArmStep::Pending: text = kArmPending; break;
    case ArmStep::State: text.Format(kArmState, r.error); break;
    case ArmStep::Folder: text.Format(kArmFolder, r.error); break;
    case ArmStep::Copy: text.Format(kArmCopy, r.error); break;
    case ArmStep::Service: text.Format(kArmService, r.error); break;
    case ArmStep::Start: text.Format(kArmStart, r.error); break;
    case ArmStep::Done: break;
    }
    return text;
}

ConfirmResult ConfirmPendingChange()
{
    CPendingChange pending;
    if (!ReadPendingChange(&pending)) return ConfirmResult::NothingPending;
    if (pending.reverting) return ConfirmResult::Reverting;
    // Only a session that the new port did not cut off can keep it.
    if (!ListenerListensOn(pending.port)) return ConfirmResult::NotListening;
    {
        CGuardLock lock;
        if (!lock.Held()) return ConfirmResult::Reverting;
        if (!ReadPendingChange(&pending)) return ConfirmResult::NothingPending;
        if (pending.reverting) return ConfirmResult::Reverting;
        if (DeleteStateTree(kRootKey, "Pending") != ERROR_SUCCESS) return ConfirmResult::Reverting;
        RecordOutcome(GuardOutcome::Confirmed, pending.port, pending.previousPort, nullptr);
    }
    RemoveGuardService();
    CleanUpGuard();
    return ConfirmResult::Confirmed;
}

CRevertResult RevertPendingChange(GuardOutcome reason)
{
    CPendingChange pending;
    CRevertResult result;
    result.kind = Claim(reason, &pending);
    if (result.kind != CRevertResult::Reverted) return result;
    result = FinishRevert(pending, 1);
    if (result.kind == CRevertResult::RestoreFailed) {
        // The guard, which still runs, tries again.
        CGuardLock lock;
        CRegKey key;
        if (lock.Held() && OpenState(kPendingKey, KEY_ALL_ACCESS, key) == ERROR_SUCCESS)
            (void)SetDword(key.Get(), "Reverter", 0);
        return result;
    }
    RemoveGuardService();
    CleanUpGuard();
    return result;
}

void CleanUpGuard()
{
    CRegKey root;
    DWORD installed = 0;
    if (OpenState(kRootKey, KEY_ALL_ACCESS, root) != ERROR_SUCCESS ||
        GetDword(root.Get(), "Installed", &installed) != ERROR_SUCCESS || !installed)
        return;
    CPendingChange pending;
    if (ReadPendingChange(&pending)) return;
    {
        CGuardLock lock;
        if (!lock.Held() || ReadPendingChange(&pending)) return;
        CRegKey stale;
        // Pending without a phase: an arming that never finished.
        if (OpenState(kPendingKey, KEY_QUERY_VALUE, stale) == ERROR_SUCCESS) {
            stale.Reset();
            (void)DeleteStateTree(kRootKey, "Pending");
        }
    }
    RemoveGuardService();
    CString leftover;
    if (GetText(root.Get(), "Leftover", &leftover) == ERROR_SUCCESS &&
        (::DeleteFileA(leftover) || ::GetLastError() == ERROR_FILE_NOT_FOUND || ::GetLastError() == ERROR_PATH_NOT_FOUND))
        ::RegDeleteValueA(root.Get(), "Leftover");
    if (GetText(root.Get(), "Leftover", &leftover) != ERROR_SUCCESS &&
        ::GetFileAttributesA(GuardFolder()) == INVALID_FILE_ATTRIBUTES)
        ::RegDeleteValueA(root.Get(), "Installed");
}

bool IsGuardCommandLine(const char* line)
{
    if (!line) return false;
    // Past the program's name, quoted or not.
    if (*line == '"') {
        ++line;
        while (*line && *line != '"') ++line;
        if (*line) ++line;
    } else {
        while (*line && *line != ' ' && *line != '\t') ++line;
    }
    while (*line == ' ' || *line == '\t') ++line;
    for (const char* a = kGuardArgument; *a; ++a, ++line)
        if (*line != *a) return false;
    while (*line == ' ' || *line == '\t') ++line;
    return *line == '\0';
}

// The service process. -------------------------------------------------------

namespace {
SERVICE_STATUS_HANDLE g_status = nullptr;
HANDLE g_stop = nullptr;

void Report(DWORD state)
{
    SERVICE_STATUS s{};
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = state;
    s.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    ::SetServiceStatus(g_status, &s);
}

DWORD WINAPI Control(DWORD control, DWORD, void*, void*)
{
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
        // Whatever is pending stays recorded; the guard goes on after a restart.
        Report(SERVICE_STOP_PENDING);
        ::SetEvent(g_stop);
    }
    return NO_ERROR;
}

// Its work done, the guard leaves: the service goes, and its own program,
// which Windows does not let a running program delete, is moved out of its
// folder to be deleted at the next restart or by the next Tavik.
void RemoveSelf()
{
    CServiceHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    CServiceHandle service(manager ? ::OpenServiceA(manager.Get(), kGuardServiceName, DELETE) : nullptr);
    if (service) ::DeleteService(service.Get());
    char self[MAX_PATH];
    DWORD length = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    CString moved = SystemFolderPath("Temp\\");
    CString name;
    name.Format("tavik-guard-%lu-%lu.exe", ::GetCurrentProcessId(), ::GetTickCount());
    moved += name;
    if (!moved.IsEmpty() && ::MoveFileExA(self, moved, 0)) {
        ::RemoveDirectoryA(GuardFolder());
        DeleteLater(moved);
    } else {
        DeleteLater(self);
        ::MoveFileExA(GuardFolder(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
}

void GuardLoop()
{
    DWORD lastAttempt = 0;
    bool attempted = false;
    int absent = 0;
    for (;;) {
        if (::WaitForSingleObject(g_stop, 1000) == WAIT_OBJECT_0) return;
        CPendingChange pending;
        if (!ReadPendingChange(&pending)) {
            // Confirmed or put back elsewhere: whoever did it removes the
            // guard; if nobody does within half a minute, it goes itself.
            if (++absent >= 30) {
                RemoveSelf();
                return;
            }
            continue;
        }
        absent = 0;
        if (!pending.reverting && NowUtc() < pending.deadline) continue;
        // A restore that failed is tried again, not too often.
        if (attempted && ::GetTickCount() - lastAttempt < 30000) continue;
        CPendingChange claimed;
        if (Claim(GuardOutcome::RevertedNoConfirmation, &claimed) != CRevertResult::Reverted) continue;
        attempted = true;
        lastAttempt = ::GetTickCount();
        CRevertResult result = FinishRevert(claimed, kGuardRestartAttempts);
        if (result.kind == CRevertResult::RestoreFailed) continue;
        RemoveSelf();
        return;
    }
}

void WINAPI GuardMain(DWORD, LPSTR*)
{
    g_status = ::RegisterServiceCtrlHandlerExA(kGuardServiceName, Control, nullptr);
    if (!g_status) return;
    g_stop = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Report(SERVICE_RUNNING);
    GuardLoop();
    Report(SERVICE_STOPPED);
}
} // namespace

int RunGuard()
{
    char name[] = "TavikGuard";
    SERVICE_TABLE_ENTRYA table[] = {{name, GuardMain}, {nullptr, nullptr}};
    return ::StartServiceCtrlDispatcherA(table) ? 0 : static_cast<int>(::GetLastError());
}
