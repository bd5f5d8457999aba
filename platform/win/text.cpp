/*
 * Converts between UTF-8 and UTF-16 one code point at a time, and formats GUIDs as text. Malformed
 * input yields kReplacement instead of an error, so neither conversion can report failure. The
 * append helpers check nothing; the decoders must hand them valid code points.
 */
#include "platform/win/text.h"

#include <cstring>

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf16(std::u16string& out, char32_t cp)
{
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // The 20 bits left are split in halves: U+1F600 leaves 0xF600, whose upper ten bits 0x3D
        // give 0xD83D and lower ten 0x200 give 0xDE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// The lead byte's high bits tell the length and each later byte carries six bits: U+20AC becomes
// E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    // An upper bound: four bytes yield at most two units, and an invalid byte yields one.
    out.reserve(text.size());
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        size_t nLen = 0;
        char32_t cp = 0;
        char32_t nMin = 0;
        // C0 and C1 could start only overlong forms, and F5 upwards would exceed 0x10FFFF. These
        // and stray continuation bytes leave nLen at 0, which marks them invalid.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            nLen = 2, cp = b0 & 0x1F, nMin = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            nLen = 3, cp = b0 & 0x0F, nMin = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            nLen = 4, cp = b0 & 0x07, nMin = 0x10000;
        }
        // The length test comes first, so that a sequence cut off by the end of the text is not
        // read past it.
        bool bValid = nLen > 0 && i + nLen <= n;
        for (size_t k = 1; bValid && k < nLen; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) bValid = false;
            cp = (cp << 6) | (b & 0x3F);
        }
        // Rejects what the lead byte alone lets through: E0 80 80 decodes to 0, below nMin 0x800,
        // and ED A0 80 to the surrogate 0xD800.
        if (bValid && (cp < nMin || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) bValid = false;
        if (bValid) {
            AppendUtf16(out, cp);
            i += nLen;
        } else {
            out.push_back(static_cast<char16_t>(kReplacement));
            // Advancing by one byte keeps a good character after a broken lead: E2 41 gives
            // U+FFFD, then "A".
            ++i;
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Reverses the split in AppendUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The extra increment skips the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::u16string GuidToString(const GUID& guid)
{
    char16_t buf[39];
    StringFromGUID2(guid, buf, 39);
    return std::u16string(buf);
}

} // namespace platform

bool operator==(const GUID& a, const GUID& b)
{
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof(a.Data4)) == 0;
}

int StringFromGUID2(const GUID& guid, char16_t* pszOut, int cchMax)
{
    static const char kHex[] = "0123456789ABCDEF";
    if (!pszOut || cchMax < 39) return 0;
    char16_t* p = pszOut;
    // Writes the highest digit first and keeps leading zeros: 0x1F in four digits is 001F.
    auto put = [&p](uint64_t v, int nDigits) {
        for (int d = nDigits - 1; d >= 0; --d) *p++ = static_cast<char16_t>(kHex[(v >> (4 * d)) & 0xF]);
    };
    *p++ = u'{';
    put(guid.Data1, 8);
    *p++ = u'-';
    put(guid.Data2, 4);
    *p++ = u'-';
    put(guid.Data3, 4);
    *p++ = u'-';
    put(guid.Data4[0], 2);
    put(guid.Data4[1], 2);
    *p++ = u'-';
    for (int i = 2; i < 8; ++i) put(guid.Data4[i], 2);
    *p++ = u'}';
    *p = 0;
    return 39;
}
