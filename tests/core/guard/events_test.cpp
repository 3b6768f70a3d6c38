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
#include "UtcTime.h"
#include "FileBytes.h"
#include "GuardLeftovers.h"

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
    ExpectEvents(EventsOf({"set", "3390", "--no-guard"}, 0),
                 {{event_id::kChangeUnguarded, EVENTLOG_WARNING_TYPE,
                   {L"3390", L"3389", kCtl, L"按要求不启用（--no-guard）。"}}});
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
    const struct {
        GuardOutcome outcome;
        const char* detail;
        ExpectedEvent expected;
    } rows[] = {
        {GuardOutcome::RevertedNoConfirmation, nullptr,
         {event_id::kRevertedNoConfirmation, EVENTLOG_WARNING_TYPE, {L"3390", L"3389"}}},
        {GuardOutcome::ConfirmedByConnection, nullptr,
         {event_id::kConfirmedByConnection, EVENTLOG_INFORMATION_TYPE, {L"3390", L"3389", L"VM\\admin", L"198.18.0.2"}}},
        {GuardOutcome::RevertedRestartFailed, "stop refused.",
         {event_id::kApplyFailedReverted, EVENTLOG_ERROR_TYPE, {L"3390", L"3389", L"stop refused."}}},
        {GuardOutcome::RevertBlocked, "port 3389 taken.",
         {event_id::kRevertBlocked, EVENTLOG_ERROR_TYPE, {L"3390", L"3389", L"port 3389 taken."}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.expected.id);
        hook::CEventRecorder recorder;
        store::RecordOutcome(r.outcome, pending, r.detail, ERROR_SUCCESS, "198.18.0.2", "VM\\admin");
        ExpectEvents(hook::CEventRecorder::Events(), {r.expected});
    }
}

// Every event in both languages, from both programs, as the Event Viewer
// formats it: the message is there and takes its insertion strings.
TEST(EventMessages, EveryEventReadsInBothLanguages)
{
    const struct {
        DWORD id;
        std::vector<int> strings; // the insertion strings it shows
    } events[] = {
        {event_id::kChangeGuarded, {1, 2, 3}},
        {event_id::kChangeUnguarded, {1, 2, 3, 4}},
        {event_id::kGuardArmed, {1, 2, 3}},
        {event_id::kApplied, {1, 2, 3}},
        {event_id::kConfirmedByHand, {1, 3}},
        {event_id::kConfirmedByConnection, {1, 3, 4}},
        {event_id::kRevertedNoConfirmation, {1, 2}},
        {event_id::kRevertedOnRequest, {1, 2, 3}},
        {event_id::kRevertBlocked, {1, 2, 3}},
        {event_id::kRevertWaits, {2, 3}},
        {event_id::kRestartFailed, {2, 3}},
        {event_id::kApplyFailedReverted, {1, 2, 3}},
        {event_id::kGuardRemoved, {}},
    };
    const wchar_t* args[4] = {L"3390", L"3389", L"ARG3", L"ARG4"};
    for (const char* program : {"\\cli\\tavikctl.exe", "\\ui\\Tavik.exe"}) {
        const std::string path = BuildDir() + program;
        HMODULE module = ::LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module, nullptr) << path;
        for (const auto& e : events)
        for (LANGID language : {MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}) {
            SCOPED_TRACE(path + " " + std::to_string(e.id) + " " + std::to_string(language));
            wchar_t text[1024] = L"";
            const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, e.id,
                                             language, text, 1024, reinterpret_cast<va_list*>(const_cast<wchar_t**>(args)));
            ASSERT_GT(n, 0u) << ::GetLastError();
            const std::wstring message(text, n);
            for (int i : e.strings) EXPECT_NE(message.find(args[i - 1]), std::wstring::npos) << i;
            EXPECT_EQ(message.find(L'%'), std::wstring::npos);
            bool ascii = true;
            for (wchar_t c : message) ascii = ascii && c < 0x80;
            EXPECT_EQ(ascii, language == MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
        }
        ::FreeLibrary(module);
    }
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
