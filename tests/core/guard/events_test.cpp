// What goes to the Application log. Wine writes no events, so the real
// programs' ReportEventW calls are kept by the import hook instead (in
// tavikctl through the injected library, in this program directly), and
// the message table is read back from the built programs with
// FormatMessageW, as the Event Viewer reads it.
#include "GuardFixture.h"
#include "EventIds.h"
#include "EventLog.h"
#include "ImportHook.h"
#include "RecordedEvents.h"
#include "Unique.h"
#include "Wide.h"
#include "UtcTime.h"
#include "FileBytes.h"
#include "GuardLeftovers.h"
#include "GuardEvents.h"
#include "GuardLock.h"
#include "GuardRecords.h"
#include "MessageBoxWatcher.h"
#include "ServiceRestart.h"

#include <algorithm>
#include <map>
#include <regex>
#include <set>

using namespace guard_fixture;

namespace {
// The events tavikctl writes while it runs args.
std::vector<hook::Event> EventsOf(const std::vector<std::string>& args, unsigned exitCode)
{
    // The test programs' folder is shared with the tests beside this one.
    const std::string file = TestDir() + "\\events-" + UniqueTag() + ".txt";
    CtlRun run = RunCtl(args, "events:" + file);
    EXPECT_EQ(run.exitCode, exitCode) << run.err;
    std::vector<hook::Event> events = hook::CEventRecorder::Read(file.c_str());
    ::DeleteFileA(file.c_str());
    return events;
}

const std::wstring kCtl = L"tavikctl.exe";
} // namespace

// Armed, written and applied; then confirmed by hand, and the guard gone.
TEST_F(Guard, AChangeAndItsConfirmationAreOnRecord)
{
    const std::vector<hook::Event> set = EventsOf({"set", "3390", "--restart-service", "--revert-after", "600"}, 0);
    CPendingChange pending;
    ASSERT_TRUE(ReadPendingChange(&pending));
    const std::string deadline(FormatUtc(pending.deadline));
    ExpectEvents(set, {{event_id::kGuardArmed, EVENTLOG_INFORMATION_TYPE, {L"3390", L"3389", L"600"}},
                       {event_id::kChangeGuarded, EVENTLOG_INFORMATION_TYPE, {L"3390", L"3389", kCtl}},
                       {event_id::kApplied, EVENTLOG_INFORMATION_TYPE,
                        {L"3390", L"3389", std::wstring(deadline.begin(), deadline.end())}}});
    ASSERT_TRUE(guard::WaitFor([this] { return m_listener->Log().find("listen 3390\n") != std::string::npos; },
                               kGenerous));
    ExpectEvents(EventsOf({"confirm"}, 0), {{event_id::kConfirmedByHand, EVENTLOG_INFORMATION_TYPE, {L"3390", L"3389", kCtl}},
                                            {event_id::kGuardRemoved, EVENTLOG_INFORMATION_TYPE, {}}});
}

// For the next start, then changed back on request; and a change without a guard.
TEST_F(Guard, AGoingBackAndAnUnguardedChangeAreOnRecord)
{
    ExpectEvents(EventsOf({"set", "3390"}, 0), {{event_id::kGuardArmed, EVENTLOG_INFORMATION_TYPE, {L"3390", L"3389", L"600"}},
                                                {event_id::kChangeGuarded, EVENTLOG_INFORMATION_TYPE, {L"3390", L"3389", kCtl}}});
    ExpectEvents(EventsOf({"revert"}, 0), {{event_id::kRevertedOnRequest, EVENTLOG_INFORMATION_TYPE, {L"3390", L"3389", kCtl}},
                                           {event_id::kGuardRemoved, EVENTLOG_INFORMATION_TYPE, {}}});
    // Why, by reference: the reader's language, not the writer's.
    ExpectEvents(EventsOf({"set", "3390", "--no-guard"}, 0),
                 {{event_id::kChangeUnguarded, EVENTLOG_WARNING_TYPE, {L"3390", L"3389", kCtl, L"%%2000", L"-", L"-"}}});
    // Nothing changed, nothing on record.
    ExpectEvents(EventsOf({"set", "3390"}, 3), {});
}

// The ends the guard itself decides, as its record has them: the event,
// its type and its strings.
TEST_F(Guard, TheGuardsOwnEndsAreOnRecord)
{
    CPendingChange pending;
    pending.port = 3390;
    pending.previousPort = 3389;
    const events::CWhy stopRefused = events::RestartFailure({RestartStep::Stop, 5}, 60);
    const events::CWhy held = events::HeldBy(1234, "C:\\tools\\holder.exe");
    const struct {
        GuardOutcome outcome;
        const char* detail;
        const events::CWhy* why;
        ExpectedEvent expected;
    } rows[] = {
        {GuardOutcome::RevertedNoConfirmation, nullptr, nullptr,
         {event_id::kRevertedNoConfirmation, EVENTLOG_WARNING_TYPE, {L"3390", L"3389"}}},
        {GuardOutcome::ConfirmedByConnection, nullptr, nullptr,
         {event_id::kConfirmedByConnection, EVENTLOG_INFORMATION_TYPE, {L"3390", L"3389", L"VM\\admin", L"198.18.0.2"}}},
        {GuardOutcome::RevertedRestartFailed, "stop refused.", &stopRefused,
         {event_id::kApplyFailedReverted, EVENTLOG_ERROR_TYPE, {L"3390", L"3389", L"%%2042", L"5", L"-"}}},
        {GuardOutcome::RevertBlocked, "port 3389 taken.", &held,
         {event_id::kRevertBlocked, EVENTLOG_ERROR_TYPE, {L"3390", L"3389", L"%%2031", L"1234", L"C:\\tools\\holder.exe"}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.expected.id);
        hook::CEventRecorder recorder;
        store::RecordOutcome(r.outcome, pending, r.detail, ERROR_SUCCESS, "198.18.0.2", "VM\\admin", true, r.why);
        ExpectEvents(hook::CEventRecorder::Events(), {r.expected});
    }
}

namespace {
const LANGID kChinese = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
const LANGID kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// A message of the table, or "" where it has none in that language.
std::wstring Message(HMODULE module, DWORD id, LANGID language, const std::vector<std::wstring>* strings)
{
    std::vector<wchar_t*> args;
    static wchar_t empty[] = L"";
    if (strings)
        for (const std::wstring& s : *strings) args.push_back(const_cast<wchar_t*>(s.c_str()));
    args.resize(16, empty);
    wchar_t text[4096] = L"";
    const DWORD flags = FORMAT_MESSAGE_FROM_HMODULE | (strings ? FORMAT_MESSAGE_ARGUMENT_ARRAY : FORMAT_MESSAGE_IGNORE_INSERTS);
    const DWORD n = ::FormatMessageW(flags, module, id, language, text, 4096,
                                     reinterpret_cast<va_list*>(const_cast<wchar_t**>(args.data())));
    return std::wstring(text, n);
}

// An event as the Event Viewer shows it: its message in the language asked
// for, with its insertion strings, and then each "%%N" replaced by the
// parameter file's message N in the same language (the source names the
// same table for both).
std::wstring AsTheViewerShows(HMODULE module, const hook::Event& e, LANGID language)
{
    std::wstring text = Message(module, e.id, language, &e.strings);
    for (size_t at = text.find(L"%%"); at != std::wstring::npos; at = text.find(L"%%", at)) {
        size_t end = at + 2;
        while (end < text.size() && iswdigit(text[end])) ++end;
        if (end == at + 2) {
            at = end;
            continue;
        }
        std::wstring parameter = Message(module, std::stoul(text.substr(at + 2, end - at - 2)), language, nullptr);
        // Should a viewer keep a line end the message has, it would show.
        while (!parameter.empty() && (parameter.back() == L'\n' || parameter.back() == L'\r')) parameter.pop_back();
        if (parameter.empty()) return L"(no parameter " + text.substr(at, end - at) + L")";
        text.replace(at, end - at, parameter);
        at += parameter.size();
    }
    return text;
}

bool IsReference(const std::wstring& s)
{
    return s.size() > 2 && s.compare(0, 2, L"%%") == 0 && s.find_first_not_of(L"0123456789", 2) == std::wstring::npos;
}

bool HasCjk(const std::wstring& s)
{
    for (wchar_t c : s)
        if (c >= 0x2E80) return true;
    return false;
}

// Whether a text is read wholly in language: in English, no character of
// another script; in Chinese, no Latin word but the data and the names a
// Chinese text keeps as they are.
std::string ReadsIn(const std::wstring& text, LANGID language, const std::vector<std::wstring>& data)
{
    if (text.find(L'%') != std::wstring::npos) return "an insertion left unresolved";
    if (language == kEnglish) return HasCjk(text) ? "Chinese in the English text" : "";
    std::wstring rest = text;
    std::vector<std::wstring> kept = data;
    for (const wchar_t* name : {L"Tavik", L"TermService", L"PortNumber", L"ID", L"NAT", L"UTC", L"tavikctl", L"--no-guard"})
        kept.push_back(name);
    // Longest first, so that a name inside a path goes with the path.
    std::sort(kept.begin(), kept.end(), [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
    for (const std::wstring& k : kept) {
        if (k.empty()) continue;
        for (size_t at = rest.find(k); at != std::wstring::npos; at = rest.find(k, at)) rest.replace(at, k.size(), L" ");
    }
    for (wchar_t c : rest)
        if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z')) return "English in the Chinese text";
    return HasCjk(text) ? "" : "no Chinese in the Chinese text";
}

// Every event both programs write, and the insertion strings they take:
// what tavikctl wrote for real, and then every reason and outcome as the
// guard and the fronts report them.
std::vector<hook::Event> EveryEvent(const std::vector<hook::Event>& written)
{
    std::vector<hook::Event> all = written;
    hook::CEventRecorder recorder;
    CPendingChange pending;
    pending.port = 3390;
    pending.previousPort = 3389;
    pending.restartTimeoutMs = 60000;
    const ArmStep steps[] = {ArmStep::Pending, ArmStep::Unsafe, ArmStep::Replaced, ArmStep::NoWayBack, ArmStep::NotListening,
                             ArmStep::NotElevated, ArmStep::State, ArmStep::Copy, ArmStep::Service, ArmStep::Start};
    for (ArmStep step : steps) events::ChangeWritten(3390, 3389, false, events::ArmFailure({step, 5}));
    events::ChangeWritten(3390, 3389, false, events::ArmFailure({ArmStep::Read, 2, "SYSTEM\\Key"}));
    events::ChangeWritten(3390, 3389, false, events::ArmFailure({ArmStep::Read, 0x80070005, nullptr}));
    events::ChangeWritten(3390, 3389, false, events::ArmFailure({ArmStep::Folder, 3}));
    for (store::FolderTaken why : {store::FolderTaken::File, store::FolderTaken::Link, store::FolderTaken::Open,
                                   store::FolderTaken::Inherited, store::FolderTaken::Remade})
        for (bool tavikFolder : {false, true})
            events::ChangeWritten(3390, 3389, false,
                                  events::ArmFailure({ArmStep::Folder, store::FolderTakenError(why, tavikFolder)}));
    events::ChangeWritten(3390, 3389, false, events::Reason(event_id::reason::kNoGuardAsked));
    events::ChangeWritten(3390, 3389, false, events::Reason(event_id::reason::kListenerThere));
    for (RestartStep step : {RestartStep::OpenManager, RestartStep::OpenService, RestartStep::Stop, RestartStep::StopTimeout,
                             RestartStep::Start, RestartStep::StartTimeout}) {
        const events::CWhy why = events::RestartFailure({step, 1056}, 60);
        events::RestartFailed(pending, why);
        events::Outcome(GuardOutcome::RevertedRestartFailed, pending, &why, nullptr, nullptr);
    }
    events::Outcome(GuardOutcome::RevertedRestartFailed, pending, nullptr, nullptr, nullptr);
    for (const events::CWhy& why : {events::HeldBy(0, ""), events::HeldBy(1234, ""), events::HeldBy(1234, "C:\\x\\holder.exe")}) {
        events::RevertWaits(pending, why);
        events::Outcome(GuardOutcome::RevertBlocked, pending, &why, nullptr, nullptr);
    }
    events::Outcome(GuardOutcome::ConfirmedByConnection, pending, nullptr, "198.18.0.2", "VM\\admin");
    events::Outcome(GuardOutcome::RevertedNoConfirmation, pending, nullptr, nullptr, nullptr);
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID user = nullptr;
    ::AllocateAndInitializeSid(&nt, 5, 21, 1, 2, 3, 1001, 0, 0, 0, &user);
    events::TakerEnded(4321, L"C:\\Users\\user\\racer.exe", user, 3389);
    ::FreeSid(user);
    const std::vector<hook::Event> direct = hook::CEventRecorder::Events();
    all.insert(all.end(), direct.begin(), direct.end());
    return all;
}
} // namespace

// Every event tavikctl, the dialog and the guard write, read as the Event
// Viewer reads it, from both programs' tables, in both languages: each
// wholly in its language, its data all there, its reasons resolved. The
// insertion strings themselves carry no words.
TEST_F(Guard, EveryEventReadsWhollyInTheReadersLanguage)
{
    std::vector<hook::Event> written;
    auto add = [&](const std::vector<std::string>& args, unsigned code, const std::string& faults = "") {
        const std::string file = TestDir() + "\\events-" + UniqueTag() + ".txt";
        CtlRun run = RunCtl(args, faults + (faults.empty() ? "" : ";") + "events:" + file);
        EXPECT_EQ(run.exitCode, code) << run.err;
        const std::vector<hook::Event> got = hook::CEventRecorder::Read(file.c_str());
        ::DeleteFileA(file.c_str());
        written.insert(written.end(), got.begin(), got.end());
    };
    add({"set", "3390", "--restart-service", "--revert-after", "600"}, 0);
    ASSERT_TRUE(guard::WaitFor([this] { return m_listener->Log().find("listen 3390\n") != std::string::npos; }, kGenerous));
    add({"confirm"}, 0);
    add({"set", "3391"}, 0);
    add({"revert"}, 0);
    // The restart refused: back at once, with why.
    add({"set", "3392", "--restart-service"}, 6, "fail:advapi32.dll!ControlService:1:0:5");
    add({"set", "3393", "--no-guard"}, 0);
    const std::vector<hook::Event> all = EveryEvent(written);
    std::set<DWORD> ids;
    for (const hook::Event& e : all) ids.insert(e.id);
    for (DWORD id : {event_id::kChangeGuarded, event_id::kChangeUnguarded, event_id::kGuardArmed, event_id::kApplied,
                     event_id::kConfirmedByHand, event_id::kConfirmedByConnection, event_id::kRevertedNoConfirmation,
                     event_id::kRevertedOnRequest, event_id::kRevertBlocked, event_id::kRevertWaits, event_id::kRestartFailed,
                     event_id::kApplyFailedReverted, event_id::kTakerEnded, event_id::kGuardRemoved})
        EXPECT_EQ(ids.count(id), 1u) << "event " << id << " is among those read";
    bool applyFailureTold = false;
    for (const hook::Event& e : written)
        applyFailureTold = applyFailureTold || (e.id == event_id::kApplyFailedReverted && e.strings.size() == 5 &&
                                                e.strings[2] == L"%%2042" && e.strings[3] == L"5");
    EXPECT_TRUE(applyFailureTold) << "a refused restart goes back with why\n" << DescribeEvents(written);

    for (const char* program : {"\\cli\\tavikctl.exe", "\\ui\\Tavik.exe"}) {
        const std::string path = BuildDir() + program;
        HMODULE module = ::LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module, nullptr) << path;
        for (const hook::Event& e : all) {
            // The insertion strings an event's text leaves out, by number:
            // the port that goes without saying.
            const std::map<DWORD, int> unshown = {{event_id::kConfirmedByHand, 2}, {event_id::kConfirmedByConnection, 2},
                                                  {event_id::kRevertWaits, 1}, {event_id::kRestartFailed, 1}};
            std::vector<std::wstring> data;
            for (size_t i = 0; i < e.strings.size(); ++i) {
                const std::wstring& s = e.strings[i];
                if (IsReference(s)) continue;
                const auto left = unshown.find(e.id);
                if (left != unshown.end() && left->second == static_cast<int>(i) + 1) continue;
                data.push_back(s);
                // Data only: no Chinese, and no words strung together.
                const bool sentence = std::regex_search(s, std::wregex(L"[a-z]{2,} [a-z]{2,}"));
                EXPECT_FALSE(HasCjk(s) || sentence) << e.id << " carries words: " << Cp936Text(s);
            }
            for (LANGID language : {kChinese, kEnglish}) {
                const std::wstring text = AsTheViewerShows(module, e, language);
                SCOPED_TRACE(path + " " + std::to_string(e.id) + " " + std::to_string(language) + ": " + Cp936Text(text));
                EXPECT_EQ(ReadsIn(text, language, data), "");
                for (const std::wstring& d : data) EXPECT_NE(text.find(d), std::wstring::npos) << Cp936Text(d);
            }
        }
        ::FreeLibrary(module);
    }
}

// The reasons are looked up in the source's parameter file: a source
// registered without one (by an earlier version) is not readable, and is
// registered again, naming the same file for both.
TEST_F(Guard, TheSourceNamesItsMessageFileForTheReasonsToo)
{
    const std::wstring file = std::wstring(L"C:\\windows\\system32\\kernel32.dll");
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, eventlog::kSourceKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                                nullptr),
              ERROR_SUCCESS);
    auto set = [key](const wchar_t* name, const std::wstring& value) {
        ::RegSetValueExW(key, name, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    };
    set(L"EventMessageFile", file);
    EXPECT_FALSE(eventlog::SourceReadable()) << "no parameter file";
    set(L"ParameterMessageFile", L"C:\\windows\\system32\\user32.dll");
    EXPECT_FALSE(eventlog::SourceReadable()) << "another parameter file";
    ::RegCloseKey(key);
    ASSERT_EQ(eventlog::RegisterSource(file.c_str()), ERROR_SUCCESS);
    EXPECT_TRUE(eventlog::SourceReadable());
    wchar_t parameters[MAX_PATH] = L"";
    DWORD size = sizeof parameters;
    EXPECT_EQ(::RegGetValueW(HKEY_LOCAL_MACHINE, CWideText(eventlog::kSourceKey), L"ParameterMessageFile",
                             RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, parameters, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(parameters), file);
}

// A portable's message file stays while the source names it, so that the
// events written stay readable; once the source names another (the MSI's
// own program), the removal of the leftovers takes it.
TEST_F(Guard, APortablesMessageFileGoesOnlyOnceNoSourceNamesIt)
{
    const std::string folder = guard::ProgramFilesDir() + "\\Tavik";
    const std::string file = folder + "\\tavik-events.exe";
    ::CreateDirectoryA(folder.c_str(), nullptr);
    ASSERT_TRUE(WriteFileBytes(file, "messages"));
    auto name = [](const std::string& path) {
        ASSERT_EQ(eventlog::RegisterSource(std::wstring(path.begin(), path.end()).c_str()), ERROR_SUCCESS);
    };
    name(file);
    EXPECT_EQ(RunCtl({kRemoveLeftoversArgument}).exitCode, 0u);
    EXPECT_NE(::GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES) << "named by the source";
    name(folder + "\\tavikctl.exe");
    EXPECT_EQ(RunCtl({kRemoveLeftoversArgument}).exitCode, 0u);
    EXPECT_EQ(::GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES) << "named by nothing";
}

// Where the source can be read already (the MSI names its own program),
// a portable's arming leaves it as it is: the message file it names stays,
// and no copy of the portable's is made.
TEST_F(Guard, AReadableSourceStaysAsTheInstallerLeftIt)
{
    const std::string folder = guard::ProgramFilesDir() + "\\Tavik";
    const std::string installed = folder + "\\tavikctl.exe";
    ::CreateDirectoryA(folder.c_str(), nullptr);
    struct CRemoved {
        std::string path;
        ~CRemoved() { ::DeleteFileA(path.c_str()); }
    } removed{installed};
    ASSERT_TRUE(WriteFileBytes(installed, "the installer's program"));
    const std::wstring named(installed.begin(), installed.end());
    ASSERT_EQ(eventlog::RegisterSource(named.c_str()), ERROR_SUCCESS);
    ASSERT_TRUE(eventlog::SourceReadable());
    CtlRun run = RunCtl({"set", "3390"});
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    CWidePath file;
    ASSERT_TRUE(eventlog::SourceFile(&file));
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(file)), named);
    EXPECT_EQ(::GetFileAttributesA((folder + "\\tavik-events.exe").c_str()), INVALID_FILE_ATTRIBUTES) << "copied";
}
