// The COM and automation functions that only a change needs (the firewall's
// rules), from ole32 and oleaut32: loaded from the system folder when first
// used rather than at start.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

struct CComFunctions {
    HRESULT(WINAPI* CoInitializeEx)(LPVOID, DWORD);
    void(WINAPI* CoUninitialize)();
    HRESULT(WINAPI* CoCreateInstance)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
    HRESULT(WINAPI* CoCreateGuid)(GUID*);
    int(WINAPI* StringFromGUID2)(REFGUID, LPOLESTR, int);
    BSTR(WINAPI* SysAllocString)(const OLECHAR*);
    void(WINAPI* SysFreeString)(BSTR);
    void(WINAPI* VariantInit)(VARIANTARG*);
    HRESULT(WINAPI* VariantClear)(VARIANTARG*);
    // Not needed by everything, and so not required: nullptr when missing.
    HRESULT(WINAPI* CoSetProxyBlanket)(IUnknown*, DWORD, DWORD, OLECHAR*, DWORD, DWORD, RPC_AUTH_IDENTITY_HANDLE, DWORD);
};

// All of them, or nullptr when a DLL or a function cannot be had; *missing
// then names the DLL.
const CComFunctions* ComFunctions(const char** missing = nullptr) noexcept;
