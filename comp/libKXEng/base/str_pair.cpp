#include "comp/libKXEng/base/str_pair.h"

#include "platform/win/text.h"

CStrPair::CStrPair(std::u16string_view wide) : m_narrow(platform::Utf16ToUtf8(wide)), m_wide(wide) {}

CStrPair::CStrPair(std::string_view narrow) : m_narrow(narrow), m_wide(platform::Utf8ToUtf16(narrow)) {}
