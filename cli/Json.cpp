#include "Json.h"
#include <cstdio>

#include <windows.h>

#include "Console.h"

CString CJsonWriter::Quote(const char* ansiText)
{
    CString out("\"");
    CWideText wide(ansiText, lstrlenA(ansiText));
    for (int i = 0; i < wide.Length(); ++i) {
        wchar_t c = wide.Data()[i];
        char escaped[8];
        switch (c) {
        case L'"': out += "\\\""; break;
        case L'\\': out += "\\\\"; break;
        case L'\n': out += "\\n"; break;
        case L'\r': out += "\\r"; break;
        case L'\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c > 0x7E) {
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += "\"";
    return out;
}

void CJsonWriter::Name(const char* name)
{
    if (!m_first) m_out += ",";
    m_first = false;
    m_out += Quote(name);
    m_out += ":";
}

CJsonWriter& CJsonWriter::Text(const char* name, const char* value)
{
    Name(name);
    m_out += Quote(value);
    return *this;
}

CJsonWriter& CJsonWriter::Number(const char* name, int value)
{
    Name(name);
    CString n;
    n.Format("%d", value);
    m_out += n;
    return *this;
}

CJsonWriter& CJsonWriter::Bool(const char* name, bool value)
{
    Name(name);
    m_out += value ? "true" : "false";
    return *this;
}

CJsonWriter& CJsonWriter::Null(const char* name)
{
    Name(name);
    m_out += "null";
    return *this;
}

CJsonWriter& CJsonWriter::Raw(const char* name, const CString& json)
{
    Name(name);
    m_out += json;
    return *this;
}
