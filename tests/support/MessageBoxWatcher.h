// Watches for the message boxes of one process and answers them the way a
// person would, by pressing one of their buttons.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct SeenBox {
    std::wstring caption;
    std::wstring text;
    std::string textBytes;       // the text as the box's own ANSI (code page 936) bytes
    UINT icon = 0;               // MB_ICONERROR, MB_ICONQUESTION, ... or 0
    std::vector<int> buttons;    // identifiers of the visible buttons, in order
    int defaultButton = 0;       // the one Enter presses (BS_DEFPUSHBUTTON)
    HWND owner = nullptr;
    bool withdrawn = false;      // the program closed it before anyone answered
};

// The first visible top-level window that match accepts.
HWND FindVisibleWindow(const std::function<bool(HWND)>& match);
// The same, of one process.
HWND FindWindowOf(DWORD processId, const std::function<bool(HWND)>& match);
// A window's text through WM_GETTEXT, which also works across processes.
std::wstring WindowText(HWND window);
// A text as code page 936 bytes, for failure messages.
std::string Cp936Text(const std::wstring& text);
// A text in a code page's bytes (CP_UTF8, say).
std::string MultiByteText(UINT codePage, const std::wstring& text);
// True for a standard message box (not one of the program's own dialogs).
bool IsMessageBox(HWND window);
// Reads what a message box shows.
SeenBox ReadMessageBox(HWND box);
// Presses a button of a message box; false when it has no such button.
bool PressButton(HWND box, int id);

class MessageBoxWatcher {
public:
    // Watches the message boxes of this process, or of another one.
    explicit MessageBoxWatcher(DWORD processId = ::GetCurrentProcessId());
    ~MessageBoxWatcher();
    MessageBoxWatcher(const MessageBoxWatcher&) = delete;
    MessageBoxWatcher& operator=(const MessageBoxWatcher&) = delete;

    // Buttons to press, one per box, in order. A box that finds the queue
    // empty for a few seconds was not expected: it is answered Cancel, or No,
    // or else OK, and the test fails with its caption and text.
    void Answer(std::initializer_list<int> buttons);
    // Waits until n boxes have been seen and answered; false on timeout.
    bool WaitForBoxes(size_t n, DWORD timeoutMs = 10000);
    std::vector<SeenBox> Seen();
    // How long a box waits for an answer before it counts as unexpected.
    void SetPatience(DWORD ms);
    // The box on screen that waits for an answer, if any: its text, or "".
    std::wstring Waiting();
    // What has been seen once n boxes have closed, or once a short while
    // has passed without an (n+1)-th: a box that should not have opened
    // still shows up.
    std::vector<SeenBox> Settled(size_t n);
private:
    void Run();

    DWORD m_processId;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<int> m_answers;
    std::vector<SeenBox> m_seen;
    std::vector<SeenBox> m_unexpected;
    DWORD m_patienceMs = 3000;
    std::wstring m_waiting;
    bool m_stop = false;
    std::thread m_thread;
};
