// The stand-in filter engine's store, a text file in the prefix that its
// DLL writes and the tests and the wineserver's preloaded library read:
//   next-id N
//   provider KEY flags=F boot=B name=TEXT
//   sublayer KEY provider=KEY|- weight=W flags=F boot=B name=TEXT
//   filter KEY id=N layer=KEY sublayer=KEY provider=KEY|- weight=uint8:W|uint64:W|empty
//          action=block|permit flags=F boot=B port=P|- user=SDDL|- name=TEXT
//   service NAME sids=SID,SID,... argv=ARG<TAB>ARG...
// one object a line, keys as {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx} in
// lower case, texts in UTF-8 to the line's end. A service line says which
// SIDs a service's token would carry on Windows (its account's, SERVICE,
// and its own where its SID type puts it there), and the command line the
// service manager starts it with.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace wfp_store {
// Under the prefix's C: drive; the wineserver's library finds it from
// WINEPREFIX.
inline constexpr char kFolder[] = "C:\\tavik-standin-wfp";
inline constexpr char kStore[] = "C:\\tavik-standin-wfp\\store.txt";
// Each refusal and each exemption that the wineserver's library made, the
// first of each kind for a process: "refused bind4 3389 ARGV0" or
// "allowed listen6 3389 ARGV0".
inline constexpr char kDecisions[] = "C:\\tavik-standin-wfp\\decisions.txt";
// Its switches: DWORDs OpenFails, FilterAddFails (with FilterAddFailsAt, the
// how-manyeth add of a transaction, 1 unless set), CommitFails and
// DeleteFails make those calls fail with that error.
inline constexpr char kSwitchKey[] = "SOFTWARE\\Tavik Tests\\Wfp";

inline std::string KeyText(const GUID& g)
{
    char text[40];
    std::snprintf(text, sizeof text, "{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// The layers the stand-in knows, by their documented keys.
inline constexpr char kBind4[] = "{1247d66d-0b60-4a15-8d44-7155d0f53a0c}";
inline constexpr char kBind6[] = "{55a650e1-5f0a-4eca-a653-88f53b26aa8c}";
inline constexpr char kListen4[] = "{88bb5dad-76d7-4227-9c71-df0a3ed7be7e}";
inline constexpr char kListen6[] = "{7ac9de24-17dd-4814-b4bd-a9fbc95a321b}";
// And the conditions.
inline constexpr char kLocalPort[] = "{0c1ba1af-5765-453f-af22-a8f791ac775b}";
inline constexpr char kUserId[] = "{af043a0a-b34d-4f86-979c-c90371af6e66}";
} // namespace wfp_store
