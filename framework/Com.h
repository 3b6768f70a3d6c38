// COM on this thread, interface pointers and BSTRs, each owned exactly once.
#pragma once

#include <windows.h>

#include <cwchar>

#include "ComFunctions.h"

// COM initialised on this thread (single-threaded apartment) for as long as
// the object lives, and released with it when this object initialised it.
// Without ole32 and oleaut32 it is not usable.
class CComScope {
public:
    CComScope() noexcept
        : m_com(ComFunctions()),
          m_hr(m_com ? m_com->CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) : HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND))
    {
    }
    CComScope(const CComScope&) = delete;
    CComScope& operator=(const CComScope&) = delete;
    ~CComScope()
    {
        if (SUCCEEDED(m_hr)) m_com->CoUninitialize();
    }
    // COM can be used: initialised now, before, or before in another model.
    bool Ok() const noexcept { return SUCCEEDED(m_hr) || m_hr == RPC_E_CHANGED_MODE; }
    HRESULT Result() const noexcept { return m_hr; }

private:
    const CComFunctions* m_com;
    HRESULT m_hr;
};

// One reference to an interface, released once.
template <class T>
class CComPtr {
public:
    CComPtr() noexcept = default;
    CComPtr(const CComPtr&) = delete;
    CComPtr& operator=(const CComPtr&) = delete;
    CComPtr(CComPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    CComPtr& operator=(CComPtr&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_p = other.m_p;
            other.m_p = nullptr;
        }
        return *this;
    }
    ~CComPtr() { Reset(); }

    T* Get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

    // For out-parameters: releases what is held and hands out the slot.
    T** Put() noexcept
    {
        Reset();
        return &m_p;
    }
    void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }
    void Reset() noexcept
    {
        if (m_p) m_p->Release();
        m_p = nullptr;
    }

private:
    T* m_p = nullptr;
};

// One BSTR, freed once. A null BSTR reads as the empty text, as COM has it.
class CBstr {
public:
    CBstr() noexcept = default;
    explicit CBstr(const wchar_t* text) noexcept
    {
        if (const CComFunctions* com = ComFunctions()) m_b = com->SysAllocString(text);
    }
    CBstr(const CBstr&) = delete;
    CBstr& operator=(const CBstr&) = delete;
    ~CBstr() { Free(); }

    BSTR Get() const noexcept { return m_b; }
    const wchar_t* Text() const noexcept { return m_b ? m_b : L""; }
    BSTR* Put() noexcept
    {
        Free();
        return &m_b;
    }
    bool Is(const wchar_t* text) const noexcept { return std::wcscmp(Text(), text) == 0; }

private:
    // A BSTR only exists where oleaut32 was loaded.
    void Free() noexcept
    {
        if (m_b) ComFunctions()->SysFreeString(m_b);
        m_b = nullptr;
    }
    BSTR m_b = nullptr;
};
