#include "EventLog.h"

#include "Handle.h"
#include "TypedRegistry.h"
#include "Wide.h"

namespace eventlog {
bool SourceFile(CWidePath* file)
{
    wchar_t value[CWidePath::kMax] = L"";
    DWORD size = sizeof value - sizeof(wchar_t);
    const LONG read = ::RegGetValueW(HKEY_LOCAL_MACHINE, CWideText(kSourceKey), L"EventMessageFile",
                                     RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, value, &size);
    if (read != ERROR_SUCCESS || value[0] == L'\0') return false;
    *file = CWidePath(value);
    return file->Fits();
}

bool SourceReadable()
{
    CWidePath file;
    if (!SourceFile(&file)) return false;
    // Registered before the reasons were messages of their own: named again.
    wchar_t parameters[CWidePath::kMax] = L"";
    DWORD size = sizeof parameters - sizeof(wchar_t);
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, CWideText(kSourceKey), L"ParameterMessageFile",
                       RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, parameters, &size) != ERROR_SUCCESS ||
        ::lstrcmpiW(parameters, file) != 0)
        return false;
    wchar_t expanded[CWidePath::kMax];
    const DWORD n = ::ExpandEnvironmentStringsW(file, expanded, CWidePath::kMax);
    if (n == 0 || n > CWidePath::kMax) return false;
    const DWORD attributes = ::GetFileAttributesW(expanded);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

LONG RegisterSource(const wchar_t* messageFile)
{
    CRegKey key;
    LONG status = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, CWideText(kSourceKey), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                    key.Put(), nullptr);
    if (status != ERROR_SUCCESS) return status;
    const DWORD bytes = static_cast<DWORD>((::lstrlenW(messageFile) + 1) * sizeof(wchar_t));
    status = ::RegSetValueExW(key.Get(), L"EventMessageFile", 0, REG_EXPAND_SZ,
                              reinterpret_cast<const BYTE*>(messageFile), bytes);
    // The reasons are messages of the same table.
    if (status == ERROR_SUCCESS)
        status = ::RegSetValueExW(key.Get(), L"ParameterMessageFile", 0, REG_EXPAND_SZ,
                                  reinterpret_cast<const BYTE*>(messageFile), bytes);
    if (status == ERROR_SUCCESS)
        status = SetRegDword(key.Get(), "TypesSupported",
                             EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE);
    return status;
}

void Report(DWORD id, WORD type, std::initializer_list<const wchar_t*> strings)
{
    HANDLE source = ::RegisterEventSourceW(nullptr, kSourceName);
    if (!source) return;
    constexpr int kMaxStrings = 8;
    const wchar_t* pointers[kMaxStrings] = {};
    WORD count = 0;
    for (const wchar_t* s : strings) {
        if (count == kMaxStrings) break;
        pointers[count++] = s ? s : L"";
    }
    ::ReportEventW(source, type, 0, id, nullptr, count, 0, pointers, nullptr);
    ::DeregisterEventSource(source);
}
} // namespace eventlog
