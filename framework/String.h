// CString: a narrow text in the ANSI code page, shared by reference count and
// separated on the first write. Lengths count bytes, not characters.
#pragma once

#include <cstdarg>
#include <cstddef>

class CString {
public:
    CString() noexcept;
    CString(const char* text);
    CString(const char* text, int length);
    CString(const CString& other) noexcept;
    CString(CString&& other) noexcept;
    ~CString();

    CString& operator=(const CString& other) noexcept;
    CString& operator=(CString&& other) noexcept;
    CString& operator=(const char* text);

    int GetLength() const noexcept;
    bool IsEmpty() const noexcept { return GetLength() == 0; }
    operator const char*() const noexcept { return m_data; }
    char GetAt(int index) const noexcept { return m_data[index]; }
    char operator[](int index) const noexcept { return m_data[index]; }

    void Empty() noexcept;
    void SetAt(int index, char ch);
    CString& operator+=(const CString& text);
    CString& operator+=(const char* text);
    CString& operator+=(char ch);

    // printf-style; the result replaces the text.
    void Format(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    void FormatV(const char* format, va_list args);

    // The string-table text with this identifier from the program's resources,
    // or "" when there is none. Returns whether a text was found.
    bool LoadString(unsigned id);

    // Direct access for Win32 calls that fill a buffer. ReleaseBuffer takes the
    // length up to the first NUL (or the given one).
    char* GetBuffer(int minLength);
    void ReleaseBuffer(int newLength = -1);

    // How many values share this text's storage (1 when it owns it alone, 0 for "").
    int ShareCount() const noexcept;

private:
    struct Header;
    Header* header() const noexcept;
    void Assign(const char* text, int length);
    void Append(const char* text, int length);
    void MakeUnique(int minCapacity);
    void Release() noexcept;

    char* m_data;
};

CString operator+(const CString& left, const CString& right);
CString operator+(const CString& left, const char* right);
CString operator+(const char* left, const CString& right);
// A text formatted as by CString::Format, as a value.
CString Formatted(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
bool operator==(const CString& left, const CString& right) noexcept;
bool operator==(const CString& left, const char* right) noexcept;
inline bool operator!=(const CString& left, const CString& right) noexcept { return !(left == right); }
inline bool operator!=(const CString& left, const char* right) noexcept { return !(left == right); }
