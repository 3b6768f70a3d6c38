#include "FilterEngine.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include <fwpmu.h>

#include "../wfp/StoreFormat.h"
#include "Registry.h"
#include "WinePath.h"

namespace wfp_test {
namespace {
const char kOverrides[] = "Software\\Wine\\DllOverrides";
const char* const kSwitches[] = {"OpenFails", "FilterAddFails", "FilterAddFailsAt", "CommitFails", "DeleteFails"};

std::string FileText(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void SetOverride(const char* order)
{
    HKEY key = nullptr;
    if (::RegCreateKeyExA(HKEY_CURRENT_USER, kOverrides, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        throw std::runtime_error("cannot open Wine's DLL overrides");
    const LONG status = ::RegSetValueExA(key, "fwpuclnt", 0, REG_SZ, reinterpret_cast<const BYTE*>(order),
                                         static_cast<DWORD>(std::strlen(order) + 1));
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS) throw std::runtime_error("cannot set the DLL override for fwpuclnt");
}

std::string Field(const std::string& line, const char* name)
{
    const std::string tag = std::string(" ") + name + "=";
    size_t at = line.find(tag);
    if (at == std::string::npos) return "";
    at += tag.size();
    if (!std::strcmp(name, "name")) return line.substr(at);
    return line.substr(at, line.find(' ', at) - at);
}

std::string Second(const std::string& line)
{
    const size_t at = line.find(' ') + 1;
    return line.substr(at, line.find(' ', at) - at);
}
} // namespace

void Use(Engine engine)
{
    if (engine == Engine::StandIn) {
        // In the system folder, where the programs look for it; a 32-bit
        // process writes there into the 32-bit one. Left as it is when the
        // same (a program that has it loaded keeps it from being written).
        const std::string standIn = WinePath(TAVIK_STANDIN_FWPUCLNT);
        char system[MAX_PATH];
        ::GetSystemDirectoryA(system, MAX_PATH);
        const std::string target = std::string(system) + "\\fwpuclnt.dll";
        if (FileText(standIn.c_str()) != FileText(target.c_str()) && !::CopyFileA(standIn.c_str(), target.c_str(), FALSE))
            throw std::runtime_error("cannot put the stand-in filter engine in " + target + ": error " +
                                     std::to_string(::GetLastError()));
        SetOverride("native");
    } else {
        SetOverride("builtin");
    }
}

bool StandInInUse()
{
    HKEY key = nullptr;
    char value[32] = "";
    DWORD size = sizeof value - 1, type = 0;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, kOverrides, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    const bool read = ::RegQueryValueExA(key, "fwpuclnt", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
                          ERROR_SUCCESS && type == REG_SZ;
    ::RegCloseKey(key);
    return read && !std::strncmp(value, "native", 6);
}

void Fail(const char* what, DWORD error)
{
    if (error) reg::SetDword(wfp_store::kSwitchKey, what, error);
    else reg::DeleteValue(wfp_store::kSwitchKey, what);
}

void Clear()
{
    for (const char* name : kSwitches) reg::DeleteValue(wfp_store::kSwitchKey, name);
    ::DeleteFileA(wfp_store::kStore);
    ::DeleteFileA(wfp_store::kDecisions);
}

Store Read()
{
    Store s;
    std::istringstream in(FileText(wfp_store::kStore));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const unsigned flags = static_cast<unsigned>(std::strtoul(Field(line, "flags").c_str(), nullptr, 10));
        if (!line.compare(0, 9, "provider ")) {
            s.providers.push_back({Second(line), Field(line, "name"), flags});
        } else if (!line.compare(0, 9, "sublayer ")) {
            SubLayer l{Second(line), Field(line, "provider"), Field(line, "name"), 0, flags};
            l.weight = static_cast<unsigned>(std::strtoul(Field(line, "weight").c_str(), nullptr, 10));
            s.sublayers.push_back(l);
        } else if (!line.compare(0, 7, "filter ")) {
            Filter f;
            f.key = Second(line);
            f.id = std::strtoull(Field(line, "id").c_str(), nullptr, 10);
            f.layer = Field(line, "layer");
            f.sublayer = Field(line, "sublayer");
            f.provider = Field(line, "provider");
            f.weight = Field(line, "weight");
            f.action = Field(line, "action");
            f.port = Field(line, "port");
            f.user = Field(line, "user");
            f.name = Field(line, "name");
            f.flags = flags;
            s.filters.push_back(f);
        }
    }
    return s;
}

const char* const kLayers[4] = {"{1247d66d-0b60-4a15-8d44-7155d0f53a0c}", "{55a650e1-5f0a-4eca-a653-88f53b26aa8c}",
                                "{88bb5dad-76d7-4227-9c71-df0a3ed7be7e}", "{7ac9de24-17dd-4814-b4bd-a9fbc95a321b}"};

std::set<std::string> Granted(const std::string& sddl, bool* denies)
{
    static const std::pair<const char*, const char*> aliases[] = {{"SY", "S-1-5-18"}, {"NS", "S-1-5-20"},
                                                                  {"LS", "S-1-5-19"}, {"WD", "S-1-1-0"},
                                                                  {"BA", "S-1-5-32-544"}, {"BU", "S-1-5-32-545"},
                                                                  {"AU", "S-1-5-11"}};
    std::set<std::string> sids;
    *denies = false;
    size_t at = sddl.find("D:");
    while (at != std::string::npos && (at = sddl.find('(', at)) != std::string::npos) {
        const size_t end = sddl.find(')', at);
        std::vector<std::string> parts;
        std::istringstream ace(sddl.substr(at + 1, end - at - 1));
        for (std::string part; std::getline(ace, part, ';');) parts.push_back(part);
        at = end;
        if (parts.size() < 6) continue;
        if (parts[0] == "D") *denies = true;
        // Windows writes FWP_ACTRL_MATCH_FILTER as the directory right CC.
        const bool match = parts[2] == "CC" || parts[2] == "0x1";
        if (parts[0] != "A" || !match) continue;
        std::string sid = parts[5];
        for (const auto& a : aliases)
            if (sid == a.first) sid = a.second;
        sids.insert(sid);
    }
    return sids;
}

void ExpectTavikSet(const Store& s, int port, const std::set<std::string>& exempt)
{
    ASSERT_EQ(s.providers.size(), 1u);
    EXPECT_EQ(s.providers[0].key, kProviderKey);
    EXPECT_EQ(s.providers[0].flags, 1u) << "persistent";
    ASSERT_EQ(s.sublayers.size(), 1u);
    EXPECT_EQ(s.sublayers[0].key, kSubLayerKey);
    EXPECT_EQ(s.sublayers[0].provider, kProviderKey);
    EXPECT_EQ(s.sublayers[0].weight, 0xFFFFu);
    EXPECT_EQ(s.sublayers[0].flags, 1u);
    ASSERT_EQ(s.filters.size(), 8u);
    std::set<std::string> keys;
    for (const char* layer : kLayers) {
        SCOPED_TRACE(layer);
        int permits = 0, blocks = 0;
        for (const Filter& f : s.filters) {
            if (f.layer != layer) continue;
            keys.insert(f.key);
            EXPECT_EQ(f.sublayer, kSubLayerKey);
            EXPECT_EQ(f.provider, kProviderKey);
            EXPECT_EQ(f.flags, 1u) << "persistent";
            EXPECT_EQ(f.port, std::to_string(port));
            if (f.action == "permit") {
                ++permits;
                EXPECT_EQ(f.weight, "uint8:15");
                bool denies = false;
                EXPECT_EQ(Granted(f.user, &denies), exempt) << f.user;
                EXPECT_FALSE(denies) << f.user;
            } else {
                ++blocks;
                EXPECT_EQ(f.action, "block");
                EXPECT_EQ(f.weight, "uint8:1");
                EXPECT_EQ(f.user, "-") << "the block is for everyone";
            }
        }
        EXPECT_EQ(permits, 1);
        EXPECT_EQ(blocks, 1);
    }
    EXPECT_EQ(keys.size(), 8u) << "a key of its own for each filter";
}

bool PlantOthersBlock(int port)
{
    HMODULE engine = ::LoadLibraryExA("fwpuclnt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!engine) return false;
    const auto get = [engine](const char* name) { return reinterpret_cast<UINT_PTR>(::GetProcAddress(engine, name)); };
    auto open = reinterpret_cast<DWORD(WINAPI*)(const wchar_t*, UINT32, void*, const FWPM_SESSION0*, HANDLE*)>(
        get("FwpmEngineOpen0"));
    auto provider = reinterpret_cast<DWORD(WINAPI*)(HANDLE, const FWPM_PROVIDER0*, PSECURITY_DESCRIPTOR)>(
        get("FwpmProviderAdd0"));
    auto subLayer = reinterpret_cast<DWORD(WINAPI*)(HANDLE, const FWPM_SUBLAYER0*, PSECURITY_DESCRIPTOR)>(
        get("FwpmSubLayerAdd0"));
    auto filter = reinterpret_cast<DWORD(WINAPI*)(HANDLE, const FWPM_FILTER0*, PSECURITY_DESCRIPTOR, UINT64*)>(
        get("FwpmFilterAdd0"));
    auto close = reinterpret_cast<DWORD(WINAPI*)(HANDLE)>(get("FwpmEngineClose0"));
    HANDLE session = nullptr;
    if (!open || !provider || !subLayer || !filter || !close ||
        open(nullptr, RPC_C_AUTHN_WINNT, nullptr, nullptr, &session) != ERROR_SUCCESS)
        return false;
    GUID providerKey = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}}, layerKey = {0x2, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
    const GUID filterKeys[2] = {{0x3, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}}, {0x4, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}}};
    const GUID layers[2] = {{0x1247d66d, 0x0b60, 0x4a15, {0x8d, 0x44, 0x71, 0x55, 0xd0, 0xf5, 0x3a, 0x0c}},
                            {0x55a650e1, 0x5f0a, 0x4eca, {0xa6, 0x53, 0x88, 0xf5, 0x3b, 0x26, 0xaa, 0x8c}}};
    wchar_t name[] = L"another product";
    FWPM_PROVIDER0 p{};
    p.providerKey = providerKey;
    p.displayData.name = name;
    p.flags = 1;
    FWPM_SUBLAYER0 l{};
    l.subLayerKey = layerKey;
    l.displayData.name = name;
    l.providerKey = &providerKey;
    l.flags = 1;
    bool ok = provider(session, &p, nullptr) == ERROR_SUCCESS && subLayer(session, &l, nullptr) == ERROR_SUCCESS;
    for (int i = 0; ok && i < 2; ++i) {
        FWPM_FILTER_CONDITION0 onPort{};
        onPort.fieldKey = {0x0c1ba1af, 0x5765, 0x453f, {0xaf, 0x22, 0xa8, 0xf7, 0x91, 0xac, 0x77, 0x5b}};
        onPort.matchType = FWP_MATCH_EQUAL;
        onPort.conditionValue.type = FWP_UINT16;
        onPort.conditionValue.uint16 = static_cast<UINT16>(port);
        FWPM_FILTER0 f{};
        f.filterKey = filterKeys[i];
        f.displayData.name = name;
        f.providerKey = &providerKey;
        f.subLayerKey = layerKey;
        f.layerKey = layers[i];
        f.flags = 1;
        f.numFilterConditions = 1;
        f.filterCondition = &onPort;
        f.action.type = FWP_ACTION_BLOCK;
        ok = filter(session, &f, nullptr, nullptr) == ERROR_SUCCESS;
    }
    close(session);
    return ok;
}

std::string Decisions() { return FileText(wfp_store::kDecisions); }

std::vector<std::string> Calls(const std::string& sharedLog)
{
    std::vector<std::string> calls;
    std::istringstream in(sharedLog);
    std::string line;
    while (std::getline(in, line))
        if (!line.compare(0, 4, "wfp ")) calls.push_back(line);
    return calls;
}
} // namespace wfp_test
