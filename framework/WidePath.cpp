#include "WidePath.h"

#include "Wide.h"

CWidePath& CWidePath::Append(const wchar_t* more) noexcept
{
    for (; more && *more; ++more) {
        if (m_length + 1 >= kMax) {
            m_fits = false;
            break;
        }
        m_text[m_length++] = *more;
    }
    m_text[m_length] = L'\0';
    return *this;
}

CString CWidePath::Narrow() const { return NarrowText(m_text, m_length); }
