// A DLL of the system's that only some paths need: loaded when first used,
// from the system folder by its full path (never found by search), and kept
// for the rest of the run.
#pragma once

#include <windows.h>

// Keeps every DLL that this process loads by name, and every DLL those
// import, to the system folder: a DLL planted beside the program (in a
// Downloads folder, say) never runs with an administrator's rights. Called
// first thing by both programs.
void RestrictDllSearch() noexcept;

class CSystemLibrary {
public:
    explicit constexpr CSystemLibrary(const char* name) noexcept : m_name(name) {}
    CSystemLibrary(const CSystemLibrary&) = delete;
    CSystemLibrary& operator=(const CSystemLibrary&) = delete;

    // Loads it if that has not happened yet; false when it cannot be loaded.
    bool Load() noexcept;
    const char* Name() const noexcept { return m_name; }

    // The exported function as Fn, or nullptr when the DLL or the function
    // is not there.
    template <class Fn>
    Fn Get(const char* function) noexcept
    {
        // Through an integer: a function pointer of another type, without
        // the warnings a direct cast gives.
        return reinterpret_cast<Fn>(reinterpret_cast<UINT_PTR>(Proc(function)));
    }

private:
    FARPROC Proc(const char* function) noexcept;

    const char* m_name;
    HMODULE m_module = nullptr;
};
