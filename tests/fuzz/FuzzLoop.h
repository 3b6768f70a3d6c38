// A small mutation fuzzer with fixed seeds: each target starts from its seed
// inputs and mutates them with a deterministic generator, for a time budget
// or a number of iterations, and reports every input its check rejects.
//   --seconds S     budget for all targets together (default 3)
//   --iterations N  per target, instead of a time budget
//   --seed N        the generator's seed (default fixed)
//   --target NAME   only that target
// Prints one line per target with its iterations and findings; exits 1 when
// anything was found.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace fuzz {
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    std::uint64_t Next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return m_state;
    }
    std::size_t Below(std::size_t n) { return n ? static_cast<std::size_t>(Next() % n) : 0; }

private:
    std::uint64_t m_state;
};

struct Target {
    const char* name;
    std::vector<std::string> seeds;
    // Bytes worth inserting often, besides random ones.
    std::string alphabet;
    // "" when the input passes, else what is wrong.
    std::function<std::string(const std::string&)> check;
    std::size_t maxLength = 256;
};

inline std::string Mutate(Random& r, const Target& t, const std::vector<std::string>& pool)
{
    std::string s = pool[r.Below(pool.size())];
    const int steps = 1 + static_cast<int>(r.Below(4));
    for (int i = 0; i < steps; ++i) {
        const std::size_t at = r.Below(s.size() + 1);
        switch (r.Below(7)) {
        case 0: if (!s.empty()) s[r.Below(s.size())] ^= static_cast<char>(1u << r.Below(8)); break;
        case 1: if (!s.empty()) s[r.Below(s.size())] = static_cast<char>(r.Next()); break;
        case 2: s.insert(at, 1, static_cast<char>(r.Next())); break;
        case 3:
            if (!t.alphabet.empty()) s.insert(at, 1 + r.Below(8), t.alphabet[r.Below(t.alphabet.size())]);
            break;
        case 4: if (at < s.size()) s.erase(at, 1 + r.Below(s.size() - at)); break;
        case 5: if (at < s.size()) s.insert(r.Below(s.size() + 1), s.substr(at, 1 + r.Below(s.size() - at))); break;
        case 6: {
            const std::string& other = pool[r.Below(pool.size())];
            s = s.substr(0, at) + other.substr(r.Below(other.size() + 1));
            break;
        }
        }
    }
    if (s.size() > t.maxLength) s.resize(t.maxLength);
    return s;
}

inline std::string Hex(const std::string& s)
{
    std::string out;
    char b[4];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

inline int Run(int argc, char** argv, const std::vector<Target>& targets)
{
    double seconds = 3;
    long long iterations = 0;
    std::uint64_t seed = 0x7A71C5EEDull;
    const char* only = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--iterations")) iterations = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seed")) seed = std::strtoull(argv[i + 1], nullptr, 0);
        else if (!std::strcmp(argv[i], "--target")) only = argv[i + 1];
    }
    std::size_t chosen = 0;
    for (const Target& t : targets) chosen += !only || !std::strcmp(only, t.name);
    int failed = 0;
    for (const Target& t : targets) {
        if (only && std::strcmp(only, t.name)) continue;
        Random random(seed ^ std::hash<std::string>()(t.name));
        std::vector<std::string> pool = t.seeds;
        std::set<std::string> kinds; // one finding of each kind is enough
        long long n = 0, found = 0;
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::duration<double>(seconds / static_cast<double>(chosen ? chosen : 1));
        auto more = [&] { return iterations ? n < iterations : std::chrono::steady_clock::now() < end; };
        for (const std::string& s : t.seeds) {
            std::string why = t.check(s);
            ++n;
            if (!why.empty() && kinds.insert(why).second) {
                ++found;
                std::printf("  %s: seed %s: %s\n", t.name, Hex(s).c_str(), why.c_str());
            }
        }
        while (more()) {
            std::string input = Mutate(random, t, pool);
            std::string why = t.check(input);
            ++n;
            if (!why.empty()) {
                ++found;
                if (kinds.insert(why).second) std::printf("  %s: input %s: %s\n", t.name, Hex(input).c_str(), why.c_str());
            } else if (pool.size() < 512 && random.Below(16) == 0) {
                pool.push_back(input);
            }
        }
        std::printf("%-18s %10lld iterations, %lld findings\n", t.name, n, found);
        failed |= found != 0;
    }
    std::fflush(stdout);
    return failed;
}
} // namespace fuzz
