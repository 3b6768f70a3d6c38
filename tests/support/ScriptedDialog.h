// Runs a dialog modally and, once it is up, runs a test's script inside the
// dialog's own thread, the way a handler would run. The dialog ends when the
// script returns; message boxes the script causes are real and are answered
// by a MessageBoxWatcher on another thread.
#pragma once

#include <functional>
#include <string>

#include "Dialog.h"

template <class Base>
class CScripted : public Base {
public:
    using Base::Base;
    std::function<void(CScripted&)> script;
    // Off when the script ends the dialog itself (a key press, say).
    bool endAfterScript = true;

    HWND Item(int id) const { return ::GetDlgItem(this->m_hWnd, id); }
    std::string ItemText(int id) const
    {
        char buffer[256] = {};
        ::GetWindowTextA(Item(id), buffer, sizeof buffer);
        return buffer;
    }

    // Lets the dialog handle what has been posted to it, for about ms.
    static void Pump(DWORD ms = 100)
    {
        DWORD start = ::GetTickCount();
        do {
            MSG msg;
            while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageA(&msg);
            }
            ::Sleep(5);
        } while (::GetTickCount() - start < ms);
    }

    // Lets the dialog handle its messages until done() holds; false when it
    // still does not after timeoutMs.
    template <class Done>
    static bool PumpUntil(Done done, DWORD timeoutMs)
    {
        const DWORD start = ::GetTickCount();
        while (!done()) {
            if (::GetTickCount() - start >= timeoutMs) return false;
            Pump(20);
        }
        return true;
    }

protected:
    static constexpr UINT_PTR kScriptTimer = 0x7A7;

    // A timer fires only once the queue is empty, which is also when the
    // dialog manager shows a dialog: the script finds the dialog on screen.
    BOOL OnInitDialog() override
    {
        BOOL result = Base::OnInitDialog();
        ::SetTimer(this->m_hWnd, kScriptTimer, 10, nullptr);
        return result;
    }

    MsgResult OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override
    {
        if (message != WM_TIMER || wParam != kScriptTimer) return Base::OnWndMsg(message, wParam, lParam, result);
        if (!::IsWindowVisible(this->m_hWnd)) return MsgResult::Handled;
        ::KillTimer(this->m_hWnd, kScriptTimer);
        if (script) script(*this);
        if (endAfterScript) this->EndDialog(IDCANCEL);
        return MsgResult::Handled;
    }
};
