/*
 * Decides whether a firewall rule stops inbound TCP connections to one port. ParseRuleText turns a
 * rule's text form into CRuleFacts, and MatchBlock weighs such facts, whatever their source,
 * against the port and the profiles in force. LocalPortsCover answers the port part by splitting
 * the list at commas and testing each item.
 */
#include "BlockRules.h"

#include <cstring>

namespace {
bool Blank(char c) { return c == ' ' || c == '\t'; }

// A decimal port of [from, to) with blanks around it; false for anything else.
bool ReadPort(const char* from, const char* to, long* port)
{
    while (from < to && Blank(*from)) ++from;
    while (to > from && Blank(to[-1])) --to;
    // Five digits at most keep value at or below 99999, so the sum cannot overflow a long.
    if (from == to || to - from > 5) return false;
    long value = 0;
    for (const char* p = from; p < to; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
    }
    *port = value;
    // *port is written even for a number such as 70000 that is then refused, so callers may use it
    // only on true.
    return value <= 65535;
}

// One item of a list: "*", a port or a range.
bool ItemCovers(const char* from, const char* to, int port)
{
    while (from < to && Blank(*from)) ++from;
    while (to > from && Blank(to[-1])) --to;
    if (to - from == 1 && *from == '*') return true;
    const char* dash = from;
    while (dash < to && *dash != '-') ++dash;
    long low = 0, high = 0;
    if (dash == to) return ReadPort(from, to, &low) && low == port;
    // Both ends are included: "3380-3400" covers 3389. A missing end, as in "3380-", fails
    // ReadPort, and a reversed range covers nothing.
    return ReadPort(from, dash, &low) && ReadPort(dash + 1, to, &high) && low <= port && port <= high;
}

// Compares a span that has no terminator of its own. Checking the length first keeps "RA42" from
// passing as "RA4".
bool Is(const char* from, const char* to, const char* word)
{
    const std::size_t n = std::strlen(word);
    return static_cast<std::size_t>(to - from) == n && std::strncmp(from, word, n) == 0;
}
} // namespace

bool LocalPortsCover(const char* ports, int port)
{
    if (!ports) return true;
    const char* p = ports;
    while (Blank(*p)) ++p;
    // Null, empty and all-blank text mean any port. An empty item inside a list, such as after a
    // trailing comma, covers nothing.
    if (!*p) return true;
    for (const char* item = ports;;) {
        const char* end = item;
        while (*end && *end != ',') ++end;
        if (ItemCovers(item, end, port)) return true;
        if (!*end) return false;
        item = end + 1;
    }
}

// Walks the name=value fields between bars and skips names it does not know. *rule is reset first,
// so absent fields keep their defaults; on false it may be partly filled and must not be used.
bool ParseRuleText(const char* text, CRuleFacts* rule)
{
    *rule = CRuleFacts{};
    if (!text || text[0] != 'v' || text[1] < '0' || text[1] > '9') return false;
    const char* field = std::strchr(text, '|');
    if (!field) return false;
    long profiles = 0;
    bool action = false, direction = false;
    CString ports;
    for (++field; *field;) {
        const char* end = std::strchr(field, '|');
        if (!end) end = field + std::strlen(field);
        const char* equals = field;
        while (equals < end && *equals != '=') ++equals;
        if (equals < end) {
            const char* value = equals + 1;
            CString v(value, static_cast<int>(end - value));
            if (Is(field, equals, "Action")) {
                action = true;
                rule->block = v == "Block";
            } else if (Is(field, equals, "Active")) {
                rule->enabled = v == "TRUE";
            } else if (Is(field, equals, "Dir")) {
                direction = true;
                rule->inbound = v == "In";
            } else if (Is(field, equals, "Protocol")) {
                long protocol = 0;
                // ReadPort serves as a plain number reader here; its own limit is 65535, hence the
                // second check.
                if (!ReadPort(value, end, &protocol) || protocol > 256) return false;
                rule->protocol = protocol;
            } else if (Is(field, equals, "Profile")) {
                // The field may repeat, so the bits add up: Domain and Private give 1 | 2 = 3. An
                // unknown name adds nothing.
                profiles |= v == "Domain" ? kProfileDomain : v == "Private" ? kProfilePrivate : v == "Public" ? kProfilePublic : 0;
            } else if (Is(field, equals, "LPort")) {
                // One field per port or range.
                if (!ports.IsEmpty()) ports += ",";
                ports += v;
            } else if (Is(field, equals, "LPort2_10")) {
                // Keywords of newer versions: no numbered port, but a port all the same.
                if (!ports.IsEmpty()) ports += ",";
                // The word keeps the list from being empty, which would mean any port. ReadPort
                // refuses it, so it covers no number.
                ports += "keyword";
            } else if (Is(field, equals, "RA4") || Is(field, equals, "RA6") || Is(field, equals, "RA42") ||
                       Is(field, equals, "RA62") || Is(field, equals, "IF") || Is(field, equals, "IFType")) {
                if (!(Is(field, equals, "IFType") && v == "All")) rule->narrowed = true;
            } else if (Is(field, equals, "Name")) {
                rule->name = v;
            }
        }
        // Ends a text without a closing bar; with one, the loop condition ends it at the
        // terminator.
        if (!*end) break;
        field = end + 1;
    }
    if (!action || !direction) return false;
    // Zero means no known profile was named, and the default of all profiles stays.
    if (profiles) rule->profiles = profiles;
    rule->localPorts = ports;
    return true;
}

BlockMatch MatchBlock(const CRuleFacts& rule, int port, long profilesInForce)
{
    if (!rule.enabled || !rule.inbound || !rule.block) return BlockMatch::None;
    if (rule.protocol != 6 && rule.protocol != kAnyProtocol) return BlockMatch::None;
    // One shared bit is enough: a rule for 1 | 2 = 3 does not match when only 4 is in force, but
    // does for 2.
    if (!(rule.profiles & profilesInForce)) return BlockMatch::None;
    // A rule for any protocol has no ports: it covers them all.
    if (rule.protocol == 6 && !LocalPortsCover(rule.localPorts, port)) return BlockMatch::None;
    return rule.narrowed ? BlockMatch::Narrowed : BlockMatch::Blocks;
}
