// Marks the steps of a change for whoever watches a program's debug output
// (a debugger, or a viewer of OutputDebugString): "tavik 1234: 56789.012 ms
// step". The time is the performance counter's, so that marks from
// tavikctl, the dialog and the guard line up. Nothing is written anywhere.
#pragma once

namespace trace {
void Step(const char* name) noexcept;
} // namespace trace
