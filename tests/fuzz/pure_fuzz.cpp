// Fuzzes the parts that make no Win32 call, built natively with the address
// and undefined-behaviour sanitizers (tests/fuzz/native.sh): the data
// exchange's integer parse against an independent big-number parse,
// DecipherText against the encipherer and on any stored text, and the
// firewall list's entry texts, tavikctl's command line, and the firewall
// rules' ports and text form that the lockout check reads.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "BlockRules.h"
#include "Cipher.h"
#include "CtlOptions.h"
#include "Encipher.h"
#include "FuzzLoop.h"
#include "GuardLimits.h"
#include "ImageProof.h"
#include "IntParse.h"
#include "PortRules.h"

namespace {
// The rule, read independently: blanks, a sign, digits, blanks; the digits'
// value compared with the limit as decimal text, never as a machine number.
bool ReferenceParse(const std::string& text, long long* value)
{
    std::size_t a = 0, b = text.size();
    while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
    bool negative = false;
    if (a < b && (text[a] == '+' || text[a] == '-')) negative = text[a++] == '-';
    if (a == b) return false;
    for (std::size_t i = a; i < b; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    std::string digits = text.substr(a, b - a);
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    const std::string limit = negative ? "2147483648" : "2147483647";
    if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit)) return false;
    long long v = 0;
    for (char c : digits) v = v * 10 + (c - '0');
    *value = negative ? -v : v;
    return true;
}

std::string CheckParse(const std::string& input)
{
    const std::string text = input.substr(0, input.find('\0')); // what a C string holds
    long long expected = 0;
    const bool ok = ReferenceParse(text, &expected);
    int value = 0x5A5A5A5A;
    const bool parsed = ParseDecimalInt(text.c_str(), &value);
    if (parsed != ok) return parsed ? "accepted what is no 32-bit integer" : "rejected a 32-bit integer";
    if (!parsed && value != 0x5A5A5A5A) return "changed the value on failure";
    if (parsed && value != expected) return "wrong value";
    return "";
}

std::uint32_t Word(const std::string& s, std::size_t at)
{
    std::uint32_t w = 0x1F2D6B43u * static_cast<std::uint32_t>(at + 1);
    for (std::size_t i = 0; i < 4 && at + i < s.size(); ++i) w ^= static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return w;
}

std::string CheckRoundTrip(const std::string& plain)
{
    // Constants from the input itself, the program's own among them.
    const bool own = plain.size() % 3 == 0;
    const std::uint32_t m = own ? kCipherMultiplier : Word(plain, 0), a = own ? kCipherAddend : Word(plain, 4),
                        k = own ? kCipherKey : Word(plain, 8);
    const std::string stored = EncipherText(plain, m, a, k);
    if (stored.size() != 2 * plain.size()) return "stored text of the wrong length";
    for (int variant = 0; variant < 2; ++variant) {
        // Only the low 16 bits of each constant count.
        const std::uint32_t high = variant ? 0xA5C30000u : 0;
        CString r = DecipherText(CString(stored.c_str(), static_cast<int>(stored.size())), static_cast<int>(m ^ high),
                                 static_cast<int>(a ^ high), static_cast<int>(k ^ high));
        if (r.GetLength() != static_cast<int>(plain.size()) ||
            std::memcmp(static_cast<const char*>(r), plain.data(), plain.size()) != 0)
            return variant ? "the high bits of a constant changed the result" : "did not decipher to the plain text";
    }
    return "";
}

std::string CheckAnyStoredText(const std::string& input)
{
    // A stored text ends at its NUL; the sanitizers catch any read past it.
    const std::string stored = input.substr(0, input.find('\0'));
    CString once = DecipherText(CString(stored.c_str()), kCipherMultiplier, kCipherAddend, kCipherKey);
    CString again = DecipherText(CString(stored.c_str()), kCipherMultiplier, kCipherAddend, kCipherKey);
    if (once.GetLength() != static_cast<int>(stored.size() / 2)) return "result of the wrong length";
    if (once.GetLength() != again.GetLength() ||
        std::memcmp(static_cast<const char*>(once), static_cast<const char*>(again), once.GetLength()) != 0)
        return "two calls deciphered differently";
    return "";
}

std::string CheckEntryText(const std::string& input)
{
    const int port = static_cast<int>(Word(input, 0) ^ Word(input, 4));
    const std::string name(FirewallEntryName(port)), data(FirewallEntryData(port));
    const std::string number = std::to_string(port);
    if (name != number + ":TCP") return "entry name is not PORT:TCP";
    if (data != name + ":*:Enabled:远程桌面端口") return "entry data is not PORT:TCP:*:Enabled:NAME";
    if (data.compare(0, data.find(':', data.find(':') + 1), name) != 0) return "the name is not the data's prefix";
    return "";
}
// Words of the command line, chosen by the input's bytes; whatever the
// parse accepts must be a whole command that the verbs can run as it is.
std::string CheckOptions(const std::string& input)
{
    static const char* const kWords[] = {"status", "set", "confirm", "revert", "3390", "--json", "--restart-service",
                                         "--timeout", "--revert-after", "60", "59", "86400", "86401", "0", "3600",
                                         "3601", "--help", "-h", "/?", "--x", "-", "", "x1", "--no-guard"};
    std::vector<std::string> words{"tavikctl"};
    for (unsigned char c : input.substr(0, 12)) words.push_back(kWords[c % (sizeof kWords / sizeof kWords[0])]);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    const Options o = Parse(static_cast<int>(argv.size()), argv.data());
    if (o.help) return "";
    // A bad call names its argument; a value out of range, with its range.
    if (o.bad != (o.why != BadCall::None)) return "bad, and no reason; or a reason, and not bad";
    if (o.bad && !o.badArgument) return "a bad call that names no argument";
    if (o.why == BadCall::BadValue && (!o.badValue || o.badMin >= o.badMax)) return "a bad value told without its range";
    if (o.why == BadCall::NotForCommand && !o.badCommand) return "an option not for a command, told without it";
    if (o.bad) return "";
    if (!o.command) return "accepted no command";
    const std::string command = o.command;
    if (command != "status" && command != "set" && command != "confirm" && command != "revert")
        return "accepted an unknown command";
    if ((command == "set") != (o.port != nullptr)) return "a port without set, or set without one";
    if (o.timeoutSeconds < 1 || o.timeoutSeconds > 3600) return "a time limit out of range";
    if (o.revertAfter && (o.revertAfter < kMinRevertSeconds || o.revertAfter > kMaxRevertSeconds))
        return "a window out of range";
    // revert restarts the listener by itself, and may be given a time limit.
    if (command == "set" && o.timeoutGiven && !o.restart) return "a time limit without a restart";
    if (command != "set" && (o.revertAfter || o.restart || o.noGuard)) return "a window or a restart for a verb that has none";
    if (o.noGuard && o.revertAfter) return "no guard, with a window";
    return "";
}
// A rule's local ports, read independently: the list split at commas, each
// item "*", a decimal port or "low-high" of them; anything else covers nothing.
bool ReferenceCovers(const std::string& ports, int port)
{
    auto trim = [](std::string t) {
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.erase(0, 1);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
        return t;
    };
    if (trim(ports).empty()) return true;
    auto number = [](const std::string& t, long* v) {
        if (t.empty() || t.size() > 5 || t.find_first_not_of("0123456789") != std::string::npos) return false;
        *v = std::stol(t);
        return *v <= 65535;
    };
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = ports.find(',', start);
        const std::string item = trim(ports.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        long low = 0, high = 0;
        const std::size_t dash = item.find('-');
        if (item == "*") return true;
        if (dash == std::string::npos ? number(item, &low) && low == port
                                      : number(trim(item.substr(0, dash)), &low) &&
                                            number(trim(item.substr(dash + 1)), &high) && low <= port && port <= high)
            return true;
        if (comma == std::string::npos) return false;
        start = comma + 1;
    }
}

// Local ports from tokens chosen by the input's bytes, against the reference;
// and the raw input as a rule's text, which must parse or be refused safely,
// and then match only as an enabled inbound block rule may.
std::string CheckBlockRules(const std::string& input)
{
    static const char* const kTokens[] = {"3390", "3389", "*", ",", "-", " ", "3000", "4000", "65535", "0", "RPC",
                                          "99999", "033390", "\t", "1"};
    std::string ports;
    for (unsigned char c : input.substr(0, 16)) ports += kTokens[c % (sizeof kTokens / sizeof kTokens[0])];
    if (LocalPortsCover(ports.c_str(), 3390) != ReferenceCovers(ports, 3390)) return "local ports read differently: " + ports;
    CRuleFacts rule;
    if (ParseRuleText(input.c_str(), &rule)) {
        const BlockMatch match = MatchBlock(rule, 3390, kProfilesAll);
        if (match != BlockMatch::None && (!rule.enabled || !rule.inbound || !rule.block))
            return "a rule that is not an enabled inbound block matched";
        if (match == BlockMatch::Narrowed && !rule.narrowed) return "narrowed without remote addresses or interfaces";
    }
    return "";
}
// A small PE32 file: headers to 0x200, one section of 0x200 bytes of data,
// its digest field at 0x300.
std::string SmallImage()
{
    std::string f(0x400, '\0');
    auto put32 = [&f](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = static_cast<char>(v >> (8 * i));
    };
    f[0] = 'M';
    f[1] = 'Z';
    put32(0x3c, 0x40);
    std::memcpy(&f[0x40], "PE\0\0", 4);
    put32(0x46, 1);       // one section
    put32(0x54, 224);     // size of the optional header
    put32(0x58, 0x10b);   // PE32
    put32(0x58 + 60, 0x200);
    put32(0x58 + 92, 16); // data directories
    const std::size_t section = 0x58 + 224;
    put32(section + 12, 0x1000);
    put32(section + 16, 0x200);
    put32(section + 20, 0x200);
    for (std::size_t i = 0x200; i < 0x400; ++i) f[i] = static_cast<char>(i * 7);
    return f;
}

std::string Hex(const std::uint8_t* d)
{
    std::string s;
    for (int i = 0; i < 32; ++i) s += "0123456789abcdef"[d[i] >> 4], s += "0123456789abcdef"[d[i] & 15];
    return s;
}

// Any bytes as a program file: read within bounds or refused. On the small
// image with the input's first bytes changed at chosen places: the digest
// ignores the checksum, the certificate entry and its own field, and sees
// every other byte up to the end of the section.
std::string CheckImageDigest(const std::string& input)
{
    std::uint8_t digest[32];
    std::size_t offset = 0;
    const auto* raw = reinterpret_cast<const std::uint8_t*>(input.data());
    if (proof::FileOffsetOf(raw, input.size(), Word(input, 0), 32, &offset) &&
        (offset > input.size() || input.size() - offset < 32))
        return "an offset outside the file";
    (void)proof::ImageDigest(raw, input.size(), Word(input, 4) % (input.size() + 64), digest);

    const std::string image = SmallImage();
    std::uint8_t base[32], changed[32];
    if (!proof::FileOffsetOf(reinterpret_cast<const std::uint8_t*>(image.data()), image.size(), 0x1100, 32, &offset) ||
        offset != 0x300)
        return "the field's offset is wrong";
    if (!proof::ImageDigest(reinterpret_cast<const std::uint8_t*>(image.data()), image.size(), 0x300, base))
        return "the small image was refused";
    std::string other = image + std::string(input.size() % 64, 'x'); // what signing appends
    const std::size_t at = Word(input, 8) % other.size();
    other[at] = static_cast<char>(other[at] ^ (1 | static_cast<unsigned char>(input.empty() ? 1 : input[0])));
    const bool ignored = (at >= 0x58 + 64 && at < 0x58 + 68) || (at >= 0x58 + 128 && at < 0x58 + 136) ||
                         (at >= 0x300 && at < 0x320) || at >= 0x400;
    if (!proof::ImageDigest(reinterpret_cast<const std::uint8_t*>(other.data()), other.size(), 0x300, changed))
        return ignored || at < 0x200 ? "" : "refused after a change in the data";
    if ((std::memcmp(base, changed, 32) == 0) != ignored)
        return ignored ? "a byte it leaves out changed the digest" : "a changed byte left the digest as it was";
    return "";
}

// SHA-256 against FIPS 180-4's examples.
bool ShaKnownAnswers()
{
    const struct {
        std::string text;
        const char* digest;
    } cases[] = {{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                 {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                 {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                  "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
                 {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}};
    for (const auto& c : cases) {
        proof::CSha256 sha;
        // In uneven pieces, across the blocks' edges.
        for (std::size_t i = 0; i < c.text.size(); i += 37) sha.Add(c.text.data() + i, std::min<std::size_t>(37, c.text.size() - i));
        std::uint8_t d[32];
        sha.Finish(d);
        if (Hex(d) != c.digest) {
            std::fprintf(stderr, "sha256 of %zu bytes: %s, not %s\n", c.text.size(), Hex(d).c_str(), c.digest);
            return false;
        }
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    const std::vector<fuzz::Target> targets = {
        {"int-parse",
         {"3390", "03390", " -12 ", "+7\t", "2147483647", "2147483648", "-2147483648", "-2147483649", "4294967306",
          "99999999999999999999", "", "-", " ", "3a", "1 2", "00000000000000000000000042"},
         "0123456789 \t+-9",
         CheckParse},
        {"decipher-trip", {"", "a", "http://tavik.test", std::string("\0\x80\xff", 3), "修改为"}, "", CheckRoundTrip},
        {"decipher-any", {"", "A", "Ab", "AbC", "JzJzJ", std::string(255, 'J')}, "AJaz\x01\xff", CheckAnyStoredText},
        {"entry-text", {"", "\x3e\x0d", "\xff\xff\xff\x7f", "\0\0\0\x80"}, "", CheckEntryText},
        {"options", {"", "\x01\x04", "\x01\x04\x06\x08\x0d", "\x02", "\x03\x07\x0e"}, "", CheckOptions},
        {"block-rules",
         {"", "v2.31|Action=Block|Active=TRUE|Dir=In|Protocol=6|LPort=3000-4000|Name=x|",
          "v2.31|Action=Block|Active=TRUE|Dir=In|LPort=3390|RA4=10.0.0.0/8|", "v2|Action=Block|Dir=In|Protocol=999|",
          "\x06\x03\x07", "\x02"},
         "|=-,*", CheckBlockRules},
        {"image-digest", {"", SmallImage(), SmallImage().substr(0, 0x300), std::string("MZ\0\0", 4)}, "", CheckImageDigest},
    };
    if (!ShaKnownAnswers()) return 1;
    return fuzz::Run(argc, argv, targets);
}
