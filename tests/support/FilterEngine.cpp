#include "FilterEngine.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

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
