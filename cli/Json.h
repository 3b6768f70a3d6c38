// A JSON object written in order, one member at a time. Texts are in the
// ANSI code page; everything outside ASCII is written as \uXXXX, so the
// object reads the same whatever code page carries it.
#pragma once

#include "String.h"

class CJsonWriter {
public:
    CJsonWriter() { m_out = "{"; }
    CJsonWriter& Text(const char* name, const char* value);
    CJsonWriter& Number(const char* name, int value);
    CJsonWriter& Bool(const char* name, bool value);
    CJsonWriter& Null(const char* name);
    // A member whose value is already JSON (an array or an object).
    CJsonWriter& Raw(const char* name, const CString& json);
    // The object, closed.
    CString Finish() const { return m_out + "}"; }

    static CString Quote(const char* ansiText);

private:
    void Name(const char* name);
    CString m_out;
    bool m_first = true;
};
