#include "ComFunctions.h"

#include "SystemLibrary.h"

namespace {
CSystemLibrary g_ole32("ole32.dll");
CSystemLibrary g_oleaut32("oleaut32.dll");
CComFunctions g_functions;
bool g_resolved = false;

template <class Fn>
bool Resolve(CSystemLibrary& library, const char* name, Fn& slot)
{
    slot = library.Get<Fn>(name);
    return slot != nullptr;
}
} // namespace

const CComFunctions* ComFunctions(const char** missing) noexcept
{
    if (g_resolved) return &g_functions;
    CComFunctions& f = g_functions;
    const bool ole = Resolve(g_ole32, "CoInitializeEx", f.CoInitializeEx) &&
                     Resolve(g_ole32, "CoUninitialize", f.CoUninitialize) &&
                     Resolve(g_ole32, "CoCreateInstance", f.CoCreateInstance) &&
                     Resolve(g_ole32, "CoCreateGuid", f.CoCreateGuid) &&
                     Resolve(g_ole32, "StringFromGUID2", f.StringFromGUID2);
    const bool automation = ole && Resolve(g_oleaut32, "SysAllocString", f.SysAllocString) &&
                            Resolve(g_oleaut32, "SysFreeString", f.SysFreeString) &&
                            Resolve(g_oleaut32, "VariantInit", f.VariantInit) &&
                            Resolve(g_oleaut32, "VariantClear", f.VariantClear);
    if (ole) (void)Resolve(g_ole32, "CoSetProxyBlanket", f.CoSetProxyBlanket);
    // Tried again next time: a DLL that could not be loaded may be later.
    g_resolved = automation;
    if (!g_resolved && missing) *missing = ole ? g_oleaut32.Name() : g_ole32.Name();
    return g_resolved ? &g_functions : nullptr;
}
