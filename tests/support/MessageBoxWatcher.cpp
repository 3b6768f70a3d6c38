/*
 * Finds, reads and answers the message boxes of a process from a thread of its own, while the test
 * goes on. The free functions look up windows and read a box into a SeenBox; Run polls with them,
 * waits for an answer queued by Answer, presses the button and records the box once it has closed.
 * The test's thread and Run share the queue, the records and the stop flag under m_mutex, and
 * m_changed announces changes to them. Boxes that got no answer in time become test failures in
 * the destructor.
 */
#include "MessageBoxWatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace {
constexpr int kTextId = 0xFFFF; // the static that holds a message box's text
constexpr int kIconId = 0x0440; // the static that holds its icon

// WM_GETTEXT rather than GetWindowText, which reads only the caption that
// the system keeps for windows of other processes.
std::wstring TextOf(HWND window)
{
    // Text beyond 2047 characters is cut. A window that does not respond within five seconds gives
    // an empty string, as the buffer starts zeroed.
    wchar_t buffer[2048] = {};
    DWORD_PTR got = 0;
    ::SendMessageTimeoutW(window, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(buffer), SMTO_BLOCK, 5000, &got);
    return buffer;
}

std::string BytesOf(HWND window)
{
    char buffer[4096] = {};
    DWORD_PTR got = 0;
    ::SendMessageTimeoutA(window, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer), SMTO_BLOCK, 5000,
                          &got);
    return buffer;
}

bool ClassIs(HWND window, const char* name)
{
    char cls[64] = {};
    ::GetClassNameA(window, cls, sizeof cls);
    return lstrcmpiA(cls, name) == 0;
}

struct SystemIcon {
    LPCSTR id;
    UINT style;
};
const SystemIcon kIcons[] = {{IDI_HAND, MB_ICONERROR},
                             {IDI_QUESTION, MB_ICONQUESTION},
                             {IDI_EXCLAMATION, MB_ICONWARNING},
                             {IDI_ASTERISK, MB_ICONINFORMATION}};

// The bitmap must not be selected into a device context while GetDIBits reads it, so callers take
// it out first. The bytes of a pixel are not in COLORREF order, so the result is good for
// comparing, not for reading colours.
std::vector<COLORREF> Pixels(HDC dc, HBITMAP bitmap, int w, int h)
{
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    // A negative height asks for the rows from the top down.
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    std::vector<COLORREF> pixels(static_cast<size_t>(w) * h);
    ::GetDIBits(dc, bitmap, 0, h, pixels.data(), &bi, DIB_RGB_COLORS);
    return pixels;
}

// Which system icon a message box shows. In this process the icon handles
// are the shared ones; a box of another process has handles of its own, so
// there the icon on screen is compared with each system icon drawn here.
UINT IconKind(HWND iconStatic)
{
    auto shown = reinterpret_cast<HICON>(::SendMessageW(iconStatic, STM_GETICON, 0, 0));
    // Loading a system icon gives the same shared handle each time, so within this process
    // comparing handles is enough.
    for (const SystemIcon& i : kIcons)
        if (shown && shown == ::LoadIconA(nullptr, i.id)) return i.style;

    RECT r;
    ::GetWindowRect(iconStatic, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    HDC screen = ::GetDC(nullptr);
    HDC mem = ::CreateCompatibleDC(screen);
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ old = ::SelectObject(mem, bitmap);
    UINT best = 0;
    // The screen is shared with the tests that run beside this one: a
    // window of theirs may lie over the box for a moment. The box is put on
    // top, without being activated, and read again for up to five seconds.
    HWND box = ::GetAncestor(iconStatic, GA_ROOT);
    // 200 attempts with 25 ms between them make the five seconds. If none matches, the result
    // stays 0, as for a box without an icon.
    for (int attempt = 0; attempt < 200 && !best; ++attempt, ::Sleep(25)) {
        ::SetWindowPos(box, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        ::BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
        ::SelectObject(mem, old);
        std::vector<COLORREF> onScreen = Pixels(mem, bitmap, w, h);
        ::SelectObject(mem, bitmap);
        // The corner pixel is taken for the box's background. Each candidate is drawn on that
        // colour, because its transparent parts must match the screen too.
        COLORREF background = ::GetPixel(mem, 0, 0);
        for (const SystemIcon& i : kIcons) {
            HBRUSH brush = ::CreateSolidBrush(background);
            RECT all{0, 0, w, h};
            ::FillRect(mem, &all, brush);
            ::DeleteObject(brush);
            ::DrawIconEx(mem, 0, 0, ::LoadIconA(nullptr, i.id), w, h, 0, nullptr, DI_NORMAL);
            ::SelectObject(mem, old);
            std::vector<COLORREF> drawn = Pixels(mem, bitmap, w, h);
            ::SelectObject(mem, bitmap);
            // The comparison is exact, so one differing pixel, say from a window lying over the
            // box, means another attempt.
            if (drawn == onScreen) best = i.style;
        }
    }
    ::SelectObject(mem, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(mem);
    ::ReleaseDC(nullptr, screen);
    return best;
}
struct FindArgs {
    const std::function<bool(HWND)>* match;
    HWND found;
};

BOOL CALLBACK FindOne(HWND window, LPARAM param)
{
    auto* a = reinterpret_cast<FindArgs*>(param);
    // Returning TRUE goes on to the next window; FALSE below ends the enumeration at the first
    // match.
    if (!::IsWindowVisible(window) || !(*a->match)(window)) return TRUE;
    a->found = window;
    return FALSE;
}
} // namespace

std::wstring WindowText(HWND window) { return TextOf(window); }

std::string MultiByteText(UINT codePage, const std::wstring& text)
{
    // The first call only measures. As the length is passed explicitly, n does not count a
    // terminating zero.
    int n = ::WideCharToMultiByte(codePage, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                  nullptr);
    std::string out(n, '\0');
    ::WideCharToMultiByte(codePage, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::string Cp936Text(const std::wstring& text) { return MultiByteText(936, text); }

HWND FindVisibleWindow(const std::function<bool(HWND)>& match)
{
    // args may hold a pointer to the caller's function because EnumWindows returns only after the
    // last callback.
    FindArgs args{&match, nullptr};
    ::EnumWindows(FindOne, reinterpret_cast<LPARAM>(&args));
    return args.found;
}

HWND FindWindowOf(DWORD processId, const std::function<bool(HWND)>& match)
{
    return FindVisibleWindow([&](HWND window) {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(window, &pid);
        // The process is compared first, so match is never asked about, and sends no messages to,
        // the windows of others.
        return pid == processId && match(window);
    });
}

bool IsMessageBox(HWND window)
{
    // Windows uses this class for ordinary dialogs too, so the text static is what tells a message
    // box apart.
    if (!ClassIs(window, "#32770")) return false;
    HWND text = ::GetDlgItem(window, kTextId);
    return text && ClassIs(text, "Static") &&
           (::GetWindowLongA(text, GWL_STYLE) & SS_TYPEMASK) != SS_ICON;
}

SeenBox ReadMessageBox(HWND box)
{
    SeenBox seen;
    seen.caption = TextOf(box);
    seen.text = TextOf(::GetDlgItem(box, kTextId));
    seen.textBytes = BytesOf(::GetDlgItem(box, kTextId));
    seen.owner = ::GetWindow(box, GW_OWNER);
    HWND icon = ::GetDlgItem(box, kIconId);
    if (icon && ::IsWindowVisible(icon)) seen.icon = IconKind(icon);
    // Hidden buttons are left out, so the list holds what a person could press.
    for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
        if (ClassIs(child, "Button") && ::IsWindowVisible(child)) seen.buttons.push_back(::GetDlgCtrlID(child));
    // The button drawn as the default one, which Enter presses. (Wine's
    // DM_GETDEFID answers IDOK for every box.)
    for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
        if (ClassIs(child, "Button") && ::IsWindowVisible(child) &&
            (::GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            seen.defaultButton = ::GetDlgCtrlID(child);
    return seen;
}

// The click is posted, not sent, so this returns without waiting for the program to handle it.
// True means that the button was there, not that the box has closed.
bool PressButton(HWND box, int id)
{
    HWND button = ::GetDlgItem(box, id);
    if (!button || !::IsWindowVisible(button)) return false;
    ::PostMessageW(button, BM_CLICK, 0, 0);
    return true;
}

// m_thread is declared last in the class, so the other members exist before Run starts using them.
MessageBoxWatcher::MessageBoxWatcher(DWORD processId)
    : m_processId(processId), m_thread([this] { Run(); })
{
}

MessageBoxWatcher::~MessageBoxWatcher()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
    // After the join no other thread touches the list, so no lock is needed.
    for (const SeenBox& box : m_unexpected)
        ADD_FAILURE() << "a message box nobody expected: caption \"" << Cp936Text(box.caption) << "\", text \""
                      << box.textBytes << "\"";
}

void MessageBoxWatcher::Answer(std::initializer_list<int> buttons)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers.insert(m_answers.end(), buttons.begin(), buttons.end());
    }
    m_changed.notify_all();
}

// n counts from the start of the watcher, not from this call, as m_seen never shrinks.
bool MessageBoxWatcher::WaitForBoxes(size_t n, DWORD timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_seen.size() >= n; });
}

// Applies from the next box on: Run works out the deadline once, when a box begins to wait.
void MessageBoxWatcher::SetPatience(DWORD ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_patienceMs = ms;
}

std::wstring MessageBoxWatcher::Waiting()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting;
}

std::vector<SeenBox> MessageBoxWatcher::Seen()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
}

// Neither timeout is reported, so the result may hold fewer than n boxes. A surplus box ends the
// second wait early.
std::vector<SeenBox> MessageBoxWatcher::Settled(size_t n)
{
    WaitForBoxes(n, 10000);
    WaitForBoxes(n + 1, 300);
    return Seen();
}

void MessageBoxWatcher::Run()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop) return;
        }
        HWND box = FindWindowOf(m_processId, IsMessageBox);
        if (!box) {
            ::Sleep(20);
            continue;
        }
        ::Sleep(50); // let the box finish laying itself out
        // Read without the lock, since the messages sent to the program may take seconds and the
        // test must be able to call the other methods meanwhile.
        SeenBox seen = ReadMessageBox(box);
        int answer = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_patienceMs);
            m_waiting = seen.text;
            // Nothing notifies when the box closes or the deadline passes, so the wait goes in
            // slices of 20 ms. During each the mutex is free, which lets Answer add to the queue.
            while (m_answers.empty() && !m_stop && std::chrono::steady_clock::now() < deadline && ::IsWindow(box))
                m_changed.wait_for(lock, std::chrono::milliseconds(20));
            m_waiting.clear();
            // On stopping, a box still open is neither answered nor recorded.
            if (m_stop) return;
            // Tested before the queue, so that a box the program closed itself leaves the answer
            // for the next one.
            if (!::IsWindow(box)) {
                seen.withdrawn = true; // no answer was used
            } else if (!m_answers.empty()) {
                answer = m_answers.front();
                m_answers.pop_front();
            } else {
                // Never confirm what nobody asked for.
                const std::vector<int>& b = seen.buttons;
                auto has = [&b](int id) { return std::find(b.begin(), b.end(), id) != b.end(); };
                // Yes/No/Cancel gets Cancel, Yes/No gets No, and a box with just OK gets OK.
                answer = has(IDCANCEL) ? IDCANCEL : has(IDNO) ? IDNO : IDOK;
                m_unexpected.push_back(seen);
            }
        }
        // If the box lacks the button, nothing is pressed. The box is then recorded after the
        // five-second wait below and found again as if it were new.
        if (!seen.withdrawn) PressButton(box, answer);
        // Count the box only once it has closed, so that whatever the
        // program does next has begun.
        for (int i = 0; i < 500 && ::IsWindow(box); ++i) ::Sleep(10);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Unexpected and withdrawn boxes are recorded here too, so they count in WaitForBoxes.
            m_seen.push_back(seen);
        }
        m_changed.notify_all();
    }
}
