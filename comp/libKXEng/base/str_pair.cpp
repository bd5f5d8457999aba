#include "comp/libKXEng/base/str_pair.h"

#include <new>

#include "comp/libKXEng/base/result.h"
#include "platform/win/text.h"

CStrPair::CStrPair(std::u16string_view wide) noexcept
{
    try {
        m_narrow = platform::Utf16ToUtf8(wide);
        m_wide.assign(wide);
    } catch (const std::bad_alloc&) {
        Fail();
    }
}

CStrPair::CStrPair(std::string_view narrow) noexcept
{
    try {
        m_narrow.assign(narrow);
        m_wide = platform::Utf8ToUtf16(narrow);
    } catch (const std::bad_alloc&) {
        Fail();
    }
}

void CStrPair::Fail() noexcept
{
    // Neither form half made: both go, with whatever memory they held.
    std::string().swap(m_narrow);
    std::u16string().swap(m_wide);
    m_nResult = RES_OUTOFMEMORY;
}
