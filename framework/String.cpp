// Pure: no Win32 calls here, so this file also builds natively.
#include "String.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Storage layout: a header, then capacity + 1 bytes of text. The empty text
// shares one static header whose count is never changed, so CString() never
// allocates.
struct CString::Header {
    int refs;      // 0 only for the shared empty text
    int length;
    int capacity;
    char* text() noexcept { return reinterpret_cast<char*>(this + 1); }
};

namespace {
struct EmptyRep {
    int refs = 0, length = 0, capacity = 0;
    char text[4] = {};
} g_empty;

[[noreturn]] void OutOfMemory()
{
    // A text that cannot be stored is not recoverable for a dialog program.
    std::abort();
}
} // namespace

CString::Header* CString::header() const noexcept
{
    return reinterpret_cast<Header*>(m_data) - 1;
}

CString::CString() noexcept : m_data(g_empty.text) {}

CString::CString(const char* text) : m_data(g_empty.text)
{
    if (text) Assign(text, static_cast<int>(std::strlen(text)));
}

CString::CString(const char* text, int length) : m_data(g_empty.text)
{
    if (text && length > 0) Assign(text, length);
}

CString::CString(const CString& other) noexcept : m_data(other.m_data)
{
    if (header()->refs > 0) ++header()->refs;
}

CString::CString(CString&& other) noexcept : m_data(other.m_data)
{
    other.m_data = g_empty.text;
}

CString::~CString() { Release(); }

CString& CString::operator=(const CString& other) noexcept
{
    if (m_data != other.m_data) {
        Release();
        m_data = other.m_data;
        if (header()->refs > 0) ++header()->refs;
    }
    return *this;
}

CString& CString::operator=(CString&& other) noexcept
{
    if (this != &other) {
        Release();
        m_data = other.m_data;
        other.m_data = g_empty.text;
    }
    return *this;
}

CString& CString::operator=(const char* text)
{
    // text may point into this very string, so build the copy first.
    CString copy(text);
    return *this = static_cast<CString&&>(copy);
}

int CString::GetLength() const noexcept { return header()->length; }

int CString::ShareCount() const noexcept { return header()->refs; }

void CString::Release() noexcept
{
    Header* h = header();
    if (h->refs > 0 && --h->refs == 0) std::free(h);
    m_data = g_empty.text;
}

void CString::Empty() noexcept { Release(); }

// Gives this value storage of its own with room for minCapacity bytes,
// keeping the current text.
void CString::MakeUnique(int minCapacity)
{
    Header* h = header();
    if (h->refs == 1 && h->capacity >= minCapacity) return;
    int capacity = minCapacity;
    if (h->refs == 1 && capacity < h->capacity * 2) capacity = h->capacity * 2;
    if (capacity < 15) capacity = 15;
    auto* fresh = static_cast<Header*>(std::malloc(sizeof(Header) + static_cast<size_t>(capacity) + 1));
    if (!fresh) OutOfMemory();
    fresh->refs = 1;
    fresh->length = h->length;
    fresh->capacity = capacity;
    std::memcpy(fresh->text(), m_data, static_cast<size_t>(h->length) + 1);
    Release();
    m_data = fresh->text();
}

void CString::Assign(const char* text, int length)
{
    CString fresh;
    fresh.MakeUnique(length);
    std::memcpy(fresh.m_data, text, static_cast<size_t>(length));
    fresh.m_data[length] = '\0';
    fresh.header()->length = length;
    *this = static_cast<CString&&>(fresh);
}

void CString::Append(const char* text, int length)
{
    if (length <= 0) return;
    int old = GetLength();
    if (text >= m_data && text <= m_data + old) {
        // Appending part of ourselves: copy it out before the storage moves.
        CString part(text, length);
        Append(part.m_data, length);
        return;
    }
    MakeUnique(old + length);
    std::memcpy(m_data + old, text, static_cast<size_t>(length));
    m_data[old + length] = '\0';
    header()->length = old + length;
}

void CString::SetAt(int index, char ch)
{
    MakeUnique(GetLength());
    m_data[index] = ch;
}

CString& CString::operator+=(const CString& text)
{
    Append(text.m_data, text.GetLength());
    return *this;
}

CString& CString::operator+=(const char* text)
{
    if (text) Append(text, static_cast<int>(std::strlen(text)));
    return *this;
}

CString& CString::operator+=(char ch)
{
    Append(&ch, 1);
    return *this;
}

void CString::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

namespace {
// On Windows the system's own formatter (msvcrt), which knows every format
// the program uses: the C library's conforming one would add a fifth to the
// program's size. Elsewhere (the native fuzz build) the standard one.
int FormattedLength(const char* format, va_list args)
{
#if defined(_WIN32)
    return ::_vscprintf(format, args);
#else
    return std::vsnprintf(nullptr, 0, format, args);
#endif
}

void FormatInto(char* buffer, int length, const char* format, va_list args)
{
#if defined(_WIN32)
    ::_vsnprintf(buffer, static_cast<size_t>(length), format, args);
    buffer[length] = '\0';
#else
    std::vsnprintf(buffer, static_cast<size_t>(length) + 1, format, args);
#endif
}
} // namespace

void CString::FormatV(const char* format, va_list args)
{
    va_list probe;
    va_copy(probe, args);
    int length = FormattedLength(format, probe);
    va_end(probe);
    if (length <= 0) {
        Empty();
        return;
    }
    CString fresh;
    fresh.MakeUnique(length);
    FormatInto(fresh.m_data, length, format, args);
    fresh.header()->length = length;
    *this = static_cast<CString&&>(fresh);
}

char* CString::GetBuffer(int minLength)
{
    MakeUnique(minLength < GetLength() ? GetLength() : minLength);
    return m_data;
}

void CString::ReleaseBuffer(int newLength)
{
    Header* h = header();
    if (h->refs == 0) return; // never given a buffer of its own
    if (newLength < 0) {
        const void* nul = std::memchr(m_data, '\0', static_cast<size_t>(h->capacity));
        newLength = nul ? static_cast<int>(static_cast<const char*>(nul) - m_data) : h->capacity;
    }
    if (newLength > h->capacity) newLength = h->capacity;
    m_data[newLength] = '\0';
    h->length = newLength;
}

CString operator+(const CString& left, const CString& right)
{
    CString result(left);
    result += right;
    return result;
}

CString operator+(const CString& left, const char* right)
{
    CString result(left);
    result += right;
    return result;
}

CString Formatted(const char* format, ...)
{
    CString text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    return text;
}

CString operator+(const char* left, const CString& right)
{
    CString result(left);
    result += right;
    return result;
}

bool operator==(const CString& left, const CString& right) noexcept
{
    return left.GetLength() == right.GetLength() &&
           std::memcmp(static_cast<const char*>(left), static_cast<const char*>(right),
                       static_cast<size_t>(left.GetLength())) == 0;
}

bool operator==(const CString& left, const char* right) noexcept
{
    return std::strcmp(left, right ? right : "") == 0;
}
