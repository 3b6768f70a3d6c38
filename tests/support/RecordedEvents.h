// What a test expects of the events a program wrote: each event's ID,
// type and insertion strings, in order.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ImportHook.h"

struct ExpectedEvent {
    DWORD id;
    WORD type;
    std::vector<std::wstring> strings;
};

inline std::string DescribeEvents(const std::vector<hook::Event>& seen)
{
    std::string text;
    for (const hook::Event& e : seen) {
        text += std::to_string(e.id) + " " + std::to_string(e.type);
        for (const std::wstring& s : e.strings) text += " [" + std::string(s.begin(), s.end()) + "]";
        text += "\n";
    }
    return text;
}

inline void ExpectEvents(const std::vector<hook::Event>& seen, const std::vector<ExpectedEvent>& expected)
{
    ASSERT_EQ(seen.size(), expected.size()) << DescribeEvents(seen);
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_EQ(seen[i].id, expected[i].id);
        EXPECT_EQ(seen[i].type, expected[i].type);
        EXPECT_EQ(seen[i].strings, expected[i].strings);
    }
}
