// Tavik's source in the Application log: its registration, and the events
// written in its name. An event that cannot be written stops nothing: the
// change it tells of has happened, or not, all the same.
#pragma once

#include <windows.h>

#include <initializer_list>

#include "WidePath.h"

namespace eventlog {
inline constexpr wchar_t kSourceName[] = L"Tavik";
inline constexpr char kSourceKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Tavik";

// The message file that the source names, as it is written (it may hold
// %SystemRoot% and the like); false where the source is not registered.
bool SourceFile(CWidePath* file);
// Whether the source is registered, its message file is there, and it is
// also the source's parameter file, from which the viewer takes the
// reasons an event gives by reference.
bool SourceReadable();
// Names messageFile as the source's message file and parameter file, for
// the three types of event Tavik writes.
LONG RegisterSource(const wchar_t* messageFile);
// Writes an event with its insertion strings; where the log or the source
// cannot be had, nothing is written.
void Report(DWORD id, WORD type, std::initializer_list<const wchar_t*> strings);
} // namespace eventlog
