// Text conversions and GUID text. The system's narrow code page is UTF-8; host-visible text is UTF-16.
#pragma once

#include <string>
#include <string_view>

#include "platform/win/types.h"

namespace platform {

// Lenient: every byte that does not start a valid, shortest-form UTF-8 sequence becomes U+FFFD, and decoding
// goes on with the next byte.
std::u16string Utf8ToUtf16(std::string_view text);
// Lenient: an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

} // namespace platform

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

bool operator==(const GUID& a, const GUID& b);
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

// Writes "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case hex) with its NUL; returns the characters written
// including the NUL (39), or 0 when cchMax is below 39 or the buffer is null.
int StringFromGUID2(const GUID& guid, char16_t* pszOut, int cchMax);

namespace platform {
std::u16string GuidToString(const GUID& guid);
} // namespace platform
