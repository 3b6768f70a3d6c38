// Fuzzes the texts that need Windows to make, under Wine: tavikctl's JSON
// (it must parse, and be ASCII only) and the firewall rule texts (they must
// round-trip through the stand-in firewall's parser).
#include <windows.h>

#include <string>

#include "Firewall.h"
#include "FuzzLoop.h"
#include "Json.h"
#include "JsonRead.h"
#include "RuleFormat.h"

namespace {
std::wstring Wide(const std::string& ansi)
{
    int n = ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    std::wstring w(n, L'\0');
    if (n) ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), &w[0], n);
    return w;
}

std::string CheckJson(const std::string& input)
{
    const std::string text = input.substr(0, input.find('\0')); // the writer takes C strings
    CJsonWriter j;
    j.Text("text", text.c_str()).Number("n", static_cast<int>(text.size()) - 128).Bool("b", text.size() % 2).Null("z");
    const CString out = j.Finish();
    for (int i = 0; i < out.GetLength(); ++i)
        if (static_cast<unsigned char>(out[i]) < 0x20 || static_cast<unsigned char>(out[i]) > 0x7E)
            return "a byte outside printable ASCII";
    json::Value v;
    json::Reader reader(std::string(static_cast<const char*>(out), out.GetLength()));
    if (!reader.Read(v)) return "not JSON: " + reader.Error();
    const json::Value* t = v.Get(L"text");
    if (v.kind != json::Value::Object || !t || t->kind != json::Value::String) return "not the object written";
    if (t->text != Wide(text)) return "the text does not read back";
    if (v.Get(L"n")->number != static_cast<double>(static_cast<int>(text.size()) - 128)) return "the number does not read back";
    return "";
}

// A name the rule format can carry: any text without its separator.
std::wstring NameFrom(const std::string& bytes)
{
    std::wstring w = Wide(bytes);
    for (wchar_t& c : w)
        if (c == L'|' || c < 0x20) c = L'_';
    return w;
}

std::string CheckRules(const std::string& input)
{
    const std::size_t cut = input.size() / 2;
    const unsigned char first = input.empty() ? 0 : static_cast<unsigned char>(input[0]);
    const int protocol = first % 3 == 0 ? 6 : first % 3 == 1 ? 17 : first;
    const int port = input.size() > 2 ? (static_cast<unsigned char>(input[1]) << 8 | static_cast<unsigned char>(input[2])) : 3389;
    const std::wstring name = NameFrom(input.substr(0, cut)), grouping = NameFrom(input.substr(cut));

    // The tests' own writer of stored rules: read back field by field.
    const std::wstring stored = fw::RuleText(protocol, port, name, grouping);
    rule_format::RuleData r = rule_format::Parse(stored);
    if (r.protocol != protocol || r.localPorts != std::to_wstring(port) || r.name != name || r.grouping != grouping ||
        !r.enabled || r.action != NET_FW_ACTION_ALLOW || r.direction != NET_FW_RULE_DIR_IN ||
        r.profiles != NET_FW_PROFILE2_ALL)
        return "a stored rule does not read back";
    // The stand-in leaves empty fields out, the tests' writer does not.
    if (!name.empty() && !grouping.empty() && rule_format::Format(r) != stored)
        return "a stored rule is not written back as it was";

    // A rule as Tavik describes one, and every other field, through the stand-in.
    rule_format::RuleData d;
    d.name = name;
    d.grouping = grouping;
    d.description = grouping + name;
    d.protocol = protocol;
    d.localPorts = std::to_wstring(port);
    d.enabled = first & 1;
    d.direction = first & 2 ? NET_FW_RULE_DIR_OUT : NET_FW_RULE_DIR_IN;
    d.action = first & 4 ? NET_FW_ACTION_BLOCK : NET_FW_ACTION_ALLOW;
    // Some of domain (1), private (2) and public (4), or all of them.
    const LONG some = (first >> 4) & 7;
    d.profiles = first & 8 && some != 0 && some != 7 ? some : static_cast<LONG>(NET_FW_PROFILE2_ALL);
    const std::wstring text = rule_format::Format(d);
    rule_format::RuleData back = rule_format::Parse(text);
    if (back.name != d.name || back.grouping != d.grouping || back.description != d.description ||
        back.protocol != d.protocol || back.localPorts != d.localPorts || back.enabled != d.enabled ||
        back.direction != d.direction || back.action != d.action || back.profiles != d.profiles)
        return "a described rule does not read back";
    if (rule_format::Format(back) != text) return "a described rule is not written back as it was";
    return "";
}
} // namespace

int main(int argc, char** argv)
{
    const std::vector<fuzz::Target> targets = {
        {"json",
         {"", "3390", "a\"b\\c", "\x01\x1f\x7f", "\t\r\n", "远程桌面端口已经更改为： 3390\n\n请重启计算机",
          std::string("\xd4\xb6\x80\xff", 4)},
         "\"\\/\x01\x1f\x7f\n\xd4\xb6",
         CheckJson},
        {"rule-text", {"", "\x00\x0d\x3dTavik", "\x01\x0d\x3d远程桌面端口 (TCP)Tavik", "a=b|c", "\x08\x0d\x3e=="},
         "|=远程 ()TCP",
         CheckRules},
    };
    return fuzz::Run(argc, argv, targets);
}
