/*
 * Walks a table in order and runs the first row that matches, so a later duplicate never runs,
 * then reports whether its handler asked for default processing.
 */
#include "MessageMap.h"

namespace {
bool IsCtlColor(UINT message)
{
    return message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC;
}

bool Matches(const CMessageEntry& e, UINT message, WPARAM wParam)
{
    // Tested before the equality below, because this row value stands for a range of messages and
    // equals none of them.
    if (e.message == WM_CTLCOLOR) return IsCtlColor(message);
    if (e.message != message) return false;
    if (message != WM_COMMAND) return true;
    return e.code == HIWORD(wParam) && e.id == LOWORD(wParam);
}
} // namespace

MsgResult DispatchMessageMap(const CMessageEntry* first, const CMessageEntry* last, CWnd& self,
                             UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    for (const CMessageEntry* e = first; e != last; ++e) {
        if (!Matches(*e, message, wParam)) continue;
        // A handler may run a nested modal loop that dispatches other
        // messages, so each dispatch keeps its own "default" request.
        bool outer = self.DefaultRequested();
        self.ClearDefaultRequest();
        result = e->invoke(self, message, wParam, lParam);
        // Read before the outer request is put back, which overwrites it; without the restore, a
        // nested dispatch would lose what the interrupted handler had asked for.
        bool wantsDefault = self.DefaultRequested();
        self.RestoreDefaultRequest(outer);
        return wantsDefault ? MsgResult::Default : MsgResult::Handled;
    }
    return MsgResult::NotMine;
}
