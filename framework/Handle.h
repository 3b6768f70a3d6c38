// Ownership of Win32 handles: CUniqueHandle owns exactly one handle and
// releases it once; CBorrowed names a handle that belongs to someone else.
#pragma once

#include <windows.h>

template <class Traits>
class CUniqueHandle {
public:
    using Handle = typename Traits::Handle;

    CUniqueHandle() noexcept = default;
    explicit CUniqueHandle(Handle h) noexcept : m_h(h) {}
    CUniqueHandle(const CUniqueHandle&) = delete;
    CUniqueHandle& operator=(const CUniqueHandle&) = delete;
    CUniqueHandle(CUniqueHandle&& other) noexcept : m_h(other.Detach()) {}
    CUniqueHandle& operator=(CUniqueHandle&& other) noexcept
    {
        if (this != &other) Reset(other.Detach());
        return *this;
    }
    ~CUniqueHandle() { Reset(); }

    Handle Get() const noexcept { return m_h; }
    explicit operator bool() const noexcept { return m_h != Traits::Invalid(); }

    // For out-parameters: releases what is held and hands out the slot.
    Handle* Put() noexcept
    {
        Reset();
        return &m_h;
    }
    void Reset(Handle h = Traits::Invalid()) noexcept
    {
        if (m_h != Traits::Invalid()) Traits::Close(m_h);
        m_h = h;
    }
    Handle Detach() noexcept
    {
        Handle h = m_h;
        m_h = Traits::Invalid();
        return h;
    }

private:
    Handle m_h = Traits::Invalid();
};

struct RegKeyTraits {
    using Handle = HKEY;
    static HKEY Invalid() noexcept { return nullptr; }
    static void Close(HKEY h) noexcept { RegCloseKey(h); }
};

struct GdiObjectTraits {
    using Handle = HGDIOBJ;
    static HGDIOBJ Invalid() noexcept { return nullptr; }
    static void Close(HGDIOBJ h) noexcept { DeleteObject(h); }
};

struct ServiceHandleTraits {
    using Handle = SC_HANDLE;
    static SC_HANDLE Invalid() noexcept { return nullptr; }
    static void Close(SC_HANDLE h) noexcept { CloseServiceHandle(h); }
};

using CRegKey = CUniqueHandle<RegKeyTraits>;
// The service control manager, or one service in it.
using CServiceHandle = CUniqueHandle<ServiceHandleTraits>;

// A handle that this code uses but must never destroy, such as a shared icon
// from LoadIcon or a window that belongs to the system.
template <class Handle>
class CBorrowed {
public:
    CBorrowed() noexcept = default;
    explicit CBorrowed(Handle h) noexcept : m_h(h) {}
    Handle Get() const noexcept { return m_h; }
    operator Handle() const noexcept { return m_h; }

private:
    Handle m_h = nullptr;
};
