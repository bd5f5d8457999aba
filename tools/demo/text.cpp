/*
 * Converts between UTF-8 and UTF-16 one code point at a time, with a null pointer giving an empty
 * string.
 */
#include "tools/demo/text.h"

#include <cstdint>

namespace zavo_demo {

std::u16string ToUtf16(const std::string& s)
{
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<uint8_t>(s[i]);
        // The lead byte's top bits tell how many bytes follow: 0xE2 >> 4 is 14, so two. A
        // continuation byte in lead position gives -1.
        const int nMore = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (nMore < 0 || i + size_t(nMore) >= s.size()) {
            out += u'\xFFFD'; // a stray or truncated byte
            ++i;
            continue;
        }
        // The mask strips the length bits: E2 82 AC starts as 2 and becomes 0x20AC.
        uint32_t cp = nMore == 0 ? c : c & (0x3F >> nMore);
        for (int k = 1; k <= nMore; ++k) cp = (cp << 6) | (static_cast<uint8_t>(s[i + size_t(k)]) & 0x3F);
        i += size_t(nMore) + 1;
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into D83D and DE00.
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

std::string ToUtf8(const char16_t* psz)
{
    std::string out;
    for (; psz && *psz; ++psz) {
        uint32_t cp = *psz;
        // Reading psz[1] stays within the string, as *psz is not the terminator.
        if (cp >= 0xD800 && cp < 0xDC00 && psz[1] >= 0xDC00 && psz[1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (uint32_t(psz[1]) - 0xDC00);
            ++psz;
        }
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

} // namespace zavo_demo
